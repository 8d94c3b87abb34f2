// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/morse_keyer.h"

#include <cmath>

#include "base/format.h"
#include "app/station.h"

std::string build_morse_table() {
    // A character is found by the first blank followed by it; its dots and dashes
    // run up to the next blank. The blank's own entry is the second of the two
    // blanks before ":" and has no elements, so a blank sends only a character gap.
    std::string t;
    t += " ..-.-.- --....- ,--..--";
    t += " a.- b-... c-.-. d-.. e. f..-. g--. h.... i.. j.--- k-.-";
    t += " l.-.. m-- n-. o--- p.--. q--.- r.-. s... t- u..- v...-";
    t += " w.-- x-..- y-.-- z--.. ";
    t += '\x84';  // a umlaut in code page 437
    t += ".-.- ";
    t += '\x94';  // o umlaut
    t += "---. ";
    t += '\x81';  // u umlaut
    t += "..--";
    t += " 0----- 1.---- 2..--- 3...-- 4....- 5..... 6-.... 7--...";
    t += " 8---.. 9----. 0----- /-..-. ?..--.. =-...-  :---...";
    t += " +.-.-. #...-.-";
    return t;
}

void init_keyer(Station& st) {
    st.keyer.morse_table = build_morse_table();
    if (st.options.tone_on == 1) program_tone(st);
    if (st.options.keyer_port != 0) probe_port(st);
    rts_off(st);
}

namespace {

// Port 0x61 bit 1 stand-in: the speaker follows timer channel 2 while it is set.
void set_speaker(Station& st, bool on) {
    st.keyer.speaker_on = on ? 1 : 0;
    st.platform.speaker(on);
}

void write_key_outputs(Station& st) {
    bool down = st.keyer.key_down == 1;
    if (st.options.tone_on != 0) set_speaker(st, down);
    if (down)
        rts_on(st);
    else
        rts_off(st);
}

// The next character from the queue, once the previous one has ended.
void take_next_character(MorseKeyer& k) {
    k.element_index = 9;
    if (k.tx_text.empty()) return;
    std::string c = lower_case(k.tx_text.substr(0, 1));
    k.tx_text.erase(0, 1);
    k.table_pos = static_cast<int16_t>(find_text(k.morse_table, " " + c) + 1);
    // Not in the table: dropped, and the keyer stays idle for this tick.
    if (k.table_pos > 1) k.element_index = 0;
}

}  // namespace

void keyer_tick(Station& st) {
    MorseKeyer& k = st.keyer;
    const Options& o = st.options;
    if (k.countdown <= 0) {
        // The present state ends at this tick.
        k.countdown = 0;
        if (k.key_down == 1) {
            k.key_down = 0;
            k.countdown = o.dot_blocks;  // the gap after an element
        } else {
            ++k.element_index;
            if (k.element_index <= 8) {
                std::string e = substring(k.morse_table, k.table_pos + k.element_index, 1);
                if (e == ".") {
                    k.key_down = 1;
                    k.countdown = o.dot_blocks;
                } else if (e == "-") {
                    k.key_down = 1;
                    k.countdown = static_cast<int16_t>(o.dot_blocks * o.dash_dots);
                } else {
                    // The blank of the next entry or the end of the table: the
                    // character is complete and its end gap starts.
                    k.element_index = static_cast<int16_t>(k.element_index + 8);
                    k.key_down = 0;
                    k.countdown = static_cast<int16_t>((o.dash_dots - 1) * o.dot_blocks);
                }
            } else {
                take_next_character(k);
            }
        }
        write_key_outputs(st);
    }
    --k.countdown;
}

void program_tone(Station& st) {
    // The gate of timer channel 2 is pulsed low and high on the PC so that the
    // counter restarts; the platform's tone generator needs no such step.
    float& freq = st.options.tone_freq;
    if (freq < 19) freq = 19;  // keeps the divisor within the timer's 16 bits
    // One statement each, worked in extended precision and rounded when stored.
    int32_t divisor = static_cast<int32_t>(std::nearbyint(static_cast<long double>(kTimerClock) / freq));
    st.keyer.actual_tone = static_cast<float>(static_cast<long double>(kTimerClock) / divisor);
    st.platform.tone_divisor(divisor);
}

void probe_port(Station& st) {
    // The platform's check also leaves DTR and RTS off on a port that answers.
    if (st.platform.serial_present(st.options.keyer_port)) return;
    st.options.keyer_port = 0;
    st.platform.console_line("tx com port not available, tone only");
}

void rts_on(Station& st) {
    if (st.options.keyer_port != 0) st.platform.serial_rts(st.options.keyer_port, true);
}

void rts_off(Station& st) {
    if (st.options.keyer_port != 0) st.platform.serial_rts(st.options.keyer_port, false);
}
