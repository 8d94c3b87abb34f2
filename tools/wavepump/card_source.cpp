// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/wavepump/card_source.h"

#include <SDL.h>

#include "platform/sdl/alsa_messages.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
// SDL's audio thread pushes recorded samples into a queue and signals; read waits until a whole
// request is queued, then takes it from the front. The mutex guards the queue and the drop count.
// open sets the queue's limit before it starts the device, and must succeed before read is called.
// When the consumer falls behind, the oldest frames make room for new ones, and the next
// successful read reports how many went.
constexpr int kQueueSeconds = 60;  // audio kept while the consumer does not take files
}

CardSource::~CardSource() {
    // Closed here, while the queue and mutex that the callback uses still exist.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool CardSource::open(int rate, std::string& why) {
    // wavepump handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    silence_alsa_messages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = std::string("audio not available: ") + SDL_GetError();
        return false;
    }
    subsystem_ = true;
    rate_ = rate;
    // Counted in samples, two a frame: at 5513 Hz the limit is 5513 * 2 * 60 = 661560.
    queue_limit_ = static_cast<size_t>(rate) * 2 * kQueueSeconds;

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    // The smallest power of two that holds about 20 ms, at most 4096: 5513 / 50 is 110, so 128
    // frames.
    int frames = 64;
    while (frames < rate / 50 && frames < 4096) frames *= 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = &CardSource::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // Exactly this format: SDL converts from whatever the device records.
    device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (device_ == 0) {
        why = std::string("no sound capture device: ") + SDL_GetError();
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void CardSource::callback(void* self, uint8_t* stream, int len) {
    auto* me = static_cast<CardSource*>(self);
    const int samples = len / 2;
    {
        std::lock_guard<std::mutex> lock(me->mutex_);
        for (int i = 0; i < samples; ++i) {
            int16_t v;
            std::memcpy(&v, stream + 2 * i, 2);
            me->queue_.push_back(v);
        }
        // Two samples go at a time, so the front of the queue stays at the start of a frame and
        // the channels never swap.
        while (me->queue_.size() > me->queue_limit_) {
            me->queue_.pop_front();
            me->queue_.pop_front();
            ++me->dropped_;
        }
    }
    me->ready_.notify_one();
}

int CardSource::read(int16_t* out, int frames, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t need = static_cast<size_t>(frames) * 2;
    while (queue_.size() < need) {
        if (stop.load()) return 0;
        // Setting stop signals nothing here, so the wait ends at least every 50 ms to look at it
        // and at the device.
        ready_.wait_for(lock, std::chrono::milliseconds(50));
        if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            std::fprintf(stderr, "wavepump: the sound capture device stopped\n");
            return 0;
        }
    }
    for (size_t i = 0; i < need; ++i) {
        out[i] = queue_.front();
        queue_.pop_front();
    }
    if (dropped_ > 0) {
        std::fprintf(stderr, "wavepump: audio.dat was not taken for %d s; %llu frames of the oldest audio dropped\n",
                     kQueueSeconds, static_cast<unsigned long long>(dropped_));
        dropped_ = 0;
    }
    return frames;
}

std::string CardSource::describe() const {
    return "the default sound capture device (16-bit stereo, " + std::to_string(rate_) + " Hz)";
}
