/*
 * Spreads a batch of FFTs over the calling thread and sleeping helper threads, each lane with its
 * own engine. A batch runs begin, add_block for each block, transform, then take in the order the
 * blocks were added. Only the handing out of indices is locked: an index goes to one lane, and
 * transform returns after the helpers it woke are done, so blocks need no lock.
 */
#include "dsp/transform_ahead.h"

#include <algorithm>
#include <cstring>

// Lane 0 is the caller, so 4 lanes start 3 threads, and 1 or less starts none.
TransformAhead::TransformAhead(int lanes) : engines_(static_cast<size_t>(std::max(lanes, 1))) {
    for (size_t lane = 1; lane < engines_.size(); ++lane) threads_.emplace_back([this, lane] { worker(lane); });
}

TransformAhead::~TransformAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TransformAhead::begin(const FftEngine& tables) {
    // A lane's engine is a copy of the station's: the same tables, its own work arrays.
    for (FftEngine& e : engines_)
        if (e.tables_id != tables.tables_id) e = tables;
    count_ = 0;
    next_take_ = 0;
}

// Reused storage keeps old values, so the caller must fill all of it. Pointers from earlier calls
// survive growth of blocks_, since a moved vector keeps its buffer.
float* TransformAhead::add_block() {
    const size_t len = static_cast<size_t>(2 * engines_[0].fft_size);
    if (count_ == blocks_.size()) blocks_.emplace_back();
    Block& b = blocks_[count_++];
    b.input.resize(len);
    b.spectrum.resize(len);
    return b.input.data();
}

void TransformAhead::work(size_t lane) {
    FftEngine& e = engines_[lane];
    for (;;) {
        size_t k;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            k = next_block_++;
        }
        if (k >= count_) return;
        Block& b = blocks_[k];
        std::copy(b.input.begin(), b.input.end(), e.fft_data.begin());
        run_fft(e);
        std::copy(e.fft_data.begin(), e.fft_data.end(), b.spectrum.begin());
    }
}

void TransformAhead::worker(size_t lane) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing round numbers ignores spurious wake-ups and still catches a round
            // announced before this thread began to wait.
            start_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
        }
        work(lane);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ > 0) continue;
        }
        finished_.notify_one();
    }
}

void TransformAhead::transform() {
    if (count_ == 0) return;
    // A single block is not worth waking anybody for.
    const int helpers = count_ > 1 ? static_cast<int>(threads_.size()) : 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_block_ = 0;
        if (helpers > 0) {
            busy_ = helpers;
            ++round_;
        }
    }
    if (helpers > 0) start_.notify_all();
    work(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Helpers that found no block are awaited too, because begin changes engines_ and count_
    // without the lock.
    finished_.wait(lock, [&] { return busy_ == 0; });
}

bool TransformAhead::take(FftEngine& fft) {
    if (next_take_ >= count_) return false;
    const Block& b = blocks_[next_take_];
    if (b.input.size() != fft.fft_data.size() || engines_[0].tables_id != fft.tables_id ||
        std::memcmp(b.input.data(), fft.fft_data.data(), b.input.size() * sizeof(float)) != 0) {
        // Blocks match by order, so after one mismatch the later ones are given up as well.
        next_take_ = count_;
        return false;
    }
    std::copy(b.spectrum.begin(), b.spectrum.end(), fft.fft_data.begin());
    ++next_take_;
    ++taken_total_;
    return true;
}

int transform_lanes() {
    const unsigned cores = std::thread::hardware_concurrency();
    // A few lanes carry the transform far past the rest of the analysis; more
    // would only take cores from the machine's other work.
    return cores < 2 ? 0 : static_cast<int>(std::min(cores, 4u));
}
