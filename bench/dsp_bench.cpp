// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of one analysis block: the transform step (window and FFTW), and the
// whole analysis with the hand-over to the waterfall, for N = 1024 and 8192,
// beside FFTW's own time for the same real-to-complex transform of both
// channels (the same plan alone, and a plan measured afresh), measured in the
// same run: repetitions interleaved at random, medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"

#include <fftw3.h>

namespace {

// A ring of 16-bit stereo frames: two tones and noise.
SampleRing test_ring(int32_t n) {
    SampleRing ring;
    ring.file_source = 1;
    ring.ring_len = 4 * n;
    ring.ring_mask = ring.ring_len - 1;
    ring.samples.resize(static_cast<size_t>(ring.ring_len));
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (int32_t j = 0; j < 2 * n; ++j) {
        ring.samples[static_cast<size_t>(2 * j)] = static_cast<int16_t>(std::lround(9000 * std::cos(0.2 * j) + noise(gen)));
        ring.samples[static_cast<size_t>(2 * j + 1)] =
            static_cast<int16_t>(std::lround(6000 * std::sin(0.7 * j) + noise(gen)));
    }
    return ring;
}

// The station's transform step: the block windowed out of the ring into the
// transform's input, then FFTW's plan.
void BM_transform(benchmark::State& state) {
    const int16_t log2 = static_cast<int16_t>(state.range(0));
    FftEngine fft;
    build_tables(fft, log2, true, 4.0f * std::atan(1.0f));
    const SampleRing ring = test_ring(fft.fft_size);
    BlockScheduler sched;
    sched.block_pos = 2 * fft.fft_size;  // across the ring's end
    for (auto _ : state) {
        load_block(fft, 32767, ring, sched);
        run_fft(fft);
        benchmark::DoNotOptimize(fft.spectrum());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}

// FFTW's own time for the same work: the station's plan (measured or from the
// wisdom) executed alone on the same block, without the window and the load.
void BM_fftw(benchmark::State& state) {
    const int16_t log2 = static_cast<int16_t>(state.range(0));
    FftEngine fft;
    build_tables(fft, log2, true, 4.0f * std::atan(1.0f));
    const SampleRing ring = test_ring(fft.fft_size);
    BlockScheduler sched;
    sched.block_pos = 2 * fft.fft_size;
    load_block(fft, 32767, ring, sched);
    for (auto _ : state) {
        run_fft(fft);
        benchmark::DoNotOptimize(fft.spectrum());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}

// The same transform from a plan FFTW measures here and now, for comparison.
void BM_fftw_fresh_plan(benchmark::State& state) {
    const int n = 1 << state.range(0);
    float* in = fftwf_alloc_real(static_cast<size_t>(2 * n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(2 * (n / 2 + 1)));
    fftwf_plan plan = fftwf_plan_many_dft_r2c(1, &n, 2, in, nullptr, 1, n, out, nullptr, 1, n / 2 + 1, FFTW_MEASURE);
    const SampleRing ring = test_ring(n);
    for (int j = 0; j < n; ++j) {
        in[j] = ring.samples[static_cast<size_t>(2 * j)] * 1e-6f;
        in[n + j] = ring.samples[static_cast<size_t>(2 * j + 1)] * 1e-6f;
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}

// A file-fed station after the real start-up, with a block of two carriers, a
// bearing and noise in its ring; every block is painted (AV = 1).
struct BenchStation {
    FakePlatform fake;
    Station st{fake};

    explicit BenchStation(int16_t log2, const std::string& tail = "") {
        parse_options(tail, st.options);
        st.options.source = 1;
        if (tail.empty()) st.options.fft_log2 = log2;
        st.options.rxcal_on = 0;
        check_options(st.options);
        startup(st);
        std::mt19937 gen(11);
        std::normal_distribution<double> noise(0.0, 30.0);
        const int32_t n = st.geometry.fft_size;
        for (int32_t j = 0; j < n; ++j) {
            double e = 9000 * std::cos(0.31 * j) + 2000 * std::cos(1.9 * j) + noise(gen);
            double h = 7000 * std::cos(0.31 * j + 0.8) + 2500 * std::cos(1.9 * j - 2.0) + noise(gen);
            size_t at = static_cast<size_t>((st.sched.block_pos + 2 * j) & st.ring.ring_mask);
            st.ring.samples[at] = static_cast<int16_t>(std::lround(e));
            st.ring.samples[at + 1] = static_cast<int16_t>(std::lround(h));
        }
    }
};

void BM_analyse_block(benchmark::State& state) {
    auto station = std::make_unique<BenchStation>(static_cast<int16_t>(state.range(0)));
    Station& st = station->st;
    for (auto _ : state) {
        analysis_step(st);
        benchmark::DoNotOptimize(st.analyzer.last_power.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bins"] = st.geometry.bins_shown;
    state.SetLabel("blocks");
}

BENCHMARK(BM_transform)->Arg(10)->Arg(13);
BENCHMARK(BM_fftw)->Arg(10)->Arg(13);
BENCHMARK(BM_fftw_fresh_plan)->Arg(10)->Arg(13);
// The zoom: one block of 4096 input frames through the front end (a decimated
// block completes every 16th), per input frame.
void BM_zoom(benchmark::State& state) {
    auto station = std::make_unique<BenchStation>(12, "SR=192000 DEC=32 FC=137000 LM=12");
    Station& st = station->st;
    for (auto _ : state) {
        analysis_step(st);
        benchmark::DoNotOptimize(st.front_end.decimated_ring.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * st.geometry.fft_size);
    state.SetLabel("input frames");
}

BENCHMARK(BM_analyse_block)->Arg(10)->Arg(13);
BENCHMARK(BM_zoom);

// The console report, then each of the station's figures as a multiple of FFTW's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // One figure per benchmark: the run itself, or the median of repetitions.
        for (const Run& r : runs) {
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) {
                ns_per_block[name] = r.GetAdjustedCPUTime();
            } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns_per_block[name.substr(0, name.size() - std::string("_median").size())] = r.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> ns_per_block;
};

}  // namespace

int main(int argc, char** argv) {
    // Unless told otherwise: 15 repetitions of each, interleaved at random with
    // the others' (the machine is shared), and only their medians reported.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=15", mix = "--benchmark_enable_random_interleaving=true",
                only = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::strstr(argv[i], "--benchmark_repetitions") != nullptr;
    if (!given) {
        args.push_back(reps.data());
        args.push_back(mix.data());
        args.push_back(only.data());
    }
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.ns_per_block;
    for (int log2 : {10, 13}) {
        const std::string arg = "/" + std::to_string(log2);
        auto fftw = t.find("BM_fftw" + arg);
        for (const char* name : {"BM_transform", "BM_fftw_fresh_plan", "BM_analyse_block"}) {
            auto ours = t.find(name + arg);
            if (ours == t.end()) continue;
            std::printf("N = %5d  %-18s %12.0f ns per block", 1 << log2, name, ours->second);
            if (fftw != t.end() && fftw->second > 0)
                std::printf("  = %6.1f x FFTW (%.0f ns)", ours->second / fftw->second, fftw->second);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
