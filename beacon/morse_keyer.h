// SPDX-License-Identifier: GPL-3.0-or-later
// The Morse beacon: the code table, one keyer step per analysed block, RTS keying
// of the serial port and the side tone.
//
// The keyer has no clock: every state lasts a whole number of ticks, and the run
// loops tick it once per analysed block. Settings live in Options: dot_blocks
// (ticks per dot), dash_dots (dots per dash), tone_freq, tone_on, keyer_port.
#pragma once

#include <cstdint>
#include <string>

#include "base/options.h"
#include "platform/platform.h"

struct MorseKeyer {
    std::string morse_table;   // 299 characters: entries of blank, character, code; built by init_keyer
    std::string tx_text;       // characters waiting to be sent (front is next); handle_key appends
    int16_t table_pos = 0;     // 1-based position in morse_table of the character being sent
    int16_t element_index = 0; // elements looked at; 9 = idle (handle_key sets 9 on Escape)
    int16_t countdown = 0;     // [ticks] left in the present state (handle_key sets 0 on Escape)
    int16_t key_down = 0;      // the key is down
    float actual_tone = 0;     // [Hz] the tone generator's last programmed frequency; 0 = never
    int16_t speaker_on = 0;    // port 0x61 bit 1 stand-in as last written
};

// The timer's input clock: the tone is kTimerClock / divisor Hz.
inline constexpr float kTimerClock = 1193215.0f;  // [Hz]

std::string build_morse_table();
// Start-up (live modes only): table, tone, serial-port check, transmitter off.
void init_keyer(MorseKeyer& keyer, Options& options, Platform& platform);
// One step of the keyer; called once after every analysed block when keyer_on is 1.
void keyer_tick(MorseKeyer& keyer, const Options& options, Platform& platform);
// Drops the text waiting to be sent and cuts the character being sent.
void cut_beacon(MorseKeyer& keyer);
// Programs the tone generator from tone_freq (raised to 19 Hz at least) and sets actual_tone.
void program_tone(MorseKeyer& keyer, Options& options, Platform& platform);
// Checks that a serial port answers at keyer_port; without one (keyer_port
// becomes 0) the beacon keys the tone only.
void probe_port(Options& options, Platform& platform);
// The transmitter keyed and released through RTS of the keyer's port (none: nothing).
void rts_on(const Options& options, Platform& platform);
void rts_off(const Options& options, Platform& platform);
