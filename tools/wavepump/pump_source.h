// SPDX-License-Identifier: GPL-3.0-or-later
// Where wavepump's audio comes from: the sound card, a WAV file or the
// simulated station, all as interleaved signed 16-bit E, H frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class PumpSource {
public:
    virtual ~PumpSource() = default;
    // Fills out[0 .. 2 x frames) with the next frames; returns how many frames it
    // gave, 0 at the end of the input (or when stop was set while waiting).
    virtual int read(int16_t* out, int frames, const std::atomic<bool>& stop) = 0;
    // True when the source keeps its own pace (the sound card); the others are
    // paced by the pump or run as fast as the consumer takes the files.
    virtual bool self_paced() const = 0;
    // Share of the input delivered so far, 0..1; negative when the input has no end.
    virtual double progress() const { return -1; }
    // A line about what is being read, for the start-up message.
    virtual std::string describe() const = 0;
    // Why the input ended early (a read error), or "".
    virtual std::string failure() const { return ""; }
};
