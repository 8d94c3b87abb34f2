// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration record built from the command line, also holding the initial
// values of the switches that keys change. Field order follows the command-line
// table; parse_options sets them in that order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    int32_t sample_rate_int = 5513;            // [frames/s] asked of the card and the recorder
    double sample_rate = 5538.287109375;       // [Hz] analysis rate in double arithmetic
    float sample_rate_single = 5538.287109375f;  // [Hz] the same as a float
    int16_t fft_log2 = 10;                     // 3..13; N = 2^fft_log2
    int16_t average_count = 1;                 // analysis blocks per column (keys < >)
    int16_t average_mode = 0;                  // 0 av, 1 pk, 2 wa, 3 qa (key a)
    int16_t level_mode = 3;                    // 0..3 (key d)
    float db_min = -65;                        // [dB] lower end of the level-mode-1 window
    float db_max = -5;                         // [dB] upper end
    float amp_max = 1;                         // full-scale amplitude of the linear modes
    float base_freq = 135500;                  // [Hz] added to every displayed frequency
    int16_t decimation = 1;                    // front-end decimation factor
    double mix_freq = 0;                       // [Hz] front-end mixer (replaced from centre_freq)
    double centre_freq = 0;                    // [Hz]
    int16_t front_end_on = 0;
    int16_t fir_length = 12;                   // twice DECFIL=; M = fir_length \ 2 stages
    float freq_low = 0;                        // [Hz] lowest displayed audio frequency
    float freq_high = 5538.287109375f / 2;     // [Hz] highest displayed audio frequency
    float freq_low_q = 0;                      // [Hz] reference band of the weighted modes
    float freq_high_q = 5538.287109375f / 2;   // [Hz]
    int16_t readout_on = 1;                    // key c
    float time_mark_interval = 10;             // [s] between waterfall time marks
    int16_t utc_offset_hours = 0;              // [h] PC clock ahead of shown time (24 added when negative)
    float ahe_ratio = 1;
    float phase_const = 75;                    // [deg]
    float phase_lin = -20;                     // [deg/kHz]
    float phase_quad = 15;                     // [deg/kHz^2]
    float rotation = 1;
    int16_t null_on = 0;                       // key n
    float null_dir = 160;                      // [deg] key N replaces it
    float null_ahe = 1;
    float null_power = 0.5f;
    int16_t blanker_on = 0;                    // key b
    int16_t blanker_level = 10;
    int16_t blanker_threshold = 32767;         // samples of larger magnitude become 0
    int16_t rxcal_on = 1;
    std::string rxcal_path = "..\\fft\\rxcal486.txt";
    float rxcal_db_offset = -32.5f;
    float rxcal_db_sign = 1;
    float rxcal_phase_offset = 270;
    float rxcal_phase_sign = 1;
    int16_t rxcal_db = 1;
    int16_t antenna_model_on = 1;
    float ant_freq_h = 137200;                 // [Hz]
    float ant_q_h = 137200.0f / 1200.0f;
    float ant_freq_e = 137200;                 // [Hz]
    float ant_q_e = 0;
    int16_t keyer_on = 1;                      // replay mode clears it
    int16_t dot_blocks = 1;                    // analysis blocks per Morse dot (keys < > in text entry)
    float tone_freq = 2277.123f;               // [Hz] keying tone (key |)
    int16_t tone_on = 1;
    int32_t keyer_port = 0;                    // 0x3F8, 0x2F8 or 0 = no serial keying
    int16_t dash_dots = 3;
    std::string save_dir = "";
    std::string snapshot_prefix = "cs";
    std::string log_prefix = "ct";
    std::string spectrum_prefix = "cf";
    std::string replay_file = "";              // LOADBMP= remainder, in the case the user typed
    int16_t replay_mode = 0;
    int16_t live_mode = 1;
    int32_t screen_width = 1024;
    int16_t pixel_layout = 0;
    int16_t sb_mixer = 0;                      // SBMIX= value + 1; 0 = mixer untouched
    int16_t sb_base = 544;
    int16_t sb_dma = 1;
    int16_t source = 0;                        // 0 sound card, 1 file, 2 file + recorder started
    std::string audio_file = "audio.dat";
    int16_t overlap = 2;                       // analysis blocks per FFT length
    int16_t follow_writer = 1;                 // 1 every hop in order, 0 newest block
    int16_t strips = 1;
    float colour_gain = 2;
    int16_t white_on = 0;
};

// Position (from 1) of the first key in the upper-cased line that starts a
// word: "DBMIN=" holds no "IN=", "NULLAHE=" no "AHE="; a digit before it is a
// value's end ("SR=5513LM=12"). 0 = absent.
long key_position(const std::string& upper_line, const char* key);
// Every key parse_options reads, "SR=" ... "WHITE" (a switch has no "=").
const std::vector<std::string>& option_keys();

// Fills options from the command-line tail (the arguments joined by single blanks).
void parse_options(const std::string& tail, Options& options);

// The values the station cannot run with, as one line for the operator; "" when
// the options are usable. Bounds overlap to 1..N in place.
std::string check_options(Options& options);

// The --help text: every key with its default.
std::string options_help();
