// SPDX-License-Identifier: GPL-3.0-or-later
// One running station: every record of the program, created by main (or by a
// test on the fake platform) and kept until the end of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/column_flow.h"
#include "base/clock_watch.h"
#include "base/command_line.h"
#include "base/geometry.h"
#include "base/options.h"
#include "beacon/morse_keyer.h"
#include "capture/file_capture.h"
#include "capture/input_capture.h"
#include "capture/sample_clock.h"
#include "capture/sample_ring.h"
#include "capture/sb_capture.h"
#include "display/display.h"
#include "display/readout.h"
#include "display/scales.h"
#include "display/waterfall.h"
#include "dsp/bin_analyzer.h"
#include "dsp/fft_engine.h"
#include "dsp/front_end.h"
#include "dsp/rx_calibration.h"
#include "dsp/signal_finder.h"
#include "files/audio_recording.h"
#include "files/bearing_log.h"
#include "web/column_feed.h"
#include "files/retention.h"
#include "gfx/frame_buffer.h"
#include "gfx/screen.h"
#include "gfx/text.h"
#include "gfx/vesa_display.h"
#include "net/bearing_publisher.h"
#include "net/station_health.h"
#include "platform/platform.h"
#include "platform/virtual_adapter.h"
#include "ui/key_commands.h"

struct RunState {
    std::string last_key;       // the key of the current loop pass; Escape ends every loop
    int16_t redraw_request = 0; // status field to be rebuilt at the end of handle_key
    int16_t freeze = 0;         // analysis suspended (key s; always in replay)
};

struct Station {
    explicit Station(Platform& p) : platform(p) {}
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    Platform& platform;
    RunArgs args;  // the GNU-style options, written by main before the run
    Options options;
    Geometry geometry;
    RunState run;

    SampleRing ring;
    BlockScheduler sched;
    SbCapture sound_card;
    FileCapture file_capture;
    InputCapture input;         // --input: recordings read in place of the capture files
    SampleClock sample_clock;   // the frames' own time, when they have one (a recording)
    AudioRecording recording;   // --record-audio: the raw input as it arrives

    FftEngine fft;
    DecimatingFrontEnd front_end;
    BinCorrection corrections;
    BinAnalyzer analyzer;
    SignalFinder finder;
    std::vector<BearingRecord> bearings;  // the signals of the last finished column
    BearingLog log;
    StationLink* link = nullptr;  // the broker link main made for --mqtt; nullptr = none
    // What takes every finished column besides the painter, in order (open_outputs).
    std::vector<std::unique_ptr<ColumnOutput>> outputs;
    BearingPublisher* publisher = nullptr;  // the network's output of that list; nullptr = none
    HealthPublisher* health = nullptr;      // the station's health on the network, of that list; nullptr = none
    ColumnFeed* web_feed = nullptr;  // the browsers' feed main made for --http; nullptr = none
    ClockWatch clock;  // steps of the wall clock and its synchronisation, as last told
    Retention retention;  // --keep-days: what is removed by age, and when it was last looked at

    VirtualAdapter adapter;
    VesaDisplay vesa;
    FrameBuffer frame_buffer;
    GlyphTable glyphs;
    Screen screen{frame_buffer, vesa, adapter, platform, options, glyphs};  // what drawing reaches

    Waterfall waterfall;
    Scales scales;
    ReadoutPanel readout;
    Display display{screen, options, geometry, scales, waterfall, readout, platform};  // what the display reaches

    KeyCommands keys;
    MorseKeyer keyer;
};


// Ends the run: thrown by the fatal stops and by shutdown, caught by run_station.
struct ProgramEnd {
    int status;  // process exit status: 0 for a normal quit
};

// A fatal condition: back to text mode, the one line, and the end of the process.
[[noreturn]] void fatal_stop(Station& st, const std::string& line, int status = 1);
// A fatal condition during start-up on the start-up screen (no return to text mode).
[[noreturn]] void startup_stop(Station& st, const std::string& line, int status = 1);
// The start-up's steps that can end it: the true-colour mode set and the screen
// opened; the console font captured.
void open_screen(Station& st);
void load_font(Station& st);
// The key commands' view of the station's records.
KeyInputs key_inputs(Station& st);
// The key in st.run.last_key: the key commands, then what the key asks for
// (a snapshot, an export, the null vector, the keyer's tone), then the fields.
void handle_key(Station& st);
// The screen saved as a snapshot ("f"), and a snapshot replayed (LOADBMP=); a
// problem is told in the header.
void take_snapshot(Station& st);
// The text exports of the picture under the cursor (F12, Shift-F12), told in
// the header; nothing while the read-out is off.
void take_spectrum_export(Station& st);
void take_log_export(Station& st);
void replay_snapshot(Station& st);
