// SPDX-License-Identifier: GPL-3.0-or-later
// The fix tool's files of lines (--out, --record) and its files replaced whole
// (--geojson, --png), as a full disk, a FIFO or a path that is not a plain
// file leave them: a line is in the file whole or not at all, a FIFO without
// a reader is refused instead of waited for, and a map is never written
// through a symbolic link or into a FIFO.
#pragma once

#include <sys/types.h>

#include <string>

struct LineOutput {
    std::string path;
    int fd = -1;
    bool regular = false;  // a plain file, which a torn line can be cut out of
    off_t whole = 0;       // [bytes] the file up to its last whole line (plain files)
    bool lost = false;     // a line could not be written; nothing more is written
    std::string told;      // the one line told about it
};

// Opens path for lines: written anew, or appended to (a torn last line left by
// an earlier run is cut back first, and told in note). The header goes into a
// new or empty file. "" or one line naming the file and the reason.
std::string open_line_output(LineOutput& o, const std::string& path, bool append, const std::string& header,
                             std::string& note);
// Writes line and its line end whole; false when it was lost. A write that
// fails part way is cut back to the last whole line, and o.told says so once.
bool write_output_line(LineOutput& o, const std::string& line);
void close_line_output(LineOutput& o);

// "" when path can take a map replaced whole (absent, or a plain file);
// otherwise why not.
std::string map_path_problem(const std::string& path);
