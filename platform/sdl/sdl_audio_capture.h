// The sound card stand-in: an SDL2 capture device whose callback writes unsigned
// 8-bit stereo frames into the station's ring in a circle.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class SdlAudioCapture {
public:
    ~SdlAudioCapture() { stop(); }
    bool start(int rate, uint8_t* ring, int len, std::string& why);
    int64_t bytes_written() const { return written_.load(std::memory_order_acquire); }
    void stop();

private:
    uint32_t device_ = 0;
    uint8_t* ring_ = nullptr;  // written by the audio callback only
    int len_ = 0;
    std::atomic<int64_t> written_{0};  // total bytes written; the callback advances it
};
