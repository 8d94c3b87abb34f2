// SPDX-License-Identifier: GPL-3.0-or-later
// The station's analysis step and the hand-over of each finished column to its
// consumers. dsp/ computes the column from the records it is given; this is where
// the records of the Station are bound to it and where consumers are added.
#pragma once

#include <cstdint>

#include <string>

struct Column;
struct Station;
struct StationInfo;

// One analysis block of the current samples (nothing while frozen); a finished
// column is stamped with the clock and handed over.
void analysis_step(Station& st);
// [frames] the number of the frame after the block just analysed.
int64_t block_end_frame(const Station& st);
// [frames] the frame number in the middle of the block that finished the column.
double column_middle_frame(const Station& st);
// The wall clock at a column [ms of local time]: a step told (on the screen
// too), the synchronisation told at the first column of the run, as it starts,
// and when it changes (stderr and the journal only: the header stays the
// operator's).
void watch_clock(Station& st, int64_t wall_ms);
// The clock's synchronisation, when it is due for a look (steady [s]).
void tell_clock_sync(Station& st, double steady);
// Every consumer of a finished column, in order: the waterfall painter, then
// each output of the list, with the signals found in the column when one wants them.
void hand_over_column(Station& st, const Column& column);
// Opens the bearing log --log asked for (nothing without one); false with the
// one-line message when it cannot be opened.
bool open_log(Station& st, std::string& error);
// The station's outputs, once the analysis is set up: the bearing log when open,
// the network publisher when main gave a link. A new output is one line here.
void open_outputs(Station& st);
// The station's health message when it is due, from a loop pass that
// finished no column (audio that stopped is told as well).
void tick_health(Station& st);
// [ms] until the next health message is due; -1 without one.
int health_wait_ms(Station& st);
// The station's place and resolution as the network announces them.
StationInfo station_info(const Station& st);

// The band the bearings come from and, with the bearing log or the network,
// the bins analysed for it (before the analyzer is allocated). False with the
// one-line message when --log-band leaves no bin.
bool plan_log_band(Station& st, std::string& error);
// The signal finder's false-alarm rate and time constant, and the zoom's limit
// of the band (after the front end is set up).
void setup_signal_finder(Station& st);
inline constexpr double kImageMarginDb = 40;  // [dB] least suppression of images in a logged bin

