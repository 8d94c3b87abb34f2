// The live waterfall page (--http), bound to the Station's records: the page's
// settings once, then every painted column with the analysis values of each of
// its bins, and the bearing-log lines of the column, handed to the browsers'
// feed. Never waits for a browser.
#pragma once

struct Column;
struct Station;

// The page's settings (station, band, bin width, screen width), sent to every browser first.
void announce_web(Station& st);
// After the column is painted and its signals found.
void web_column(Station& st, const Column& column);
