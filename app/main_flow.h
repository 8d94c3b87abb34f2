// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main flow: start-up in its fixed order, the loop of the run
// mode, and the shutdown with the CPU-load line.
#pragma once

#include <string>

struct Station;

// Runs the whole program on the command-line tail; returns the exit status.
int run_station(Station& st, const std::string& tail);

void startup(Station& st);
// The loop of the run mode the options chose; ends the program.
[[noreturn]] void run_mode_loop(Station& st);
[[noreturn]] void sound_card_loop(Station& st);
[[noreturn]] void file_loop(Station& st);
[[noreturn]] void replay_loop(Station& st);
// The end of --input's recordings: a headless run ends (status 1 when one could
// not be read to its end); a window stays.
void recordings_done(Station& st);
[[noreturn]] void shutdown(Station& st, int status = 0);

// The steps of the loops.
// Sound card: returns when the next block is complete, refreshing the read-out
// while it waits; ends the program when the card stays silent.
void wait_block(Station& st);
// One complete block of the file source: analysed (the column handed over when
// one is finished), the next block, one keyer step.
void block_step(Station& st);
// The block step for every block that the frames read so far complete.
void store_blocks(Station& st);
// One pass of the file loop's capture work: open when needed, read one chunk,
// and the block step of every block it completes. False when nothing was read (no capture file yet), so
// the loop may wait.
bool file_pass(Station& st);
// The "cpuload" line for the totals, "" when elapsed_total is 0.
std::string cpuload_line(float idle_total, float elapsed_total);
