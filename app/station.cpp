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

void handle_key(Station& st) {
    switch (key_command(st)) {
        case KeyRequest::none: break;
        case KeyRequest::save_snapshot: take_snapshot(st); break;
        case KeyRequest::export_spectrum: export_spectrum(st); break;
        case KeyRequest::export_log: export_log(st); break;
    }
}

void take_snapshot(Station& st) {
    const std::string line =
        save_snapshot(st.screen, st.geometry.screen_height, snapshot_name(st.options, st.platform));
    if (!line.empty()) header_message(st, line);
}

void replay_snapshot(Station& st) {
    if (const std::string line = load_snapshot(st.screen, st.options, st.geometry); !line.empty())
        header_message(st, line);
}
