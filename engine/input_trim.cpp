// InputTrim is header-only: process() runs on every audio block.
#include "engine/input_trim.h"
