// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/station.h"

#include "files/bmp_snapshot.h"
#include "files/text_export.h"

void fatal_stop(Station& st, const std::string& line, int status) {
    // The transmitter must not stay keyed whatever ends the run.
    rts_off(st.options, st.platform);
    st.platform.text_mode();
    st.platform.console_line(line);
    throw ProgramEnd{status};
}

void startup_stop(Station& st, const std::string& line, int status) {
    st.platform.console_line(line);
    throw ProgramEnd{status};
}

void open_screen(Station& st) {
    const std::string failure = set_mode(st.vesa, st.geometry, st.options, st.adapter, st.platform);
    if (!failure.empty()) startup_stop(st, failure);
}

void load_font(Station& st) {
    const std::string failure = capture_font(st.glyphs, st.platform);
    if (!failure.empty()) startup_stop(st, failure);
}

KeyInputs key_inputs(Station& st) {
    return KeyInputs{st.run.last_key,       st.options,        st.geometry,
                     st.keys,               st.run.freeze,     st.run.redraw_request,
                     st.analyzer.antenna_select, st.keyer.tx_text, st.keyer.morse_table,
                     st.keyer.actual_tone,  st.front_end.hop_divisor, st.display};
}

void handle_key(Station& st) {
    KeyInputs in = key_inputs(st);
    const KeyRequests r = key_command(in);
    if (r.steer_null) set_null_vector(st.analyzer, st.options, st.geometry);
    if (r.cut_beacon) cut_beacon(st.keyer);
    if (r.program_tone) program_tone(st.keyer, st.options, st.platform);
    if (r.save_snapshot) take_snapshot(st);
    if (r.export_spectrum) export_spectrum(st.display);
    if (r.export_log) export_log(st.display);
    if (r.draw_fields) draw_key_fields(in);
}

void take_snapshot(Station& st) {
    const std::string line =
        save_snapshot(st.screen, st.geometry.screen_height, snapshot_name(st.options, st.platform));
    if (!line.empty()) header_message(st.display, line);
}

void replay_snapshot(Station& st) {
    if (const std::string line = load_snapshot(st.screen, st.options, st.geometry); !line.empty())
        header_message(st.display, line);
}
