// RoomTone is header-only: measure() runs once per control hop on the audio thread.
#include "engine/room_tone.h"
