// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/morse_keyer.h"

#include <cmath>

#include "base/format.h"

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

void init_keyer(MorseKeyer& keyer, Options& options, Platform& platform) {
    keyer.morse_table = build_morse_table();
    if (options.tone_on == 1) program_tone(keyer, options, platform);
    if (options.keyer_port != 0) probe_port(options, platform);
    rts_off(options, platform);
}

namespace {

// Port 0x61 bit 1 stand-in: the speaker follows timer channel 2 while it is set.
void set_speaker(MorseKeyer& k, Platform& platform, bool on) {
    k.speaker_on = on ? 1 : 0;
    platform.speaker(on);
}

void write_key_outputs(MorseKeyer& k, const Options& o, Platform& platform) {
    bool down = k.key_down == 1;
    if (o.tone_on != 0) set_speaker(k, platform, down);
    if (down)
        rts_on(o, platform);
    else
        rts_off(o, platform);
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

void keyer_tick(MorseKeyer& k, const Options& o, Platform& platform) {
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
        write_key_outputs(k, o, platform);
    }
    --k.countdown;
}

void cut_beacon(MorseKeyer& keyer) {
    keyer.tx_text = "";
    keyer.element_index = 9;
    keyer.countdown = 0;
}

void program_tone(MorseKeyer& keyer, Options& options, Platform& platform) {
    // The gate of timer channel 2 is pulsed low and high on the PC so that the
    // counter restarts; the platform's tone generator needs no such step.
    float& freq = options.tone_freq;
    if (freq < 19) freq = 19;  // keeps the divisor within the timer's 16 bits
    // One statement each, worked in extended precision and rounded when stored.
    int32_t divisor = static_cast<int32_t>(std::nearbyint(static_cast<long double>(kTimerClock) / freq));
    keyer.actual_tone = static_cast<float>(static_cast<long double>(kTimerClock) / divisor);
    platform.tone_divisor(divisor);
}

void probe_port(Options& options, Platform& platform) {
    // The platform's check also leaves DTR and RTS off on a port that answers.
    if (platform.serial_present(options.keyer_port)) return;
    options.keyer_port = 0;
    platform.console_line("tx com port not available, tone only");
}

void rts_on(const Options& options, Platform& platform) {
    if (options.keyer_port != 0) platform.serial_rts(options.keyer_port, true);
}

void rts_off(const Options& options, Platform& platform) {
    if (options.keyer_port != 0) platform.serial_rts(options.keyer_port, false);
}
