#include "capture/file_capture.h"

#include "app/station.h"
// (filled in by the capture work)
void start_recorder(Station&) {}
bool file_pass(Station&) { return false; }
