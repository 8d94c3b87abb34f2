// The Morse beacon: the code table, one keyer step per analysed block, RTS keying
// of the serial port and the side tone.
#pragma once

#include <cstdint>
#include <string>

struct Station;

struct MorseKeyer {
    std::string morse_table;   // 299 characters
    std::string tx_text;       // characters waiting to be sent (front is next)
    int16_t table_pos = 0;     // 1-based position of the character being sent
    int16_t element_index = 0; // elements looked at; 9 = idle
    int16_t countdown = 0;     // ticks left in the present state
    int16_t key_down = 0;
    float actual_tone = 0;     // [Hz] the tone generator's last programmed frequency
    int16_t speaker_on = 0;    // port 0x61 bit 1 stand-in as last written
};

std::string build_morse_table();
void init_keyer(Station& st);
void keyer_tick(Station& st);
void program_tone(Station& st);
void probe_port(Station& st);
void rts_on(Station& st);
void rts_off(Station& st);
