// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sample_ring.h"

namespace {

constexpr float kSecondsPerDay = 86400.0f;

}  // namespace

void init_ring(SampleRing& r, const Options& o, const Geometry& g) {
    r.file_source = o.source != 0 ? 1 : 0;
    r.ring_len = g.ring_len;
    r.ring_mask = g.ring_mask;
    // Both kinds take the same bytes of storage: the file source's elements are twice as wide.
    if (r.file_source) r.samples.assign(static_cast<size_t>(r.ring_len), 0);
    else r.bytes.assign(static_cast<size_t>(r.ring_len), 128);
}

void start_blocks(BlockScheduler& s, const SampleRing& r, const Options& o, const Geometry& g) {
    const int32_t block_len = g.block_len;
    // Whole frames only: the hop is rounded down to an even number of elements.
    s.hop_len = static_cast<int16_t>((block_len / (2 * o.overlap)) * 2);
    s.block_pos = 0;
    s.fill_pos = 0;
    s.block_end = static_cast<int16_t>(block_len & r.ring_mask);
    s.blocks_completed = 0;
    s.frames_stored = 0;
}

bool store_file_frame(SampleRing& ring, BlockScheduler& s, int16_t first, int16_t second) {
    ring.samples[static_cast<size_t>(s.fill_pos)] = first;
    ring.samples[static_cast<size_t>(s.fill_pos + 1)] = second;
    s.fill_pos = static_cast<int16_t>((s.fill_pos + 2) & ring.ring_mask);
    ++s.frames_stored;
    return s.fill_pos == s.block_end;
}

void advance_file_block(const SampleRing& ring, BlockScheduler& s, int32_t block_len) {
    s.block_pos = (s.hop_len + s.block_pos) & ring.ring_mask;
    s.block_end = static_cast<int16_t>((block_len + s.block_pos) & ring.ring_mask);
    ++s.blocks_completed;
}

void advance_block(BlockScheduler& s, const SampleRing& r, int32_t block_len) {
    if (r.file_source) {
        advance_file_block(r, s, block_len);
        return;
    }
    // A start equal to ring_len is kept: through the mask it is the same as 0.
    s.block_pos += s.hop_len;
    if (s.block_pos > r.ring_len) s.block_pos -= r.ring_len;
    ++s.blocks_completed;
}

float block_timeout(const Options& o, const Geometry& g) {
    return static_cast<float>(static_cast<double>(g.block_len) / static_cast<double>(o.sample_rate_single) * 8.0);
}

BlockWait begin_block_wait(const Options& o, const Geometry& g, float now, int32_t count) {
    return BlockWait{count, now, block_timeout(o, g)};
}

bool block_arrived(const BlockScheduler& s, const SampleRing& r, const Options& o, const Geometry& g,
                   const BlockWait& w, int32_t c) {
    if (o.follow_writer == 1) {
        // Every hop in order. The card's next write index is ring_len - 1 - c, so
        // (c - target) AND mask < block_len while fewer than block_len elements
        // have arrived since block_pos.
        const int32_t target = r.ring_len - g.block_len - s.block_pos;
        return ((c - target) & r.ring_mask) >= g.block_len;
    }
    // The newest block: the card has left the hop-sized segment it was writing
    // on entry, and the block_len bytes that end there are taken.
    return ((w.first_count ^ c) & g.hop_mask) != 0;
}

bool readout_while_waiting(const Options& o) { return o.follow_writer == 1 || o.fft_log2 > 11; }

bool block_wait_timed_out(const BlockWait& w, float now) {
    if (now < w.start_time) now += kSecondsPerDay;
    return now - w.start_time > w.timeout;
}

void take_block(BlockScheduler& s, const SampleRing& r, const Options& o, const Geometry& g, const BlockWait& w) {
    const int32_t block_len = g.block_len;
    if (o.follow_writer == 1) {
        const int32_t target = r.ring_len - block_len - s.block_pos;
        const int32_t lag = (w.first_count - target) & r.ring_mask;
        if (lag < block_len) s.idle_total += static_cast<float>(lag);
    } else {
        s.block_pos = r.ring_len - (g.hop_mask & w.first_count) - block_len;
        s.idle_total += static_cast<float>(~g.hop_mask & w.first_count);
    }
    s.elapsed_total += static_cast<float>(block_len / o.overlap);
}

void account_file_open(BlockScheduler& s, float now) {
    const float previous = s.open_time;
    s.open_time = now;
    float d_idle = s.open_time - s.consumed_time;
    float d_elapsed = s.open_time - previous;
    if (d_idle < 0) d_idle += kSecondsPerDay;
    if (d_elapsed < 0) d_elapsed += kSecondsPerDay;
    s.idle_total += d_idle;
    s.elapsed_total += d_elapsed;
}
