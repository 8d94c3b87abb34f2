// Per-bin corrections of the two channel spectra: phase model, receiver
// calibration file, antenna resonance model and front-end droop.
#pragma once

#include <string>
#include <vector>

struct Options;
struct Station;

struct BinCorrection {
    std::vector<float> e_gain;     // [bins_shown] real factor of the E spectrum
    std::vector<float> h_gain_re;  // [bins_shown] complex factor of the H spectrum
    std::vector<float> h_gain_im;  // [bins_shown]
};

struct CalLine {
    float freq = 0;  // [Hz] audio frequency (displayed minus base_freq)
    float e_level = 0;
    float e_phase = 0;  // [deg]
    float h_level = 0;
    float h_phase = 0;  // [deg]
};

// The fixed model of H against E at audio frequency f [Hz]: the phase [rad].
float phase_model(const Options& options, float pi, float f);
// The antenna resonance model at audio frequency f [Hz]: applied to the channel
// amplitude factors and the phase [rad] in place (when antenna_model_on).
void antenna_model(const Options& options, float f, float& a_e, float& a_h, float& phase);

// Builds BinCorrection once at start-up (live operation).
void build_corrections(Station& st);

// The path the calibration file is opened at.
std::string rxcal_file_path(const Station& st);
