/*
 * Runs the chunks' frames through store, load and advance on copied state, queueing one transform
 * input per completed block, then transforms the whole batch.
 */
#include "dsp/block_look_ahead.h"

#include "capture/file_capture.h"
#include "dsp/bin_analyzer.h"

void transform_chunks_ahead(TransformAhead& ahead, const FftEngine& fft, const Options& options,
                            const Geometry& geometry, const SampleRing& ring, const BlockScheduler& sched,
                            const std::vector<std::vector<uint8_t>>& chunks, size_t count, SampleRing& scratch) {
    ahead.begin(fft);
    scratch = ring;
    BlockScheduler at = sched;
    for (size_t k = 0; k < count; ++k)
        each_frame(chunks[k], [&](int16_t first, int16_t second) {
            // Most frames only fill the block; a block left incomplete after the last chunk queues
            // nothing.
            if (!store_file_frame(scratch, at, first, second)) return;
            load_block(fft, options.blanker_threshold, scratch, at, ahead.add_block());
            // Only after the load, which reads the block at the scheduler's current position.
            advance_file_block(scratch, at, geometry.block_len);
        });
    ahead.transform();
}
