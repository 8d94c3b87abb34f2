#include "files/text_export.h"

#include "app/station.h"
// (filled in by the files work)
void export_spectrum(Station&) {}
void export_log(Station&) {}
