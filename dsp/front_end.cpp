#include "dsp/front_end.h"

#include "app/station.h"
// (filled in by the signal-processing work)
void init_front_end(Station&) {}
void run_front_end(Station&) {}
