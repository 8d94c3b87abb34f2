#include "ui/key_commands.h"

#include "app/station.h"
// (filled in by the operator-commands work)
void handle_key(Station& st) {
    if (st.run.last_key == "q") st.run.last_key = std::string(1, kEscape);
}
std::string status_field(const Station&) { return std::string(30, ' '); }
std::string tx_field(const Station&) { return std::string(30, ' '); }
void header_message(Station& st, const std::string& text) { draw_text_white(st, text, 0, 0); }
