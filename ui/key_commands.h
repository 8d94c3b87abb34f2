// The operator's keyboard: command keys, Morse text entry, and the status and
// TX fields of the header.
#pragma once

#include <cstdint>
#include <string>

struct Station;

struct KeyCommands {
    int16_t text_entry = 0;    // 1 while a beacon text is typed
    int16_t entry_column = 0;  // text column of the next echo on the second header row
    int16_t tx_redraw = 0;     // TX field to be rebuilt at the end of handle_key
};

// Acts on st.run.last_key (may turn "q" into Escape, or Escape into "" in text entry).
void handle_key(Station& st);
// The 30-character fields, as drawn.
std::string status_field(const Station& st);
std::string tx_field(const Station& st);
// One line at the start of the first header row (messages of saves and exports).
void header_message(Station& st, const std::string& text);
