// The cost of one analysis block: the transform alone, and the whole analysis
// with the hand-over to the waterfall, for N = 1024 and 8192, beside FFTW's
// single-precision complex transform of the same length measured in the same run.
// Every iteration restores the transform's input (the same copy for both
// transforms), so that repeated transforms do not run into overflowed values.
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

#ifdef MORAVINE_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<float> test_signal(int32_t n) {
    std::vector<float> z(static_cast<size_t>(2 * n));
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int32_t j = 0; j < n; ++j) {
        z[2 * j] = 0.3f * std::cos(0.2f * j) + noise(gen);
        z[2 * j + 1] = 0.2f * std::sin(0.7f * j) + noise(gen);
    }
    return z;
}

void BM_run_fft(benchmark::State& state) {
    const int16_t log2 = static_cast<int16_t>(state.range(0));
    FftEngine fft;
    build_tables(fft, log2, true, 4.0f * std::atan(1.0f));
    const std::vector<float> input = test_signal(fft.fft_size);
    for (auto _ : state) {
        std::memcpy(fft.fft_data.data(), input.data(), input.size() * sizeof(float));
        run_fft(fft);
        benchmark::DoNotOptimize(fft.fft_data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}

#ifdef MORAVINE_HAVE_FFTW
void BM_fftw(benchmark::State& state) {
    const int n = 1 << state.range(0);
    fftwf_complex* data = fftwf_alloc_complex(static_cast<size_t>(n));
    // FFTW_BACKWARD is the positive exponent, the station's convention.
    fftwf_plan plan = fftwf_plan_dft_1d(n, data, data, FFTW_BACKWARD, FFTW_MEASURE);
    const std::vector<float> input = test_signal(n);
    for (auto _ : state) {
        std::memcpy(data, input.data(), input.size() * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(data);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}
#endif

// A file-fed station after the real start-up, with a block of two carriers, a
// bearing and noise in its ring; every block is painted (AV = 1).
struct BenchStation {
    FakePlatform fake;
    Station st{fake};

    explicit BenchStation(int16_t log2) {
        st.options.source = 1;
        st.options.fft_log2 = log2;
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

BENCHMARK(BM_run_fft)->Arg(10)->Arg(13);
#ifdef MORAVINE_HAVE_FFTW
BENCHMARK(BM_fftw)->Arg(10)->Arg(13);
#endif
BENCHMARK(BM_analyse_block)->Arg(10)->Arg(13);

// The console report, then each of the station's figures as a multiple of FFTW's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // One figure per benchmark: the run itself, or the median of repetitions.
        for (const Run& r : runs) {
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) {
                ns_per_block[name] = r.GetAdjustedRealTime();
            } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns_per_block[name.substr(0, name.size() - std::string("_median").size())] = r.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> ns_per_block;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.ns_per_block;
    for (int log2 : {10, 13}) {
        const std::string arg = "/" + std::to_string(log2);
        auto fftw = t.find("BM_fftw" + arg);
        for (const char* name : {"BM_run_fft", "BM_analyse_block"}) {
            auto ours = t.find(name + arg);
            if (ours == t.end()) continue;
            std::printf("N = %5d  %-17s %12.0f ns per block", 1 << log2, name, ours->second);
            if (fftw != t.end() && fftw->second > 0)
                std::printf("  = %6.1f x FFTW (%.0f ns)", ours->second / fftw->second, fftw->second);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
