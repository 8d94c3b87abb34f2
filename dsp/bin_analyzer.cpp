#include "dsp/bin_analyzer.h"

#include "app/station.h"
// (filled in by the signal-processing work)
void init_analyzer(Station&) {}
void analyse_block(Station&) {}
void set_null_vector(Station&) {}
