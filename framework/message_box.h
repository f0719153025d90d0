#pragma once
// Message boxes: the editor installs a handler that shows them; without one nothing is shown.

namespace iplug {

enum class EMsgBoxType { kMB_OK, kMB_YESNO };
enum class EMsgBoxResult { kNoResult, kOK, kYES, kNO, kCANCEL };

class IMessageBoxHandler {
public:
    virtual ~IMessageBoxHandler() = default;
    // Shows the box and returns when it is closed.
    virtual EMsgBoxResult ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) = 0;
};

}  // namespace iplug
