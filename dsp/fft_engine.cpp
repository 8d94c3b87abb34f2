// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/fft_engine.h"

#include <fftw3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// FFTW's planner is not thread-safe; its plans, once made, are.
std::mutex planner_mutex;
fftwf_plan plans[16] = {};
bool wisdom_loaded = false;

// The input and spectrum of one block in one FFTW-aligned allocation: the
// spectrum starts 2N floats in, so every block has the alignment of the plan's.
float* block_buffers(int32_t n) {
    const size_t floats = static_cast<size_t>(2 * n + 2 * (n + 2));
    float* p = fftwf_alloc_real(floats);
    if (!p) throw std::bad_alloc();
    std::fill(p, p + floats, 0.0f);
    return p;
}

// Both channels of 2^log2 frames, each real-to-complex into its own N/2 + 1 bins.
fftwf_plan plan_of(int16_t log2, unsigned flags, float* buffers) {
    const int n = 1 << log2;
    auto* out = reinterpret_cast<fftwf_complex*>(buffers + 2 * n);
    return fftwf_plan_many_dft_r2c(1, &n, 2, buffers, nullptr, 1, n, out, nullptr, 1, n / 2 + 1, flags);
}

// Making a plan runs FFTW's planner, which first registers every codelet of the
// library: that touches nearly all of its 2 MB of code and constants, which
// would then stay resident for the whole run, though a plan executes a few
// codelets only. Those pages (the library's segments that are never written:
// clean copies of the file) are given back once the plan is made, and the few
// the plan runs come back from the page cache, so that the station's resident
// memory holds what it uses.
int release_segments(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libfftw3f.so")) return 0;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
        const uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    return 1;
}

void release_library_code() { dl_iterate_phdr(release_segments, nullptr); }

// The plan for 2^log2 points, measured on first use unless the wisdom has it.
fftwf_plan plan_for(int16_t log2) {
    std::lock_guard<std::mutex> lock(planner_mutex);
    if (plans[log2]) return plans[log2];
    const std::string path = wisdom_path();
    if (!wisdom_loaded) {
        wisdom_loaded = true;
        if (!path.empty()) load_wisdom(path);
    }
    // Measuring overwrites its arrays: scratch ones of the blocks' layout.
    std::unique_ptr<float, FftEngine::Free> scratch(block_buffers(1 << log2));
    fftwf_plan p = plan_of(log2, FFTW_MEASURE | FFTW_WISDOM_ONLY, scratch.get());
    if (!p) {
        p = plan_of(log2, FFTW_MEASURE, scratch.get());
        if (!p) throw std::bad_alloc();
        if (!path.empty()) save_wisdom(path);
    }
    plans[log2] = p;
    release_library_code();
    return p;
}

// Makes the missing directories of dir, private to the user.
bool make_directories(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

void FftEngine::Free::operator()(float* p) const { fftwf_free(p); }

std::string wisdom_path() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/moravine/fftw3f.wisdom";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/moravine/fftw3f.wisdom";
    return "";
}

bool load_wisdom(const std::string& path) {
    // Opened here so that a directory or a device under that name is never read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (!f) {
        close(fd);
        return false;
    }
    const bool ok = fftwf_import_wisdom_from_file(f) != 0;
    std::fclose(f);
    return ok;
}

bool save_wisdom(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || !make_directories(path.substr(0, slash))) return false;
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    fftwf_export_wisdom_to_file(f);
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    // Renamed over the old file: a reader never sees half of it.
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi) {
    fft.fft_log2 = fft_log2;
    const int32_t n = int32_t{1} << fft_log2;
    fft.fft_size = static_cast<int16_t>(n);

    fft.plan_ = plan_for(fft_log2);
    fft.buffers_.reset(block_buffers(n));
    fft.spectrum_ = reinterpret_cast<std::complex<float>*>(fft.buffers_.get() + 2 * n);

    // Window: sin^2 weights for the first half of a block, written as cos(pi (j/N - 0.5)).
    fft.window_scale = static_cast<float>(2.0 / (static_cast<double>(n) * 128));
    if (file_source) fft.window_scale /= 256;
    fft.window_table.assign(static_cast<size_t>(n / 2), 0.0f);
    for (int32_t j = 0; j < n / 2; ++j) {
        const double c = std::cos(static_cast<double>(pi) * (static_cast<double>(j) / n - 0.5));
        fft.window_table[static_cast<size_t>(j)] = static_cast<float>(c * c * fft.window_scale);
    }
    fft.frame_weight.resize(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) fft.frame_weight[static_cast<size_t>(j)] = 2 * window_weight(fft, 2 * j);
}

void run_fft(FftEngine& fft) {
    float* in = fft.buffers_.get();
    fftwf_execute_dft_r2c(fft.plan_, in, reinterpret_cast<fftwf_complex*>(fft.spectrum_));
}
