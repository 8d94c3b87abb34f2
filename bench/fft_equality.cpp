// The fast transform against the extended-precision reference, bit for bit, on
// random blocks for every transform length the station uses (N = 2^3 .. 2^13).
// Not part of `make test` (10^7 blocks per length take a while): run it as
//   build/fft_equality [blocks per length, default 10000000] [threads, default 8]
// It prints, per N, the blocks compared and the blocks whose 2N binary32 outputs
// differ in any bit, and exits 1 if any did.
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

// Three kinds of block, in turn: windowed 16-bit samples as the station
// analyses them; values of random sign spread over 2^-40 .. 2^40; and coarse
// values with many repeats, zeros and exact cancellations (signed zeros).
void random_block(Rng& rng, uint64_t kind, const FftEngine& f, std::vector<float>& z) {
    const int32_t n = f.fft_size;
    for (int32_t i = 0; i < 2 * n; ++i) {
        const uint64_t r = rng.next();
        float v;
        switch (kind % 3) {
            case 0:
                v = static_cast<float>(static_cast<int16_t>(r >> 48)) * window_weight(f, i);
                break;
            case 1: {
                const int e = static_cast<int>((r >> 32) % 81) - 40;
                const float m = 1.0f + static_cast<float>(r & 0xFFFFFF) / 16777216.0f;
                v = std::ldexp((r >> 63) ? -m : m, e);
                break;
            }
            default:
                v = static_cast<float>(static_cast<int>((r >> 40) % 7) - 3) * ((r >> 20) & 1 ? 0.5f : 1.0f);
                if (((r >> 10) & 15) == 0) v = -0.0f;
                break;
        }
        z[static_cast<size_t>(i)] = v;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long long blocks = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    if (blocks <= 0 || threads <= 0) {
        std::fprintf(stderr, "usage: fft_equality [blocks per length] [threads]\n");
        return 2;
    }
    const float pi = 4.0f * std::atan(1.0f);
    bool all_equal = true;
    std::printf("%6s %12s %10s\n", "N", "blocks", "differing");
    for (int16_t log2 = 3; log2 <= 13; ++log2) {
        std::atomic<long long> differing{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                FftEngine fast, ref;
                build_tables(fast, log2, true, pi);
                build_tables(ref, log2, true, pi);
                Rng rng{0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(log2) << 32) ^ static_cast<uint64_t>(t + 1)};
                std::vector<float> z(fast.fft_data.size());
                long long bad = 0;
                for (long long b = t; b < blocks; b += threads) {
                    random_block(rng, static_cast<uint64_t>(b), fast, z);
                    fast.fft_data = z;
                    ref.fft_data = z;
                    run_fft(fast);
                    run_fft_reference(ref);
                    if (std::memcmp(fast.fft_data.data(), ref.fft_data.data(), z.size() * sizeof(float)) != 0) ++bad;
                }
                differing += bad;
            });
        }
        for (std::thread& th : pool) th.join();
        std::printf("%6d %12lld %10lld\n", 1 << log2, blocks, differing.load());
        std::fflush(stdout);
        if (differing.load() != 0) all_equal = false;
    }
    std::printf(all_equal ? "every output bit equal\n" : "OUTPUTS DIFFER\n");
    return all_equal ? 0 : 1;
}
