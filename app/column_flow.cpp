// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/column_flow.h"

#include <algorithm>
#include <cmath>

#include "app/grab_flow.h"
#include "app/station.h"
#include "app/web_flow.h"
#include "net/bearing_publisher.h"
#include "net/messages.h"

namespace {

AnalysisInput analysis_input(const Station& st) {
    return AnalysisInput{st.options, st.geometry, st.corrections, st.ring, st.sched};
}

}  // namespace

int64_t block_end_frame(const Station& st) {
    if (st.ring.file_source) return st.sched.frames_stored;
    // The card's blocks follow each other a hop apart from frame 0 (every hop in order).
    return st.sched.blocks_completed * (st.sched.hop_len / 2) + st.geometry.fft_size;
}

double column_middle_frame(const Station& st) {
    // The block just analysed ends at block_end_frame; with the zoom front end
    // it spans N decimated samples of `decimation` frames each.
    const double span = static_cast<double>(st.geometry.fft_size) * (st.options.front_end_on == 1 ? st.options.decimation : 1);
    return static_cast<double>(block_end_frame(st)) - span / 2;
}

void analysis_step(Station& st) {
    // Every block passes here in every mode: the watchdog's pings come from the
    // loop that analyses, and stop when it stalls.
    st.platform.service_alive();
    if (st.run.freeze) return;
    if (!analyse_block(st.analyzer, st.fft, st.front_end, analysis_input(st))) return;
    Column column = column_of(st.analyzer, st.geometry);
    // One clock reading serves the column's time and the waterfall's time mark.
    column.clock_time = st.platform.clock_seconds();
    column.clock_day = st.platform.clock_date();
    column.time_utc_ms = st.platform.clock_utc_ms();
    // Frames with a time of their own date the column by its middle frame.
    if (st.sample_clock.on)
        column.time_utc_ms = clock_time_ms(st.sample_clock, block_end_frame(st) - 1, column_middle_frame(st));
    watch_clock(st, wall_ms(column.clock_day, column.clock_time));
    if (std::string removed = retention_pass(st.retention, st.platform.steady_seconds(), column.time_utc_ms / 1000.0);
        !removed.empty())
        st.platform.notice("moravine: " + removed);
    hand_over_column(st, column);
}

void watch_clock(Station& st, int64_t wall) {
    const double steady = st.platform.steady_seconds();
    if (std::string step = clock_step_text(st.clock, wall, steady); !step.empty()) {
        st.platform.warning("moravine: " + step);
        if (!st.args.headless) header_message(st.display, step);
    }
    tell_clock_sync(st, steady);
}

void tell_clock_sync(Station& st, double steady) {
    bool warning = false;
    if (!clock_sync_due(st.clock, steady)) return;
    if (std::string sync = clock_sync_change(st.clock, st.platform.clock_sync(), steady, warning); !sync.empty()) {
        if (warning) {
            st.platform.warning("moravine: " + sync);
        } else {
            st.platform.notice("moravine: " + sync);
        }
    }
}

void hand_over_column(Station& st, const Column& column) {
    // Nobody sees a headless station's screen: it is painted only for the images
    // and the web page that show it elsewhere.
    if (!st.args.headless || !st.args.grab_pattern.empty() || st.web_feed) paint_column(st.display, column);

    bool wanted = false;
    for (const auto& out : st.outputs) wanted = wanted || out->wants_bearings();
    st.bearings.clear();
    if (wanted) {
        find_signals(st.finder, column, st.options, st.geometry, st.bearings);
        for (BearingRecord& b : st.bearings) b.station = st.args.station;
    }
    for (const auto& out : st.outputs) {
        const OutputNotice notice = out->take_column(column, st.bearings);
        if (notice.line.empty()) continue;
        const std::string line = "moravine: " + notice.line;
        if (notice.weight == OutputNotice::Weight::warning) st.platform.warning(line);
        else if (notice.weight == OutputNotice::Weight::notice) st.platform.notice(line);
        else st.platform.diagnostic(line);
        if (notice.on_screen && !st.args.headless) header_message(st.display, notice.line);
    }
}

StationInfo station_info(const Station& st) {
    StationInfo info;
    info.station = st.args.station;
    info.lat = st.args.lat;
    info.lon = st.args.lon;
    info.bin_width_hz = st.geometry.bin_width;
    // The band the bearings come from.
    info.freq_low_hz = bin_frequency(st.options, st.geometry, st.geometry.log_low);
    info.freq_high_hz = bin_frequency(st.options, st.geometry, st.geometry.log_high);
    return info;
}

namespace {

HealthReadings health_readings(Station& st) {
    HealthReadings r;
    r.steady_s = st.platform.steady_seconds();
    st.platform.clock_seconds();
    r.time_utc_ms = st.platform.clock_utc_ms();
    const Geometry& g = st.geometry;
    r.noise_floor_db = median_floor_db(st.finder.floor, g.log_low - g.analysis_low, g.log_high - g.analysis_low);
    r.noise_floor_known = std::isfinite(r.noise_floor_db);
    r.logging = st.log.on;
    r.log_held = st.log.held;
    r.log_dropped = st.log.dropped;
    r.clock = st.platform.clock_sync();
    return r;
}

}  // namespace

void open_outputs(Station& st) {
    st.outputs.clear();
    st.publisher = nullptr;
    st.health = nullptr;
    if (st.log.on) st.outputs.push_back(std::make_unique<BearingLogOutput>(st.log));
    if (st.link) {
        auto publisher = std::make_unique<BearingPublisher>(*st.link, station_info(st));
        st.publisher = publisher.get();
        st.outputs.push_back(std::move(publisher));
        auto health = std::make_unique<HealthPublisher>(
            *st.link, st.args.station, [&st] { return st.platform.steady_seconds(); },
            [&st] { return health_readings(st); });
        st.health = health.get();
        st.outputs.push_back(std::move(health));
    }
    // After the publisher, which then carries the newest image too.
    if (!st.args.grab_pattern.empty()) st.outputs.push_back(make_grab_output(st));
    if (st.web_feed) st.outputs.push_back(make_web_output(st));
}

void tick_health(Station& st) {
    if (st.health) st.health->tick();
}

int health_wait_ms(Station& st) {
    if (!st.health) return -1;
    const double left = st.health->due_s() - st.platform.steady_seconds();
    return static_cast<int>(std::clamp(std::ceil(left * 1000), 0.0, 3600e3));
}

bool open_log(Station& st, std::string& error) {
    // The network takes the same signals as the log, with or without --log.
    st.finder.min_snr_db = st.args.log_snr_db;
    st.finder.min_clarity = st.args.log_min_clarity;
    // Every bearing carries the station's name, in the log and on the network.
    st.args.station = station_name(st.args);
    if (st.args.log_path.empty()) return true;
    std::string why;
    // The first file is the one the pattern names now, or at the recording's start.
    st.platform.clock_seconds();
    int64_t first = st.platform.clock_utc_ms();
    if (st.input.on) first = std::llround(frame_utc_ms(input_start(st.input), 0, st.input.rate));
    if (open_bearing_log(st.log, st.args.log_path, first, why)) return true;
    error = "moravine: cannot open the bearing log " + st.args.log_path + ": " + why;
    return false;
}

bool bearings_wanted(const Station& st) { return st.log.on || st.link; }

bool plan_log_band(Station& st, std::string& error) {
    std::string why;
    // Without the log or the network nothing needs more bins than the screen's.
    if (derive_log_band(st.options, st.geometry, st.args.log_band_given ? st.args.log_band : nullptr,
                        bearings_wanted(st), why))
        return true;
    const Options& o = st.options;
    if (!st.args.log_band_given) {
        // FL..FU itself misses the band the transform covers (a zoom beyond FU).
        const Geometry& g = st.geometry;
        error = "moravine: FL..FU (" + fixed_text(o.freq_low + o.base_freq, 1) + ".." +
                fixed_text(o.freq_high + o.base_freq, 1) + " Hz) holds no bin of the analysed band (" +
                fixed_text(bin_frequency(o, g, 1), 1) + ".." + fixed_text(bin_frequency(o, g, g.fft_size / 2 - 1), 1) +
                " Hz): no bearings can be logged";
        return false;
    }
    error = "moravine: --log-band " + fixed_text(st.args.log_band[0], 1) + ":" + fixed_text(st.args.log_band[1], 1) +
            ": " + why + " (FL..FU is " + fixed_text(o.freq_low + o.base_freq, 1) + ".." +
            fixed_text(o.freq_high + o.base_freq, 1) + " Hz)";
    return false;
}

void setup_signal_finder(Station& st) {
    Geometry& g = st.geometry;
    const Options& o = st.options;
    if (o.front_end_on == 1) {
        // Images folded in from outside the band would pass for signals of the
        // band with a mirrored bearing: only bins that hold them 40 dB down.
        const BinRange clean = image_free_bins(st.front_end, g.fft_size, o.decimation, kImageMarginDb);
        limit_log_band(g, clean.lo, clean.hi);
        st.finder.image_suppression_db.resize(static_cast<size_t>(g.analysis_bins));
        for (int32_t r = 0; r < g.analysis_bins; ++r)
            st.finder.image_suppression_db[static_cast<size_t>(r)] =
                static_cast<float>(image_suppression_db(st.front_end, g.fft_size, o.decimation, g.analysis_low + r));
        if (g.log_low > g.log_high && bearings_wanted(st))
            st.platform.diagnostic("moravine: the zoom's stages (DECFIL=) hold no bin's images 40 dB down: "
                                   "no bearings are logged");
    }
    // The bearings' copy of a block leaves a sferic's frames out.
    st.analyzer.blank_impulses = bearings_wanted(st);
    const int32_t bins = std::max(1, g.log_high - g.log_low + 1);
    set_false_alarm(st.finder.floor, kStrayLinesPerColumn / bins);
    // The floor follows about 16 block lengths of signal: more columns when
    // blocks overlap more, fewer when a column averages several.
    const int32_t overlap = o.front_end_on == 1 ? st.front_end.hop_divisor : o.overlap;
    st.finder.floor.floor_columns = std::max(32, 16 * std::max(2, static_cast<int>(overlap)) / std::max<int>(1, o.average_count));
}
