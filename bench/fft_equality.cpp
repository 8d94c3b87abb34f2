// The fast transform against the extended-precision reference, bit for bit, on
// random blocks for every transform length the station uses (N = 2^3 .. 2^13).
// Not part of `make test` (10^7 blocks per length take a while): run it as
//   build/fft_equality [blocks per length, default 10000000] [threads, default 14]
// It prints, per N, the blocks compared, the blocks whose 2N binary32 outputs
// differ in any bit, and the butterflies the fast path recomputed in extended
// precision; it exits 1 if any block differed.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/fft_engine.h"

namespace {

struct Rng {  // xorshift64*: fast, and the same blocks on every run
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
};

// Random sign and 24 random mantissa bits at binary exponent e.
float scaled(uint64_t r, int e) {
    const float m = 1.0f + static_cast<float>(r & 0x7FFFFF) / 8388608.0f;
    return std::ldexp((r >> 63) ? -m : m, e);
}

// Four kinds of block, in turn: windowed 16-bit samples as the station analyses
// them; values spread over 2^-60 .. 2^60; coarse values with many repeats, zeros
// and exact cancellations (signed zeros); and values down among the subnormals.
void random_block(Rng& rng, uint64_t kind, const FftEngine& f, std::vector<float>& z) {
    const int32_t n = f.fft_size;
    for (int32_t i = 0; i < 2 * n; ++i) {
        const uint64_t r = rng.next();
        float v;
        switch (kind % 4) {
            case 0:
                v = static_cast<float>(static_cast<int16_t>(r >> 48)) * window_weight(f, i);
                break;
            case 1:
                v = scaled(r, static_cast<int>((r >> 32) % 121) - 60);
                break;
            case 2:
                v = static_cast<float>(static_cast<int>((r >> 40) % 7) - 3) * ((r >> 20) & 1 ? 0.5f : 1.0f);
                if (((r >> 10) & 15) == 0) v = -0.0f;
                break;
            default:
                v = scaled(r, static_cast<int>((r >> 32) % 40) - 149);
                break;
        }
        z[static_cast<size_t>(i)] = v;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long long blocks = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 14;
    if (argc > 3 || blocks <= 0 || threads <= 0) {
        std::fprintf(stderr, "usage: fft_equality [blocks per length] [threads]\n");
        return 2;
    }
    const float pi = 4.0f * std::atan(1.0f);
    bool all_equal = true;
    std::printf("%6s %12s %10s %14s\n", "N", "blocks", "differing", "recomputed");
    std::fflush(stdout);
    for (int16_t log2 = 3; log2 <= 13; ++log2) {
        std::atomic<long long> differing{0};
        std::atomic<unsigned long long> recomputed{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                FftEngine fast, ref;
                build_tables(fast, log2, true, pi);
                build_tables(ref, log2, true, pi);
                Rng rng{0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(log2) << 32) ^ static_cast<uint64_t>(t + 1)};
                std::vector<float> z(fast.fft_data.size());
                const size_t bytes = z.size() * sizeof(float);
                long long bad = 0;
                for (long long b = t; b < blocks; b += threads) {
                    random_block(rng, static_cast<uint64_t>(b), fast, z);
                    std::memcpy(fast.fft_data.data(), z.data(), bytes);
                    std::memcpy(ref.fft_data.data(), z.data(), bytes);
                    run_fft(fast);
                    run_fft_reference(ref);
                    if (std::memcmp(fast.fft_data.data(), ref.fft_data.data(), bytes) != 0) ++bad;
                }
                differing += bad;
                recomputed += fast.extended_recomputes;
            });
        }
        for (std::thread& th : pool) th.join();
        std::printf("%6d %12lld %10lld %14llu\n", 1 << log2, blocks, differing.load(), recomputed.load());
        std::fflush(stdout);
        if (differing.load() != 0) all_equal = false;
    }
    std::printf(all_equal ? "every output bit equal\n" : "OUTPUTS DIFFER\n");
    return all_equal ? 0 : 1;
}
