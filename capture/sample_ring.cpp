// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sample_ring.h"

#include "base/format.h"
#include "app/station.h"

namespace {

constexpr float kSecondsPerDay = 86400.0f;

// Ends the run when the card has delivered nothing for longer than the limit.
// The clock counts seconds since midnight, so a wait across midnight adds a day.
void check_timeout(Station& st, float t0, float timeout) {
    float t = st.platform.clock_seconds();
    if (t < t0) t += kSecondsPerDay;
    if (t - t0 > timeout) {
        // The card must stop writing into the ring before the run ends.
        capture_stop(st);
        fatal_stop(st, "audio dma timeout" + number_item(timeout) + "s");
    }
}

}  // namespace

void init_ring(Station& st) {
    SampleRing& r = st.ring;
    r.file_source = st.options.source != 0 ? 1 : 0;
    r.ring_len = st.geometry.ring_len;
    r.ring_mask = st.geometry.ring_mask;
    // Both kinds take the same bytes of storage: the file source's elements are twice as wide.
    if (r.file_source) r.samples.assign(static_cast<size_t>(r.ring_len), 0);
    else r.bytes.assign(static_cast<size_t>(r.ring_len), 128);
}

void start_blocks(Station& st) {
    BlockScheduler& s = st.sched;
    const int32_t block_len = st.geometry.block_len;
    // Whole frames only: the hop is rounded down to an even number of elements.
    s.hop_len = static_cast<int16_t>((block_len / (2 * st.options.overlap)) * 2);
    s.block_pos = 0;
    s.fill_pos = 0;
    s.block_end = static_cast<int16_t>(block_len & st.ring.ring_mask);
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

bool store_frame(Station& st, int16_t first, int16_t second) {
    return store_file_frame(st.ring, st.sched, first, second);
}

void advance_block(Station& st) {
    BlockScheduler& s = st.sched;
    const SampleRing& r = st.ring;
    if (r.file_source) {
        advance_file_block(r, s, st.geometry.block_len);
        return;
    }
    // A start equal to ring_len is kept: through the mask it is the same as 0.
    s.block_pos += s.hop_len;
    if (s.block_pos > r.ring_len) s.block_pos -= r.ring_len;
    ++s.blocks_completed;
}

float block_timeout(const Station& st) {
    return static_cast<float>(static_cast<double>(st.geometry.block_len) /
                              static_cast<double>(st.options.sample_rate_single) * 8.0);
}

void wait_block(Station& st) {
    BlockScheduler& s = st.sched;
    RunState& run = st.run;
    const Options& o = st.options;
    const int32_t ring_len = st.ring.ring_len;
    const int32_t mask = st.ring.ring_mask;
    const int32_t block_len = st.geometry.block_len;
    const float timeout = block_timeout(st);
    const float t0 = st.platform.clock_seconds();

    if (o.follow_writer == 1) {
        // Every hop in order. The card's next write index is ring_len - 1 - c, so
        // (c - target) AND mask < block_len while fewer than block_len elements
        // have arrived since block_pos.
        const int32_t target = ring_len - block_len - s.block_pos;
        const int32_t c0 = dma_remaining(st);
        int32_t c = c0;
        while (((c - target) & mask) < block_len) {
            st.platform.idle_wait();
            c = dma_remaining(st);
            if (o.readout_on == 1) update_readout(st, false);
            check_timeout(st, t0, timeout);
        }
        const int32_t lag = (c0 - target) & mask;
        if (lag < block_len) run.idle_total += static_cast<float>(lag);
    } else {
        // The newest block: wait until the card leaves the hop-sized segment it
        // was writing on entry, and take the block_len bytes that end there.
        const int32_t hop_mask = st.geometry.hop_mask;
        const int32_t c0 = dma_remaining(st);
        int32_t c = c0;
        while (((c0 ^ c) & hop_mask) == 0) {
            st.platform.idle_wait();
            c = dma_remaining(st);
            // Short blocks come too often for a read-out refresh while waiting.
            if (o.fft_log2 > 11 && o.readout_on == 1) update_readout(st, false);
            check_timeout(st, t0, timeout);
        }
        s.block_pos = ring_len - (hop_mask & c0) - block_len;
        run.idle_total += static_cast<float>(~hop_mask & c0);
    }
    run.elapsed_total += static_cast<float>(block_len / o.overlap);
}

void account_file_open(Station& st) {
    BlockScheduler& s = st.sched;
    const float previous = s.open_time;
    s.open_time = st.platform.clock_seconds();
    float d_idle = s.open_time - s.consumed_time;
    float d_elapsed = s.open_time - previous;
    if (d_idle < 0) d_idle += kSecondsPerDay;
    if (d_elapsed < 0) d_elapsed += kSecondsPerDay;
    st.run.idle_total += d_idle;
    st.run.elapsed_total += d_elapsed;
}
