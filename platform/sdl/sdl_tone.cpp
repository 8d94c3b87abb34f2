// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/sdl_tone.h"

#include <SDL.h>

#include "platform/sdl/alsa_messages.h"

#include <cstdio>

namespace {
constexpr int kPlaybackRate = 48000;  // [frames/s] asked for; the device may choose another
constexpr int kBufferFrames = 256;    // ~5 ms: key edges reach the speaker with little delay
}  // namespace

SdlTone::~SdlTone() { close(); }

void SdlTone::speaker(bool on) {
    // The device is opened at the first "on"; an "off" never opens it. The gate is set even when
    // opening failed.
    if (on) open_once();
    wave_.set_gate(on);
}

void SdlTone::divisor(int d) { wave_.set_divisor(d); }

void SdlTone::fill(void* self, uint8_t* stream, int len) {
    auto* tone = static_cast<SdlTone*>(self);
    // len counts bytes and the stream is mono float, so 1024 bytes ask for 256 samples.
    tone->wave_.render(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float)),
                       tone->rate_.load(std::memory_order_relaxed));
}

void SdlTone::open_once() {
    if (tried_) return;
    // Set before the attempt, so a failure is reported once and not retried at each key press.
    tried_ = true;
    silence_alsa_messages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "moravine: no sound output, the beacon keys without its tone: %s\n", SDL_GetError());
        return;
    }
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = kPlaybackRate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = kBufferFrames;
    want.callback = &SdlTone::fill;
    want.userdata = this;
    SDL_AudioSpec have{};
    // Only the rate may differ from the request; SDL converts format and channels itself, so fill
    // can rely on mono floats.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) {
        std::fprintf(stderr, "moravine: no sound output, the beacon keys without its tone: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
        return;
    }
    // SDL opens the device paused, so the rate is in place before fill first runs.
    rate_.store(have.freq, std::memory_order_relaxed);
    device_ = id;
    SDL_PauseAudioDevice(id, 0);
}

void SdlTone::close() {
    // Closing the device first ends the callback before wave_ can be destroyed. tried_ stays set,
    // so a later speaker(true) opens nothing.
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (subsystem_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
    }
}
