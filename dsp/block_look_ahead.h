// Where the transforms are worked out ahead: the blocks that a pass's capture
// chunks will complete, found on copies of the ring and the scheduler and
// loaded exactly as the analysis will load them, then transformed side by side
// before the analysis takes them block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry.h"
#include "base/options.h"
#include "capture/sample_ring.h"
#include "dsp/fft_engine.h"
#include "dsp/transform_ahead.h"

// chunks[0, count): the capture-file bytes the pass will store, in order.
// scratch: the copy of the ring to look ahead in (storage kept between passes).
void transform_chunks_ahead(TransformAhead& ahead, const FftEngine& fft, const Options& options,
                            const Geometry& geometry, const SampleRing& ring, const BlockScheduler& sched,
                            const std::vector<std::vector<uint8_t>>& chunks, size_t count, SampleRing& scratch);
