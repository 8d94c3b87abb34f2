// The waterfall images on a timer (--grab), bound to the Station's records:
// the screen's waterfall part, the grid's labels, the level key and the span of
// time the picture holds go to files/waterfall_grab, and the newest image to the
// network.
#pragma once

#include <cstdint>

struct Column;
struct Station;

// Sets up the timer and the column times from --grab (nothing without it).
void init_grab(Station& st);
// After the column is painted: notes its time and writes an image when one is due.
void grab_column(Station& st, const Column& column);
// [ms since 1970 UTC] the column's time, as the bearing log dates it.
int64_t column_utc_ms(const Station& st, const Column& column);
