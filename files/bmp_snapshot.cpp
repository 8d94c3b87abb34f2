#include "files/bmp_snapshot.h"

#include "app/format.h"
#include "app/station.h"
// (filled in by the files work)
void save_snapshot(Station&) {}
void load_snapshot(Station&) {}
std::string snapshot_name(Station& st) { return "cs.bmp"; (void)st; }
