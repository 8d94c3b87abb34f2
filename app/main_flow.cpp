// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_flow.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <new>

#include "base/format.h"
#include "app/station.h"
#include "files/bmp_snapshot.h"

namespace {

// One keyboard poll into last_key; true when handle_key is to see it. A closed
// window ends the loop as "q" does, even during text entry.
bool poll_keyboard(Station& st) {
    st.platform.pump();
    st.run.last_key = st.platform.poll_key();
    if (st.platform.quit_requested()) {
        st.run.last_key = std::string(1, kEscape);
        return false;
    }
    return !st.run.last_key.empty();
}

bool live(const Station& st) { return st.options.live_mode == 1; }

// A headless station fed by the recorder it started ends with that recorder: an
// offline run through a recording is one command.
bool recorder_finished(Station& st) {
    return st.args.headless && st.options.source == 2 && st.platform.recorder_ended();
}

// [ms] longest wait of a loop pass with nothing to do.
constexpr int kIdleWaitMs = 10;

// The key's text appears in the KEY=value tail (keys are case-insensitive).
bool has_key(const std::string& tail, const char* key) {
    std::string upper = tail;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find(key) != std::string::npos;
}

// Opens the first recording of --input; a recording at a rate other than the
// capture's default gives SR= its rate when the command line does not.
bool open_recordings(Station& st, std::string& tail, std::string& why) {
    st.input.paths = st.args.inputs;
    st.input.realtime = st.args.realtime;
    if (!open_input(st.input, st.args.start_time, why)) return false;
    Options defaults;
    if (!has_key(tail, "SR=") && static_cast<int64_t>(st.input.rate) != defaults.sample_rate_int)
        tail = "SR=" + std::to_string(st.input.rate) + (tail.empty() ? "" : " " + tail);
    return true;
}

// --record-audio: the pattern's first name must lie in a directory there is.
std::string start_audio_recording(Station& st) {
    const std::string& pattern = st.args.record_audio;
    if (!st.args.inputs.empty()) return "records live input; --input reads a recording already";
    std::string why;
    if (!start_recording(st.recording, pattern, static_cast<uint32_t>(st.options.sample_rate_int), "moravine", why))
        return pattern + ": " + why;
    st.platform.clock_seconds();
    const std::filesystem::path first = utc_file_name(pattern, st.platform.clock_utc_ms());
    std::error_code ec;
    if (first.has_parent_path() && !std::filesystem::is_directory(first.parent_path(), ec))
        return pattern + ": no directory " + first.parent_path().string();
    return "";
}

std::string input_options_problem(const Station& st) {
    const Options& o = st.options;
    const std::string& path = st.input.paths.front();
    const std::string rate = std::to_string(st.input.rate);
    if (o.sample_rate_int != static_cast<int32_t>(st.input.rate))
        return path + " is recorded at " + rate + " Hz, not at SR=" + std::to_string(o.sample_rate_int) +
               "; resample it or give SR=" + rate;
    if (o.source != 0) return "--input reads the recording itself; SERVER= is for capture files";
    if (o.replay_mode == 1) return "--input analyses a recording; LOADBMP= replays a snapshot";
    return "";
}

}  // namespace

std::string cpuload_line(float idle_total, float elapsed_total) {
    if (!(elapsed_total > 0)) return "";
    float load = static_cast<float>(std::floor((1.0 - static_cast<double>(idle_total) / elapsed_total) * 1000.0) / 10.0);
    // The first block's wait counts a whole block against one hop, so a short
    // run can total more idle than elapsed time; a load is never below 0.
    if (load < 0) load = 0;
    return "cpuload" + number_item(load) + "%  ";
}

void shutdown(Station& st, int status) {
    st.platform.service_stopping();
    st.platform.text_mode();
    std::string line = cpuload_line(st.sched.idle_total, st.sched.elapsed_total);
    if (!line.empty()) st.platform.console_line(line);
    throw ProgramEnd{status};
}

void startup(Station& st) {
    Options& o = st.options;
    Geometry& g = st.geometry;
    // Without a screen there is no pointer to read out.
    if (st.args.headless) o.readout_on = 0;

    derive_geometry(o, g);
    // Before anything starts: a band that leaves nothing to log is refused as a
    // log that cannot be opened is.
    if (std::string why; !plan_log_band(st, why)) {
        st.platform.diagnostic(why);
        throw ProgramEnd{2};
    }
    if (o.source == 2) start_recorder(o, st.args.recorder_args, st.platform);

    // Working storage, allocated once.
    if (live(st)) {
        init_ring(st.ring, o, g);
        init_analyzer(st.analyzer, g);
    }
    init_scales(st.display);
    init_waterfall(st.display);
    if (live(st) && o.front_end_on == 1) init_front_end(st.front_end, o, g);
    if (live(st)) setup_signal_finder(st);
    derive_bin_width(o, g);
    // A replay paints nothing, but its exports tell the picture's ticks from measurements.
    build_grid(st.display);

    if (live(st)) {
        st.waterfall.last_mark = -1;
        for (float& t : st.waterfall.column_time) t = -1.0f;
        init_keyer(st.keyer, st.options, st.platform);
    }

    load_font(st);

    if (live(st)) {
        build_tables(st.fft, o.fft_log2, o.source != 0, g.pi);
        build_corrections(st.corrections, o, g, st.front_end, st.platform);
        set_null_vector(st.analyzer, o, g);
    }

    st.frame_buffer.current_bank = -1;
    open_screen(st);
    mouse_setup(st.display);
    draw_compass(st.display);
    draw_header(st.display);

    st.run.last_key = "";
    st.run.redraw_request = 1;
    handle_key(st);
    g.startup_bins = g.bins_shown;
    open_outputs(st);
}

namespace {

// --record-audio could not go on: the station does, its columns back on the
// system clock's time.
void recording_stopped(Station& st, const std::string& why) {
    st.sample_clock.on = false;
    const std::string line = "recording " + why + "; recording stopped";
    st.platform.diagnostic("moravine: " + line);
    if (!st.args.headless) header_message(st.display, line);
}

// The frames of the chunk just read to --record-audio.
void record_chunk(Station& st) {
    FileCapture& f = st.file_capture;
    const std::vector<int16_t>& frames = chunk_frames(f);
    std::string why;
    if (!record_frames(st.recording, st.sample_clock, frames.data(), static_cast<int>(frames.size() / 2),
                       f.chunk_utc_ms, why))
        recording_stopped(st, why);
}

// The frames the card wrote since the last block to --record-audio.
void record_card_input(Station& st) {
    const int64_t frames = take_card_frames(st.sound_card, st.ring, st.platform.audio_bytes_written());
    if (frames <= 0) return;
    st.platform.clock_seconds();
    const int64_t first_utc_ms =
        st.platform.clock_utc_ms() - std::llround(static_cast<double>(frames) * 1000.0 / st.options.sample_rate_int);
    // Frames dropped for lateness break the count, and the newest-block mode
    // skips blocks: the columns then keep the system clock's time.
    if (st.options.follow_writer != 1) st.sound_card.recording_uncounted = true;
    const bool counted = !st.sound_card.recording_uncounted;
    SampleClock own;
    std::string why;
    const bool ok = record_frames(st.recording, counted ? st.sample_clock : own, st.sound_card.recorded.data(),
                                  static_cast<int>(frames), first_utc_ms, why);
    if (!counted) st.sample_clock.on = false;
    if (!ok) recording_stopped(st, why);
}

}  // namespace

void wait_block(Station& st) {
    const BlockWait wait = begin_block_wait(st.options, st.geometry, st.platform.clock_seconds(),
                                            sound_card_remaining(st.ring, st.platform));
    int32_t count = wait.first_count;
    while (!block_arrived(st.sched, st.ring, st.options, st.geometry, wait, count)) {
        st.platform.idle_wait();
        count = sound_card_remaining(st.ring, st.platform);
        if (st.options.readout_on == 1 && readout_while_waiting(st.options)) update_readout(st.display, false, st.run.freeze != 0);
        if (block_wait_timed_out(wait, st.platform.clock_seconds())) {
            // The card must stop writing into the ring before the run ends.
            sound_card_stop(st.sound_card, st.platform);
            fatal_stop(st, "audio dma timeout" + number_item(wait.timeout) + "s");
        }
    }
    take_block(st.sched, st.ring, st.options, st.geometry, wait);
}

void block_step(Station& st) {
    analysis_step(st);
    advance_block(st.sched, st.ring, st.geometry.block_len);
    if (st.options.keyer_on == 1) keyer_tick(st.keyer, st.options, st.platform);
}

void store_blocks(Station& st) {
    while (next_block(st.file_capture, st.ring, st.sched)) block_step(st);
}

bool file_pass(Station& st) {
    FileCapture& f = st.file_capture;
    // --input's recordings are read in place of the capture files.
    if (st.input.on) {
        if (f.unread <= 0) open_input_capture(f, st.input);
        if (f.unread <= 0) return false;
        const int32_t got = read_input_chunk(f, st.input, st.sample_clock);
        store_blocks(st);
        return got > 0;
    }
    try {
        if (f.unread <= 0) open_capture_file(f, st.sched, st.options, st.platform);
        if (f.unread <= 0) return false;
        const int32_t got = read_chunk(f, st.sched, st.options, st.platform);
        if (st.recording.on) record_chunk(st);
        store_blocks(st);
        return got > 0;
    } catch (const CaptureFileError& e) {
        // The operator sees "error" and the number on the text screen, and the
        // operating system's reason on stderr.
        st.platform.diagnostic("moravine: " + capture_path(st.options) + ": " + e.reason);
        fatal_stop(st, "error" + number_item(static_cast<int16_t>(e.number)));
    }
}

void sound_card_loop(Station& st) {
    sound_card_setup(st.sound_card, st.ring);
    if (!sound_card_start(st.sound_card, st.options, st.platform)) {
        // The card did not answer: the run ends at once, and the operator is told why.
        sound_card_stop(st.sound_card, st.platform);
        rts_off(st.options, st.platform);
        st.platform.text_mode();
        st.platform.diagnostic("moravine: cannot capture from the sound card: " + st.sound_card.failure);
        throw ProgramEnd{1};
    }
    st.run.last_key = "";
    start_blocks(st.sched, st.ring, st.options, st.geometry);
    while (!is_escape(st.run.last_key)) {
        wait_block(st);
        if (st.recording.on) record_card_input(st);
        analysis_step(st);
        tick_health(st);  // also while the analysis is frozen
        if (st.options.keyer_on == 1) keyer_tick(st.keyer, st.options, st.platform);
        if (st.options.readout_on == 1) update_readout(st.display, true, st.run.freeze != 0);
        if (poll_keyboard(st)) handle_key(st);
        advance_block(st.sched, st.ring, st.geometry.block_len);
    }
    sound_card_stop(st.sound_card, st.platform);
    rts_off(st.options, st.platform);
    shutdown(st);
}

void file_loop(Station& st) {
    st.run.last_key = "";
    st.file_capture.file_len = 0;
    st.file_capture.unread = 0;
    start_blocks(st.sched, st.ring, st.options, st.geometry);
    float now = st.platform.clock_seconds();
    st.sched.consumed_time = now;
    st.sched.open_time = now;
    for (;;) {
        if (is_escape(st.run.last_key)) {
            rts_off(st.options, st.platform);
            shutdown(st);
        }
        // Asked before the pass: a recorder that had ended by then had also
        // handed over its last file, so a pass that finds none is the end.
        const bool recorder_done = recorder_finished(st);
        bool read_something = file_pass(st);
        if (!read_something && st.input.on && st.input.ended) recordings_done(st);
        if (!read_something && recorder_done) {
            rts_off(st.options, st.platform);
            // A recording the recorder could not hand over whole is no finished analysis.
            if (const int status = st.platform.recorder_exit_status(); status != 0) {
                st.platform.diagnostic("moravine: the recorder wavepump failed (exit status " + std::to_string(status) +
                                       "); the log holds what it handed over");
                shutdown(st, 1);
            }
            shutdown(st);
        }
        if (st.options.readout_on == 1) update_readout(st.display, true, st.run.freeze != 0);
        if (poll_keyboard(st)) handle_key(st);
        // The health goes on while nothing is analysed (no capture file, frozen).
        tick_health(st);
        // No capture file yet: sleep until one appears (or the health is due);
        // keys and the mouse wake the wait at once.
        if (!read_something) {
            if (st.input.on)
                wait_input(st.input, st.platform);
            else
                wait_capture_file(st.options, st.platform, health_wait_ms(st));
        }
    }
}

void recordings_done(Station& st) {
    InputCapture& in = st.input;
    if (!in.failure.empty() && !in.failure_told) {
        st.platform.diagnostic("moravine: " + in.failure + "; the rest is not read");
        if (!st.args.headless) header_message(st.display, in.failure);
        in.failure_told = true;
    }
    // A window stays for the operator to read; a headless run is done.
    if (!st.args.headless) return;
    rts_off(st.options, st.platform);
    shutdown(st, in.failure.empty() ? 0 : 1);
}

void replay_loop(Station& st) {
    st.run.freeze = 1;
    st.options.keyer_on = 0;
    replay_snapshot(st);
    fill_replay_history(st.display);
    for (;;) {
        if (is_escape(st.run.last_key)) break;
        if (!st.run.last_key.empty()) handle_key(st);
        if (st.options.readout_on == 1) update_readout(st.display, true, st.run.freeze != 0);
        if (is_escape(st.run.last_key)) break;
        st.platform.idle_wait(kIdleWaitMs);
        poll_keyboard(st);
    }
    shutdown(st);
}

void run_mode_loop(Station& st) {
    if (st.options.replay_mode == 1)
        replay_loop(st);
    else if (st.options.source == 0)
        sound_card_loop(st);
    else
        file_loop(st);
}

int run_station(Station& st, const std::string& given_tail) {
    try {
        std::string tail = given_tail;
        if (!st.args.inputs.empty()) {
            std::string why;
            if (!open_recordings(st, tail, why)) {
                st.platform.diagnostic("moravine: " + why);
                return 2;
            }
        }
        parse_options(tail, st.options);
        std::string bad = check_options(st.options);
        if (!bad.empty()) {
            st.platform.diagnostic(bad);
            return 2;
        }
        if (!st.args.inputs.empty()) {
            if (std::string why = input_options_problem(st); !why.empty()) {
                st.platform.diagnostic("moravine: " + why);
                return 2;
            }
            // The recording takes the place of the capture files.
            st.options.source = 1;
        }
        if (st.args.headless && st.options.replay_mode == 1) {
            st.platform.diagnostic("moravine: LOADBMP= replays a snapshot on the screen; --headless has none");
            return 2;
        }
        if (!st.args.record_audio.empty()) {
            if (std::string why = start_audio_recording(st); !why.empty()) {
                st.platform.diagnostic("moravine: --record-audio " + why);
                return 2;
            }
        }
        // The log is refused before anything runs: a station that would log nothing
        // must not look as if it does.
        std::string log_error;
        if (!open_log(st, log_error)) {
            st.platform.diagnostic(log_error);
            return 2;
        }
        startup(st);
        st.retention = Retention{st.args.keep_days, st.options.save_dir, st.args.log_path};
        st.platform.service_ready();
        run_mode_loop(st);
    } catch (const ProgramEnd& end) {
        return end.status;
    } catch (const std::bad_alloc&) {
        st.platform.text_mode();
        st.platform.diagnostic("moravine: not enough memory for the working arrays");
        return 1;
    }
    return 0;
}
