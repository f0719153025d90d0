#pragma once
// The editor window's sizing rule: a fixed design size drawn at a scale, the design's aspect ratio and
// fixed bounds. All arithmetic is single precision, as the window code works in floats.

#include <utility>

namespace sorvoautomixer::plugin {

inline constexpr int kDesignWidth = 542;
inline constexpr int kDesignHeight = 428;
inline constexpr float kEditorAspect = 542.0f / 428.0f;
inline constexpr int kMinEditorWidth = 407;
inline constexpr int kMaxEditorWidth = 1084;
inline constexpr int kMinEditorHeight = 321;
inline constexpr int kMaxEditorHeight = 856;

// Largest window size at platform scale s: the bounds grow with s above 1.
std::pair<int, int> maxEditorSize(float s);

// Clamps w x h to the bounds at platform scale s, then lowers one side to the design's aspect.
std::pair<int, int> fitEditorSize(int w, int h, float s);

}  // namespace sorvoautomixer::plugin
