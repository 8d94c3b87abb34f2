// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/station.h"

void fatal_stop(Station& st, const std::string& line, int status) {
    // The transmitter must not stay keyed whatever ends the run.
    rts_off(st);
    st.platform.text_mode();
    st.platform.console_line(line);
    throw ProgramEnd{status};
}

void startup_stop(Station& st, const std::string& line, int status) {
    st.platform.console_line(line);
    throw ProgramEnd{status};
}
