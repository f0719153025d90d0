#include "engine/feedback_detector.h"

namespace sorvolith::dsp {

// The size every microphone uses, compiled once here.
template class NarrowbandFeedbackDetector<2048>;

}  // namespace sorvolith::dsp
