// The transforms of the blocks that a batch of capture frames will complete,
// worked out ahead on a few threads while nothing else runs.
//
// The analysis stays where it is, block by block in the capture loop; at each
// block it takes the transform worked out ahead only when the block it has just
// loaded is, value for value, the one that was transformed. The transform is a
// function of its input and the tables alone, so the spectrum is the same bits
// as transforming there and then; a block that differs (a key changed the
// blanker meanwhile, the analysis was frozen) is simply transformed in place.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/fft_engine.h"

class TransformAhead {
public:
    // lanes >= 2: the calling thread and lanes - 1 threads of its own, which sleep
    // between batches.
    explicit TransformAhead(int lanes);
    ~TransformAhead();
    TransformAhead(const TransformAhead&) = delete;
    TransformAhead& operator=(const TransformAhead&) = delete;

    // Starts a batch for blocks of the transform `tables` (its size, twiddles and
    // bit reversal); drops whatever the last batch left.
    void begin(const FftEngine& tables);
    // The storage of the next block's input, 2N values, for the caller to fill.
    float* add_block();
    // Transforms every block added since begin; returns when all are done.
    void transform();
    // When fft.fft_data is the next block's input, replaces it with that block's
    // transform and is true. Otherwise false, and the rest of the batch is dropped.
    bool take(FftEngine& fft);

    size_t blocks_taken() const { return taken_total_; }

private:
    struct Block {
        std::vector<float> input;     // [2N] as loaded
        std::vector<float> spectrum;  // [2N] its transform
    };
    void work(size_t lane);
    void worker(size_t lane);

    std::vector<FftEngine> engines_;  // one per lane: tables and working arrays
    std::vector<Block> blocks_;       // storage, reused from batch to batch
    size_t count_ = 0;                // blocks of this batch
    size_t next_take_ = 0;
    size_t taken_total_ = 0;

    std::mutex mutex_;
    std::condition_variable start_, finished_;
    uint64_t round_ = 0;      // batches handed to the threads
    size_t next_block_ = 0;   // the next block a lane takes up (under mutex_)
    int busy_ = 0;            // threads still working on this round
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Lanes for the transforms ahead on this machine: 0 when it has a single core.
int transform_lanes();
