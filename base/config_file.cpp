// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Reads a configuration file into numbered setting lines, picks the file when none is named,
// splits long options and writes the settings in force back as text. While reading, the comment is
// cut before the blanks around the line, so blanks in front of a "#" go with it. The line number
// found there stays with its setting, and origins and refusals share one FILE:LINE form. No state
// is kept between calls.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A carriage return counts as a blank, so a file with CRLF line ends gives the same settings as
// one with LF.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A "#" starts a comment at the start of a line or after a blank; inside a
// word (a file name "log#2.csv") it is part of the value.
std::string without_comment(const std::string& line) {
    // Quotes have no meaning here: a "#" after a blank cuts the line even between them.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) return line.substr(0, i);
    return line;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool read_config_lines(const std::string& path, std::vector<ConfigLine>& lines, std::string& error) {
    lines.clear();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // refused before that.
    if (S_ISDIR(st.st_mode)) {
        error = path + ": is a directory, not a configuration file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    // Comment and empty lines are counted too, so the number matches what an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find('\0') != std::string::npos) {
            error = line_error(path, number, "holds a NUL byte; a configuration file is text");
            return false;
        }
        std::string text = trimmed(without_comment(line));
        if (!text.empty()) lines.push_back(ConfigLine{number, text});
    }
    // The end of the file also ends the loop and sets failbit; only badbit tells of a read error.
    if (in.bad()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string default_config_path(const std::string& name) {
    // A relative XDG_CONFIG_HOME counts as unset; an absolute one rules out HOME even when no file
    // is there.
    std::string user;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        user = std::string(xdg) + "/moravine/" + name;
    else if (const char* home = std::getenv("HOME"); home && *home)
        user = std::string(home) + "/.config/moravine/" + name;
    if (!user.empty() && regular_file(user)) return user;
    const std::string system = "/etc/moravine/" + name;
    return regular_file(system) ? system : "";
}

bool split_long_option(const std::string& text, LongOptionLine& out) {
    if (text.size() < 3 || text.compare(0, 2, "--") != 0) return false;
    out = LongOptionLine{};
    size_t end = 2;
    while (end < text.size() && !blank(text[end]) && text[end] != '=') ++end;
    out.name = text.substr(2, end - 2);
    if (end == text.size()) return true;
    // "--log=" has an empty value, while "--log" alone has none.
    out.has_value = true;
    // "--name=value" keeps the value as written; "--name value" drops the blanks between.
    out.value = text[end] == '=' ? text.substr(end + 1) : trimmed(text.substr(end));
    return true;
}

std::string line_origin(const std::string& path, int number) { return path + ":" + std::to_string(number); }

std::string line_error(const std::string& path, int number, const std::string& reason) {
    return line_origin(path, number) + ": " + reason;
}

std::string print_config_text(const std::string& path, const std::vector<SettingOrigin>& settings) {
    std::string text = path.empty() ? "# no configuration file; the settings of the command line\n"
                                    : "# the settings of the command line over " + path + "\n";
    for (const SettingOrigin& s : settings) {
        std::string line = s.setting;
        // At 32 characters or more one blank is still added, since without_comment takes "#" for a
        // comment only after a blank.
        if (line.size() < 32) line.resize(32, ' ');
        else line += ' ';
        text += line + "# " + s.origin + "\n";
    }
    text += "# every other setting at its default (--help)\n";
    return text;
}
