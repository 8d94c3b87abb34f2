// SPDX-License-Identifier: GPL-3.0-or-later
// wavepump: the companion recorder that writes the capture files moravine reads,
// from the sound card, a WAV file or the simulated station.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "files/audio_recording.h"
#include "tools/wavepump/capture_handover.h"
#include "tools/wavepump/card_source.h"
#include "tools/wavepump/pump_options.h"
#include "tools/wavepump/sim_scene.h"
#include "tools/wavepump/sim_station.h"
#include "tools/wavepump/sound_file_source.h"

namespace {

// Set by SIGINT, SIGTERM and SIGHUP; every wait of the pump looks at it, and
// g_wake (an eventfd) ends the wait at once.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
int g_wake = -1;

// Called from the signal handler and from the thread that watches the parent, so it does only what
// a handler may do: a lock-free store and a write. The flag is set before the write, so a wait
// woken by g_wake finds it set. The waits poll g_wake without reading it; it stays readable and
// ends every later wait too.
void request_stop() {
    g_stop.store(true);
    const uint64_t one = 1;
    if (g_wake >= 0 && write(g_wake, &one, sizeof one) < 0) {
        // full already: the waits are woken anyway
    }
}

void on_signal(int) { request_stop(); }

void install_stop_signals() {
    // Made before the handlers are installed, so that the first signal can already use it. If it
    // fails, g_wake is -1, which poll ignores; sleep_until then looks at the flag in short steps.
    g_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Started by moravine (SERVER=2), the recorder is handed the read end of a pipe
// that closes when moravine ends, however it ends; it then stops as on a signal.
void watch_parent() {
    const char* text = std::getenv("WAVEPUMP_PARENT_FD");
    if (!text) return;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    // Only a plain number from 0 to 1024 that is an open descriptor is taken; for anything else
    // the recorder runs on without watching a parent.
    if (!end || *end != '\0' || fd < 0 || fd > 1024 || fcntl(static_cast<int>(fd), F_GETFD) == -1) return;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    // Detached because it blocks until the pipe closes and nobody joins it; fd is captured by
    // value since this function returns at once.
    std::thread([fd] {
        pollfd p{static_cast<int>(fd), POLLIN, 0};
        for (;;) {
            if (poll(&p, 1, -1) < 0 && errno == EINTR) continue;
            char c;
            const ssize_t n = read(static_cast<int>(fd), &c, 1);
            // Bytes in the pipe mean nothing and are thrown away. A read of 0, or an error other
            // than EINTR, leaves the loop.
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;  // end of file: moravine has ended
        }
        if (!g_stop.load()) std::fprintf(stderr, "wavepump: moravine has ended; stopping\n");
        request_stop();
    }).detach();
}

// A source that computes its samples on demand: read always fills the whole request without
// waiting, so it has no need of the stop flag, and main does the pacing.
class SimSource : public PumpSource {
public:
    SimSource(int rate, uint32_t seed) : sim_(rate, seed), rate_(rate), seed_(seed) {}
    SimSource(int rate, uint32_t seed, const SimSetup& setup, std::string scene)
        : sim_(rate, seed, setup), rate_(rate), seed_(seed), scene_(std::move(scene)) {}
    int read(int16_t* out, int frames, const std::atomic<bool>&) override {
        sim_.generate(out, frames);
        return frames;
    }
    bool self_paced() const override { return false; }
    std::string describe() const override {
        return "the simulated station" + (scene_.empty() ? std::string() : " with the scene " + scene_) + " (seed " +
               std::to_string(seed_) + ", " + std::to_string(rate_) + " Hz)";
    }

private:
    SimStation sim_;
    int rate_;
    uint32_t seed_;
    std::string scene_;
};

// Sleeps until the moment; a stop ends the sleep at once.
bool sleep_until(std::chrono::steady_clock::time_point when) {
    // The time left is worked out anew on each turn, so a wait that ends early, by a signal or a
    // short step, neither shortens nor lengthens the whole sleep.
    for (;;) {
        if (g_stop.load()) return false;
        const auto left = when - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        const long long step = g_wake >= 0 ? us : std::min<long long>(us, 20000);  // no eventfd: look again soon
        // Split into seconds and nanoseconds: 1250000 us gives 1 s and 250000000 ns.
        const timespec ts{static_cast<time_t>(step / 1000000), static_cast<long>(step % 1000000) * 1000};
        pollfd p{g_wake, POLLIN, 0};
        ppoll(&p, 1, &ts, nullptr);
    }
}

// A progress bar of the WAV source on stderr, redrawn when the percentage changes.
class ProgressBar {
public:
    explicit ProgressBar(double seconds) : seconds_(seconds) {}
    void show(double share) {
        // Rounded down, so 100% shows only when the share really reaches 1; 0.999 still shows 99%.
        const int percent = static_cast<int>(std::floor(std::clamp(share, 0.0, 1.0) * 100.0));
        if (percent == shown_) return;
        shown_ = percent;
        // Integer arithmetic: 50 percent fills 50 * 30 / 100 = 15 of the 30 places.
        const int width = 30, filled = percent * width / 100;
        std::fprintf(stderr, "\rwavepump: [%s%s] %3d%%  %.1f of %.1f s", std::string(filled, '#').c_str(),
                     std::string(width - filled, '-').c_str(), percent, share * seconds_, seconds_);
        std::fflush(stderr);
        open_ = true;
    }
    // Ends the bar's line so that the next message starts on its own; does nothing if no bar was
    // drawn, and may be called again.
    void end() {
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

private:
    double seconds_;
    int shown_ = -1;
    bool open_ = false;
};

// %g leaves out trailing zeros, so the message reads /dt0.5 where std::to_string would give
// 0.500000.
std::string seconds_text(double s) {
    char t[32];
    std::snprintf(t, sizeof t, "%g", s);
    return t;
}

// Returns the exit status so that callers can write "return fail(...)": 2 for settings that can't
// be used, 1 for failures of input or output.
int fail(const std::string& line, int status = 1) {
    std::fprintf(stderr, "wavepump: %s\n", line.c_str());
    return status;
}

}  // namespace

// Settles the options, opens one source, then repeats for each file: read frames, wait for their
// time if paced, record them if asked, wait until the previous file is gone, write the next. The
// loop ends on a stop, at the end of the input or at the /len limit; only the last two wait for
// the final file to be taken.
int main(int argc, char** argv) {
    PumpOptions o;
    std::vector<SettingOrigin> shown;
    std::string config_path;
    std::string bad = parse_pump_settings(argc, argv, o, shown, config_path);
    if (!bad.empty()) return fail(bad, 2);
    if (o.help) {
        std::fputs(pump_help().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::fputs(version_text("wavepump").c_str(), stdout);
        return 0;
    }
    if (o.print_config) {
        std::fputs(print_config_text(config_path, shown).c_str(), stdout);
        return 0;
    }
    // Installed before the source is opened: a signal during the start only sets the flag, and the
    // main loop then ends before its first read.
    install_stop_signals();
    watch_parent();

    std::unique_ptr<PumpSource> source;
    std::unique_ptr<ProgressBar> bar;
    std::string why;
    switch (o.input) {
    case PumpOptions::Input::wav: {
        auto wav = std::make_unique<SoundFileSource>();
        if (!wav->open(o.wav_path, why)) return fail(why);
        const uint32_t file_rate = wav->format().rate;
        if (file_rate < kMinRate || file_rate > kMaxRate)
            return fail(o.wav_path + ": sample rate " + std::to_string(file_rate) + " Hz is outside " +
                        std::to_string(kMinRate) + ".." + std::to_string(kMaxRate) + " Hz");
        // Nothing here resamples, so the file's rate becomes the working rate, or must equal the
        // one asked for. All later frame counts use o.rate, so it has to be settled before them.
        if (!o.rate_given) {
            o.rate = static_cast<int32_t>(file_rate);
        } else if (static_cast<uint32_t>(o.rate) != file_rate) {
            return fail(o.wav_path + " is recorded at " + std::to_string(file_rate) + " Hz, not at /sr" +
                        std::to_string(o.rate) + " (" + std::to_string(o.rate) + " Hz); resample it or give /sr" +
                        std::to_string(file_rate) + " and moravine SR=" + std::to_string(file_rate));
        }
        bar = std::make_unique<ProgressBar>(static_cast<double>(wav->format().frames) / file_rate);
        source = std::move(wav);
        break;
    }
    case PumpOptions::Input::sim: {
        if (o.scene_path.empty()) {
            source = std::make_unique<SimSource>(o.rate, o.seed);
            break;
        }
        SimScene scene;
        SimSetup setup;
        why = load_scene(o.scene_path, scene);
        // The scene is resolved only if it loaded; either step leaves its reason in why.
        if (why.empty()) why = resolve_scene(scene, {o.lat_given, o.lat, o.lon}, o.rate, setup);
        if (!why.empty()) return fail(why, 2);
        for (const SimCarrier& c : setup.carriers) {
            std::fprintf(stderr, "wavepump: %s: %.1f Hz, %.1f dB, from %.2f deg", c.name.c_str(),
                         c.audio_hz + setup.base_hz, c.level_db, c.bearing_deg);
            if (c.distance_km >= 0) std::fprintf(stderr, ", %.1f km away", c.distance_km);
            std::fputc('\n', stderr);
        }
        source = std::make_unique<SimSource>(o.rate, o.seed, setup, o.scene_path);
        break;
    }
    case PumpOptions::Input::card: {
        auto card = std::make_unique<CardSource>();
        if (!card->open(o.rate, why)) return fail(why);
        source = std::move(card);
        break;
    }
    }

    // Checked as a double before it is narrowed to int. Halves round to even in the default
    // rounding mode: 0.5 s at 5513 Hz is 2756.5, so 2756 frames.
    const double per_file_frames = std::nearbyint(o.file_seconds * o.rate);
    if (per_file_frames > kMaxFileFrames)
        return fail("/dt" + seconds_text(o.file_seconds) + " makes files of more than " +
                    std::to_string(kMaxFileFrames) + " frames at " + std::to_string(o.rate) + " Hz; give a shorter /dt",
                    2);
    const int per_file = std::max(1, static_cast<int>(per_file_frames));
    // In frames, -1 for no limit. With /len:2.5 and /dt1 at 5513 Hz the limit is 13782, written as
    // files of 5513, 5513 and 2756 frames.
    const int64_t limit = o.total_seconds > 0 ? static_cast<int64_t>(std::nearbyint(o.total_seconds * o.rate)) : -1;
    // The sound card is never paced here, since its read already blocks until the audio has been
    // recorded.
    const bool paced = !source->self_paced() && !o.fast;
    CaptureHandover out;
    // Must come before the first write: a temporary file with this process's own number counts as
    // stale too.
    for (const std::string& part : out.remove_stale_parts())
        std::fprintf(stderr, "wavepump: removed %s, left by a recorder that is no longer running\n", part.c_str());
    std::fprintf(stderr, "wavepump: %s, %d frames per %s%s\n", source->describe().c_str(), per_file,
                 out.name().c_str(), paced || source->self_paced() ? ", in real time" : ", as fast as it is taken");

    AudioRecording recording;
    SampleClock recording_clock;
    if (!o.record_pattern.empty() &&
        !start_recording(recording, o.record_pattern, static_cast<uint32_t>(o.rate), "wavepump", why))
        return fail("/rec:" + o.record_pattern + ": " + why, 2);
    std::vector<int16_t> frames(static_cast<size_t>(per_file) * 2);
    // Taken after the setup, so opening the source costs no time. Each file's moment is counted
    // from here and not from the file before, so delays don't add up.
    const auto start = std::chrono::steady_clock::now();
    int64_t done = 0;  // frames handed over
    bool input_ended = false;
    while (!g_stop.load()) {
        int want = per_file;
        // Once the limit is reached want is 0, which takes the same way out as the end of the
        // input.
        if (limit >= 0) want = static_cast<int>(std::min<int64_t>(want, limit - done));
        const int got = want > 0 ? source->read(frames.data(), want, g_stop) : 0;
        if (got == 0) {
            // No frames can mean a stop or an end of input; the flag tells them apart.
            input_ended = !g_stop.load();
            break;
        }
        // Paced: a file is released when its last frame would have been recorded.
        if (paced && !sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(done + got) / o.rate))))
            break;
        // Recorded before the wait for the consumer, so the recording also keeps frames that a
        // stop then prevents from being handed over.
        if (recording.on) {
            const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
            // The frames arrived over the last got / rate seconds.
            if (!record_frames(recording, recording_clock, frames.data(), got,
                               now_ms - std::llround(got * 1000.0 / o.rate), why)) {
                if (bar) bar->end();
                return fail("/rec: " + why);
            }
        }
        // write may only be called when no capture file is waiting. This wait has no time limit;
        // only a stop ends it early.
        if (!out.wait_taken(g_stop, g_wake)) break;
        if (!out.write(frames.data(), got, why)) {
            if (bar) bar->end();
            return fail(why);
        }
        done += got;
        if (bar) bar->show(source->progress());
    }
    if (bar) bar->end();

    // At the end of the input the last file is still to be read: wait for it, a
    // bounded time, so that no audio is lost when the consumer is there.
    if (input_ended && done > 0) {
        // Ten seconds plus three times a file's length: 13000 ms for /dt1, 190000 ms for /dt60.
        const long limit_ms = 10000 + static_cast<long>(3000 * o.file_seconds);
        if (!out.wait_taken(g_stop, g_wake, limit_ms) && !g_stop.load())
            std::fprintf(stderr, "wavepump: the last %s was not taken within %ld s; it stays in place\n",
                         out.name().c_str(), limit_ms / 1000);
    }
    std::fprintf(stderr, "wavepump: %lld frames (%.1f s) written%s\n", static_cast<long long>(done),
                 static_cast<double>(done) / o.rate, g_stop.load() ? ", stopped" : "");
    // Asked only after the frames already read were handed over and waited for; a reason here
    // turns the exit status into 1.
    if (const std::string failed = source->failure(); !failed.empty()) return fail(failed + "; the rest is not read");
    return 0;
}
