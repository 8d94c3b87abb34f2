// SPDX-License-Identifier: GPL-3.0-or-later
// The sound card stand-in: an SDL2 capture device whose callback writes unsigned
// 8-bit stereo frames into the station's ring in a circle.
//
// The callback is the only other thread that touches the ring: it writes ring
// bytes and then advances the atomic byte count (release), so the loop that
// reads the count (acquire) sees every byte before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class SdlAudioCapture {
public:
    SdlAudioCapture() = default;
    SdlAudioCapture(const SdlAudioCapture&) = delete;
    SdlAudioCapture& operator=(const SdlAudioCapture&) = delete;
    ~SdlAudioCapture() { stop(); }

    // Opens the default capture device for interleaved unsigned 8-bit stereo at
    // rate frames per second and starts writing ring[0..len) in a circle.
    bool start(int rate, uint8_t* ring, int len, std::string& why);
    int64_t bytes_written() const { return written_.load(std::memory_order_acquire); }
    // Closes the device; SDL returns only after the callback has finished.
    void stop();

private:
    static void callback(void* self, uint8_t* stream, int len);

    uint32_t device_ = 0;
    bool subsystem_ = false;   // the audio subsystem was initialised by start
    uint8_t* ring_ = nullptr;  // written by the audio callback only
    int len_ = 0;              // [bytes] ring length
    int64_t pos_ = 0;          // callback only: total bytes written (mirrors written_)
    std::atomic<int64_t> written_{0};  // total bytes written; the callback advances it
};
