#include "display/readout.h"

#include "app/station.h"
// (filled in by the display work)
void mouse_setup(Station&) {}
void poll_mouse(Station&) {}
void update_readout(Station&, bool) {}
void draw_marks(Station&) {}
void remove_marks(Station&) {}
void analyse_box(Station&, int, int) {}
float pixel_frequency(Station&, int, int) { return 0; }
float pixel_level(const Station&, int, int32_t) { return 0; }
int16_t pixel_doa(Rgb) { return -1; }
std::string compose_readout(const Station&) { return std::string(35, ' '); }
