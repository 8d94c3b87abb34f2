#include "platform/sdl/sdl_audio_capture.h"

#include <SDL.h>

bool SdlAudioCapture::start(int, uint8_t*, int, std::string& why) {
    why = "sound capture is not built yet";
    return false;
}

void SdlAudioCapture::stop() {}
