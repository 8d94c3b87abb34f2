#include "dsp/rx_calibration.h"

#include "app/station.h"
// (filled in by the signal-processing work)
void build_corrections(Station&) {}
std::string rxcal_file_path(const Station& st) { return st.options.rxcal_path; }
float phase_model(const Options&, float, float) { return 0; }
void antenna_model(const Options&, float, float&, float&, float&) {}
