#include "beacon/morse_keyer.h"

#include "app/station.h"
// (filled in by the beacon work)
std::string build_morse_table() { return ""; }
void init_keyer(Station&) {}
void keyer_tick(Station&) {}
void program_tone(Station&) {}
void probe_port(Station&) {}
void rts_on(Station&) {}
void rts_off(Station&) {}
