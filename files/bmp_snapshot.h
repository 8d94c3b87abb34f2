// The screen as an uncompressed 24-bit BMP, and its replay.
#pragma once

#include <string>

struct Station;

void save_snapshot(Station& st);
void load_snapshot(Station& st);
// "cs" + hhmmss + ".bmp" for the current time of day.
std::string snapshot_name(Station& st);
