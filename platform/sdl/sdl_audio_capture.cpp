// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/sdl_audio_capture.h"

#include <SDL.h>

#include "platform/sdl/alsa_messages.h"

#include <algorithm>
#include <cstring>

// Records from the default capture device into a ring that the caller owns. start() opens the
// device, SDL then calls callback() from its own thread, and written_ publishes how far the ring
// has been filled. The ring must stay valid until stop() has closed the device.
bool SdlAudioCapture::start(int rate, uint8_t* ring, int len, std::string& why) {
    stop();
    // A stereo frame is two bytes, so an even length keeps frames whole at the ring's end.
    if (!ring || len <= 0 || len % 2 != 0) {
        why = "no ring storage for the capture";
        return false;
    }
    if (rate <= 0) {
        why = "sample rate " + std::to_string(rate) + " is not usable";
        return false;
    }
    silence_alsa_messages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = std::string("audio not available: ") + SDL_GetError();
        return false;
    }
    subsystem_ = true;
    ring_ = ring;
    len_ = len;
    pos_ = 0;
    written_.store(0, std::memory_order_release);

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    // About 20 ms per callback at the usual rates: small against one block.
    int frames = 64;
    while (frames < rate / 50 && frames < 4096) frames *= 2;
    // At 11025 frames per second the target is 220, so 64 doubles to 256, about 23 ms.
    want.samples = static_cast<Uint16>(frames);
    want.callback = &SdlAudioCapture::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts whatever the device delivers to exactly
    // 8-bit unsigned stereo at this rate before the callback sees it.
    device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (device_ == 0) {
        why = std::string("no sound capture device: ") + SDL_GetError();
        stop();
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioCapture::callback(void* self, uint8_t* stream, int len) {
    auto* me = static_cast<SdlAudioCapture*>(self);
    int done = 0;
    while (done < len) {
        const int at = static_cast<int>(me->pos_ % me->len_);
        // Copies up to the ring's end, then goes on at its start: with a ring of 8 and pos_ at 6,
        // 4 bytes go to 6..7 and 0..1.
        const int n = std::min(len - done, me->len_ - at);
        std::memcpy(me->ring_ + at, stream + done, static_cast<size_t>(n));
        done += n;
        me->pos_ += n;
    }
    // Published after the copy, so that a reader acquiring the count also sees the bytes.
    me->written_.store(me->pos_, std::memory_order_release);
}

void SdlAudioCapture::stop() {
    // Closing comes first: once it returns the callback no longer runs, and ring_ and len_ can be
    // cleared.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    ring_ = nullptr;
    len_ = 0;
}
