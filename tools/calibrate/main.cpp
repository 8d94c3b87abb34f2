// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-calibrate: the phase model and amplitude ratio that make a station's
// logged bearings of known transmitters true.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/version.h"
#include "tools/calibrate/calibration.h"

namespace {

// Command line front end of the calibration: it sorts the arguments into log paths, known
// transmitters, limits and station options, checks them, reads the logs and prints the fit.
// Arguments are gathered in one pass and interpreted afterwards, so their order on the command
// line hardly matters. The log lines are pooled in memory and passed to calibrate together with
// the options the log was made with. Results go to standard output, ending with the options to
// use; a refusal goes to standard error and ends the program with status 2.
const char* kHelp =
    "usage: moravine-calibrate LOG... --known FREQ:BEARING [--known ...] [options] [KEY=value ...]\n"
    "\n"
    "Works out the phase model (PH= from one transmitter; PHG=, PHQ= as well from two or three\n"
    "frequencies) and the amplitude ratio AHE= that make the bearing log's bearings of known\n"
    "transmitters true, and prints the options to give moravine with the residual per transmitter\n"
    "before and after. The KEY=value items are the options the log was made with (PH=, PHG=, PHQ=,\n"
    "AHE=, ROT=, FB=, COL=; their defaults otherwise).\n"
    "\n"
    "  --known FREQ:BEARING   a transmitter on FREQ [Hz, as logged] at BEARING [deg from true north]\n"
    "  --known FREQ:LAT:LON   a transmitter at a place (needs --lat and --lon)\n"
    "  --lat DEG, --lon DEG   the station's place, WGS84 decimal degrees, north and east positive\n"
    "  --width HZ             log lines within HZ of a known frequency are its own (2)\n"
    "  --min-snr DB           only lines at least DB above the floor (20): noise makes the clarity less\n"
    "  --version              the version and licence\n"
    "  --help                 this text\n";

bool number(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(out);
}

// The station's keys without a value (UNCAL, ...), given with the options of the log.
bool is_switch(const std::string& a) {
    std::string upper = a;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The whole word must match, in upper or lower case. A log file named just "white" is
    // therefore taken as a switch, while "./white" is a path.
    for (const char* s : {"UNCAL", "UNCAA", "NOTONE", "COM1", "COM2", "WHITE"})
        if (upper == s) return true;
    return false;
}

// Returns the exit status so that main can report and leave in one statement.
int refuse(const std::string& line) {
    std::fprintf(stderr, "moravine-calibrate: %s\n", line.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> logs, known_texts;
    std::string tail;
    std::optional<double> lat, lon;
    double width = 2, min_snr = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so a negative number
        // works: "--lon -3.5" reads -3.5 and not an unknown option. It returns false when nothing
        // follows.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        double d = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(version_text("moravine-calibrate").c_str(), stdout);
            return 0;
        } else if (a == "--known") {
            if (!value(v)) return refuse("--known needs FREQ:BEARING or FREQ:LAT:LON");
            known_texts.push_back(v);
        } else if (a == "--lat" || a == "--lon" || a == "--width" || a == "--min-snr") {
            if (!value(v) || !number(v, d)) return refuse(a + " needs a number");
            if (a == "--lat") {
                if (std::fabs(d) > 90) return refuse("--lat \"" + v + "\" is not degrees from -90 to 90");
                lat = d;
            } else if (a == "--lon") {
                if (std::fabs(d) > 180) return refuse("--lon \"" + v + "\" is not degrees from -180 to 180");
                lon = d;
            } else if (a == "--width") {
                if (!(d > 0)) return refuse("--width must be above 0 Hz");
                width = d;
            } else {
                min_snr = d;
            }
        } else if (a.rfind("--", 0) == 0) {
            return refuse("unknown option " + a + " (moravine-calibrate --help lists them)");
        } else if (a.find('=') != std::string::npos || is_switch(a)) {
            // Items are joined with single blanks in the order given, for example "PH=90 ROT=-1",
            // to be parsed as one text after the loop.
            tail += (tail.empty() ? "" : " ") + a;
        } else {
            logs.push_back(a);
        }
    }
    if (logs.empty()) return refuse("no bearing log given (moravine-calibrate --help)");
    // calibrate relies on this: it reads the constant term of the fit, which exists only with at
    // least one known frequency.
    if (known_texts.empty()) return refuse("no --known transmitter given");
    if (lat.has_value() != lon.has_value()) return refuse("the station's place needs both --lat and --lon");
    std::optional<std::pair<double, double>> at;
    // The check above leaves both coordinates set or neither, so testing lat is enough. Without
    // them at stays empty, and parse_known refuses the FREQ:LAT:LON form but still accepts a
    // bearing.
    if (lat) at = std::make_pair(*lat, *lon);
    std::vector<KnownTransmitter> known;
    for (const std::string& k : known_texts) {
        KnownTransmitter t;
        // Parsed here and not in the argument loop, because --lat and --lon may come after the
        // --known that needs them.
        if (std::string why = parse_known(k, at, t); !why.empty()) return refuse("--known " + why);
        known.push_back(t);
    }
    Options used;
    parse_options(tail, used);
    // These must be the settings in force when the log was written, since the calibration is
    // worked out as a change to them. Wrong values here shift the printed result.
    if (std::string bad = check_options(used); !bad.empty()) return refuse(bad);

    std::vector<std::string> lines;
    for (const std::string& path : logs) {
        std::ifstream in(path);
        if (!in) return refuse(path + ": " + std::strerror(errno));
        // Lines of all logs go into one list without a mark of their file, so the logs should
        // share the same station options. Header lines need no handling here, as calibrate passes
        // over lines that do not parse.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    Calibration c;
    if (std::string why = calibrate(lines, known, used, width, min_snr, c); !why.empty()) return refuse(why);

    for (const TransmitterFit& t : c.transmitters)
        std::printf("%.2f Hz at %.1f deg: %zu lines; before: bearing %+.2f deg off (spread %.2f), clarity %.3f; "
                    "after: %+.2f deg, clarity %.3f\n",
                    t.known.freq_hz, t.known.bearing_deg, t.lines, t.error_deg, t.spread_deg, t.clarity,
                    t.error_after_deg, t.clarity_after);
    // Unmeasured means that no transmitter gave an estimate of k. With COL=1 the gain is 2, so the
    // clarity reaches 1 just at equal amplitudes and is not clipped around them.
    if (!c.ahe_measured)
        std::printf("AHE= kept: the clarity is saturated (log with COL=1 to measure it)\n");
    else if (c.ahe_other)
        std::printf("AHE=%.3f reads the same clarity (loops stronger than the E antenna); a log with AHE=%.3f "
                    "tells: the right one reads a clarity of 1\n",
                    static_cast<double>(*c.ahe_other), static_cast<double>(c.ahe_ratio));
    std::printf("%s\n", calibration_options(c).c_str());
    return 0;
}
