#include "tools/wavepump/sim_station.h"
// (filled in by the simulated-station work)
SimStation::SimStation(int rate, uint32_t seed) : rate_(rate), seed_(seed) {}
void SimStation::generate(int16_t* interleaved, int frames) {
    for (int i = 0; i < 2 * frames; ++i) interleaved[i] = 0;
    frame_ += frames;
}
