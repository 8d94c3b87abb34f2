#include "platform/sdl/sdl_tone.h"

SdlTone::~SdlTone() {}
void SdlTone::speaker(bool on) { on_ = on; }
void SdlTone::divisor(int d) { divisor_ = d; }
