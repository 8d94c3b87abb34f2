// The spectrum of the column under the cursor (F12) and the history of the
// cursor's frequency row (Shift-F12) as text files.
#pragma once

struct Station;

void export_spectrum(Station& st);
void export_log(Station& st);
