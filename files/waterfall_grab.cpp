// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/waterfall_grab.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>

#include "files/grab_module.h"
#include "platform/files.h"
#include "platform/module.h"

namespace {

std::tm utc_tm(int64_t ms) {
    const std::time_t s = static_cast<std::time_t>((ms >= 0 ? ms : ms - 999) / 1000);
    std::tm t{};
    gmtime_r(&s, &t);
    return t;
}

std::string strftime_text(const char* fmt, const std::tm& t) {
    char buf[512];
    const size_t n = std::strftime(buf, sizeof buf, fmt, &t);
    return std::string(buf, n);
}

std::string span_text(int64_t first_ms, int64_t last_ms) {
    const std::tm a = utc_tm(first_ms), b = utc_tm(last_ms);
    std::string s = strftime_text("%Y-%m-%d %H:%M:%S", a) + " - ";
    s += strftime_text(a.tm_yday == b.tm_yday && a.tm_year == b.tm_year ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", b);
    return s + " UTC";
}

// The PNG writer is a module (cairo and the fonts' libraries): a station without
// --grab never loads it.
const GrabModule* grab_module(std::string& why) {
    return module_table<GrabModule>("moravine-grab.so", MORAVINE_GRAB_MODULE_ENTRY, MORAVINE_VERSION, why);
}

// The file-name part of a pattern as a regular expression: conversions of
// digits as digits, any other conversion as some characters, the rest literally.
std::string pattern_regex(const std::string& name_pattern) {
    std::string re;
    for (size_t i = 0; i < name_pattern.size(); ++i) {
        const char c = name_pattern[i];
        if (c == '%' && i + 1 < name_pattern.size()) {
            const char k = name_pattern[++i];
            switch (k) {
                case 'Y': re += "[0-9]{4}"; break;
                case 'm': case 'd': case 'H': case 'M': case 'S': case 'y': case 'C': case 'U': case 'W': case 'V':
                case 'I': case 'g':
                    re += "[0-9]{2}";
                    break;
                case 'j': re += "[0-9]{3}"; break;
                case 'u': case 'w': re += "[0-9]"; break;
                case 's': case 'G': re += "[0-9]+"; break;
                case 'e': re += "[ 0-9][0-9]"; break;
                case '%': re += "%"; break;
                default: re += ".+?"; break;
            }
            continue;
        }
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
        re += c;
    }
    return re;
}

}  // namespace

double label_step_hz(double bin_hz, int min_px) {
    // The spacings the grid ticks mark, then multiples of 500 Hz in a 1-5-10 rhythm.
    static const double grid[] = {0.1, 1, 10, 100, 500};
    const double least = bin_hz * min_px;
    for (double step : grid)
        if (step >= least) return step;
    double step = 500;
    for (int i = 0; step < least && i < 40; ++i) step *= (i % 2 == 0) ? 2.0 : 5.0;
    return step;
}

std::vector<GrabLabel> frequency_labels(double f0_hz, double bin_hz, int rows, int y_bottom, double step_hz) {
    std::vector<GrabLabel> out;
    if (!(bin_hz > 0) || !(step_hz > 0)) return out;
    const int decimals = step_hz >= 1 ? 0 : 1;
    // Row 0 as the grid: it never holds a tick.
    for (int r = 1; r < rows; ++r) {
        // The row's bin holds [f - bin/2, f + bin/2): a multiple of the step there labels it.
        const double f = f0_hz + r * bin_hz;
        const double k = std::ceil((f - bin_hz / 2) / step_hz - 1e-9);
        if (k * step_hz >= f + bin_hz / 2 - 1e-9) continue;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, k * step_hz);
        out.push_back({y_bottom - r, buf});
    }
    return out;
}

bool load_grab_writer(std::string& why) { return grab_module(why) != nullptr; }

std::string grab_png(const GrabPicture& p) {
    std::string why;
    const GrabModule* m = grab_module(why);
    if (!m) return "";
    return m->draw(p, p.station + "   " + span_text(p.first_ms, p.last_ms));
}

std::string grab_file_name(const std::string& pattern, int64_t time_ms) {
    if (pattern.empty()) return "";
    return strftime_text(pattern.c_str(), utc_tm(time_ms));
}

bool grab_due(GrabWriter& w, int64_t time_ms) {
    if (w.settings.pattern.empty()) return false;
    const int64_t every = std::max<int64_t>(1, std::llround(w.settings.every_s * 1000.0));
    // A clock set back (or far forward) starts the timer afresh instead of
    // holding the images back or catching up on them.
    if (w.next_ms < 0 || time_ms < w.next_ms - every || time_ms - w.next_ms > 100 * every) w.next_ms = time_ms;
    if (time_ms < w.next_ms) return false;
    while (w.next_ms <= time_ms) w.next_ms += every;
    return true;
}

bool matches_grab_pattern(const std::string& pattern, const std::string& name) {
    const std::string last = std::filesystem::path(pattern).filename().string();
    try {
        return std::regex_match(name, std::regex(pattern_regex(last)));
    } catch (const std::regex_error&) {
        return false;
    }
}

bool write_grab(const GrabWriter& w, const std::string& path, const std::string& png, std::string& why) {
    if (write_file_whole(path, png, why) != 0) return false;
    if (w.settings.keep <= 0) return true;

    // The oldest files of the pattern beyond the newest `keep` go; nothing else
    // in the directory is touched.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    struct Found {
        fs::file_time_type time;
        fs::path path;
    };
    std::vector<Found> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (!matches_grab_pattern(w.settings.pattern, it->path().filename().string())) continue;
        found.push_back({it->last_write_time(ec), it->path()});
    }
    if (found.size() <= static_cast<size_t>(w.settings.keep)) return true;
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    const fs::path written = fs::path(path).filename();
    size_t excess = found.size() - static_cast<size_t>(w.settings.keep);
    for (size_t i = 0; i < found.size() && excess > 0; ++i) {
        if (found[i].path.filename() == written) continue;  // the newest stays whatever its time
        fs::remove(found[i].path, ec);
        --excess;
    }
    return true;
}
