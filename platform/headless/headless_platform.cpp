// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/headless/headless_platform.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/civil_date.h"
#include "platform/host.h"
#include "platform/sdl/recorder_spawn.h"

namespace {

// Written by the signal handler, read by quit_requested: the one piece of state
// a signal can reach. The handler also writes a byte into the stop pipe, so a
// wait on descriptors wakes for it without a race.
volatile sig_atomic_t g_stop_signal = 0;
// Both ends stay -1 until a constructor asks for stop signals. The byte is never read back, so the
// read end stays ready once a signal has come.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
    g_stop_signal = sig;
    if (g_stop_pipe[1] >= 0) {
        // The handler may interrupt code that is about to look at its own errno, so the value is
        // put back after the write.
        const int saved = errno;
        (void)!write(g_stop_pipe[1], "s", 1);
        errno = saved;
    }
}

std::tm local_now(std::chrono::system_clock::time_point now) {
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// The part within the second, the same in any zone with whole-second offsets: 1234567 ms gives
// 567.
int milliseconds_of(std::chrono::system_clock::time_point now) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
}

}  // namespace

HeadlessPlatform::HeadlessPlatform(bool catch_stop_signals) {
    // Tells SDL that the program brings its own main; it belongs before any SDL initialisation.
    SDL_SetMainReady();
    if (catch_stop_signals) {
        // Made once per process, however many platforms are built. Non-blocking, so a full pipe
        // cannot hold up the handler; if it cannot be made, both ends are -1 and the flag alone
        // reports the signal.
        if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stop_pipe[0] = g_stop_pipe[1] = -1;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait in progress returns at once.
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
}

HeadlessPlatform::~HeadlessPlatform() {
    capture_.stop();
    tone_.close();
    if (recorder_life_fd_ >= 0) close(recorder_life_fd_);
    if (inotify_fd_ >= 0) close(inotify_fd_);
    // Last, since SDL_Quit shuts down all SDL subsystems whether or not they are still in use.
    SDL_Quit();
}

void HeadlessPlatform::console_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // stdout to a pipe or file is buffered in blocks; without the flush a reader would get lines
    // late.
    std::fflush(stdout);
}

namespace {

void error_line(Priority priority, const std::string& text) {
    std::fprintf(stderr, "%s\n", journal_line(priority, text).c_str());
    std::fflush(stderr);
}

}  // namespace

void HeadlessPlatform::diagnostic(const std::string& text) { error_line(Priority::error, text); }
void HeadlessPlatform::warning(const std::string& text) { error_line(Priority::warning, text); }
void HeadlessPlatform::notice(const std::string& text) { error_line(Priority::notice, text); }

float HeadlessPlatform::clock_seconds() {
    // One reading of the clock gives the time of day and its date.
    const auto now = std::chrono::system_clock::now();
    const std::tm tm = local_now(now);
    // tm_year counts from 1900 and tm_mon from 0, so December 2026 arrives as 126 and 11.
    clock_date_ = days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    clock_utc_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // 12:30:15.250 gives 45015.25. A float this large is coarse: late in the day its steps are
    // 1/128 s.
    return static_cast<float>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + milliseconds_of(now) / 1000.0);
}

double HeadlessPlatform::steady_seconds() {
    // The clock's zero point is arbitrary, so only differences between two readings mean
    // something.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ClockSync HeadlessPlatform::clock_sync() { return read_clock_sync(); }

TimeOfDay HeadlessPlatform::time_of_day() {
    const auto now = std::chrono::system_clock::now();
    const std::tm tm = local_now(now);
    // Cut, not rounded: 999 ms gives 99, so the hundredths never reach 100.
    return TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec, milliseconds_of(now) / 10};
}

void HeadlessPlatform::idle_wait(int ms) {
    if (g_stop_signal) return;
    // 1500 ms becomes 1 s and 500000000 ns. A signal ends the sleep early and the rest is dropped,
    // so a stop is noticed at once.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void HeadlessPlatform::wait_for_file(const std::string& path, int timeout_ms) {
    if (g_stop_signal) return;
    // The first call, or one with another path, only sets up the watch and returns without
    // waiting; later calls for the same path wait on it.
    if (!watch_refused_ && (inotify_fd_ < 0 || watched_path_ != path)) {
        if (inotify_fd_ >= 0) close(inotify_fd_);
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // The directory is watched because the file may not exist yet. A bare file name has an
        // empty parent, which means the current directory.
        const std::string dir = parent.empty() ? std::string(".") : parent.string();
        inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_fd_ >= 0 && inotify_add_watch(inotify_fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0) {
            // Watching from now on: the caller looks once more for a file that came
            // before the watch.
            watched_path_ = path;
            return;
        }
        diagnostic("moravine: cannot watch for " + path + " (" + std::strerror(errno) + "); looking for it every 10 ms");
        if (inotify_fd_ >= 0) close(inotify_fd_);
        inotify_fd_ = -1;
        // Stays set for all later paths, so the message appears once and each wait from here on is
        // a 10 ms sleep.
        watch_refused_ = true;
    }
    if (watch_refused_) {
        idle_wait(10);
        return;
    }
    // poll skips negative descriptors, so a missing stop pipe or recorder drops out. An ended
    // recorder must drop out: its closed pipe would make each poll return at once.
    pollfd fds[3] = {{inotify_fd_, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}, {recorder_gone_ ? -1 : recorder_life_fd_, POLLIN, 0}};
    poll(fds, 3, timeout_ms);
    // Any event in the directory: the caller looks; the watch is drained for the next wait.
    char events[4096];
    // Reads until the non-blocking descriptor is empty; events left over would wake the next wait
    // for nothing.
    while (read(inotify_fd_, events, sizeof events) > 0) {
    }
}

bool HeadlessPlatform::quit_requested() { return g_stop_signal != 0; }

bool HeadlessPlatform::audio_start(int rate, uint8_t* ring, int len, std::string& why) {
    return capture_.start(rate, ring, len, why);
}
int64_t HeadlessPlatform::audio_bytes_written() { return capture_.bytes_written(); }
void HeadlessPlatform::audio_stop() { capture_.stop(); }
void HeadlessPlatform::speaker(bool on) { tone_.speaker(on); }
void HeadlessPlatform::tone_divisor(int divisor) { tone_.divisor(divisor); }
bool HeadlessPlatform::serial_present(int32_t base) { return serial_.present(base); }
void HeadlessPlatform::serial_rts(int32_t base, bool on) { serial_.rts(base, on); }

bool HeadlessPlatform::start_recorder(const std::vector<std::string>& args, std::string& why) {
    if (recorder_life_fd_ >= 0) close(recorder_life_fd_);
    // Forgets the previous recorder's end, so recorder_ended looks at the new one.
    recorder_gone_ = false;
    recorder_status_ = 0;
    return spawn_recorder(args, why, recorder_life_fd_, &recorder_pid_);
}

bool HeadlessPlatform::recorder_ended() {
    // recorder_gone_ latches, so each recorder is waited for once and later calls just repeat the
    // answer.
    if (!recorder_gone_ && recorder_has_ended(recorder_life_fd_)) {
        recorder_gone_ = true;
        // Its life pipe closes as it exits: the wait is at most that moment.
        int status = 0;
        // Only a normal exit gives a status; otherwise recorder_status_ keeps the 0 from
        // start_recorder.
        if (recorder_pid_ > 0 && waitpid(recorder_pid_, &status, 0) == recorder_pid_ && WIFEXITED(status))
            recorder_status_ = WEXITSTATUS(status);
        recorder_pid_ = -1;
    }
    return recorder_gone_;
}

bool HeadlessPlatform::font_glyphs(uint8_t glyphs[256][8], std::string&) {
    // Succeeds with blank glyphs and needs no font file. The size is spelled out because glyphs is
    // a pointer here, so sizeof would not give 2048.
    std::memset(glyphs, 0, 256 * 8);
    return true;
}
