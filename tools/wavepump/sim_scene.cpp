// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/wavepump/sim_scene.h"

#include "base/geodesy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
// Inclusive limit of 1,048,576 bytes, tested against the size fstat reports before anything is
// read or allocated.
constexpr size_t kMaxSceneBytes = 1 << 20;
constexpr size_t kMaxTransmitters = 1000;

// nlohmann's DOM keeps no places, so a second pass through its SAX interface
// notes the line of every value, by path ("transmitters[1].freq_hz").
class LineOfValues {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // Both arguments are kept as references. The counter has to be the very one the iterators
    // advance, since line_now() reads it afresh at each callback, and both must outlive this
    // object.
    LineOfValues(const std::string& text, const size_t& consumed) : text_(text), consumed_(consumed) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_unsigned(number_unsigned_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool string(string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool start_object(size_t) { return open(false); }
    bool start_array(size_t) { return open(true); }
    bool key(string_t& k) {
        // The key stays in its level until the next one replaces it, so it names the value that
        // follows, including everything nested in it. A key arises only inside an object, so the
        // stack is not empty here.
        stack_.back().key = k;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::map<std::string, int> lines;

private:
    struct Level {
        bool array;
        size_t index = 0;
        std::string key;
    };

    // Joins the open levels from the outermost in. With "transmitters" as the root's key, index 1
    // in the array and "freq_hz" as the inner key, this gives "transmitters[1].freq_hz". The root
    // value itself has the empty path.
    std::string path() const {
        std::string p;
        for (const Level& l : stack_) {
            if (l.array) p += "[" + std::to_string(l.index) + "]";
            else p += (p.empty() ? "" : ".") + l.key;
        }
        return p;
    }
    // The lexer has read the token and at most one character after it.
    int line_now() const {
        // A number ends only when the lexer sees the character after it. For "7000" followed by a
        // newline, that newline is already counted, so stepping back over separators keeps the
        // value on its own line rather than the next.
        size_t end = std::min(consumed_, text_.size());
        while (end > 0 && std::strchr(" \t\r\n,]}", text_[end - 1])) --end;
        return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<long>(end), '\n'));
    }
    bool scalar() {
        // The place is noted before next() moves the index on, or element 0 would be filed as
        // element 1.
        lines.emplace(path(), line_now());
        next();
        return true;
    }
    bool open(bool array) {
        // Noted before the push, so the path is that of the container itself and the line is that
        // of its opening bracket.
        lines.emplace(path(), line_now());
        stack_.push_back(Level{array, 0, {}});
        return true;
    }
    bool close() {
        // The finished container was itself a value of its parent. Once its level is gone, next()
        // therefore advances the parent's index if the parent is an array.
        stack_.pop_back();
        next();
        return true;
    }
    void next() {
        if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
    }

    const std::string& text_;
    const size_t& consumed_;
    std::vector<Level> stack_;
};

// Steps through the text and counts what the parser has taken.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at;
    // A pointer, so that all copies the parser makes of the iterator advance one shared count.
    size_t* consumed;
    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        ++*consumed;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return at == o.at; }
    bool operator!=(const CountingIterator& o) const { return at != o.at; }
};

// Text from the file as it may stand in a one-line message: control characters
// shown as '?', and not endless.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Tested before each append: 60 bytes pass whole, and a 61st turns into "...".
        if (out.size() >= 60) return out + "...";
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return out;
}

// Counts the newlines before the zero-based offset `byte`, so a newline belongs to the line it
// ends. Offsets past the end are clamped to the end of the text.
int line_at(const std::string& text, size_t byte) {
    byte = std::min(byte, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(byte), '\n'));
}

// Reads one scene's fields with the line of each for the messages.
class SceneReader {
public:
    SceneReader(const std::string& file, const std::map<std::string, int>& lines) : file_(file), lines_(lines) {}

    std::string where(const std::string& path) const {
        auto it = lines_.find(path);
        return file_ + ":" + std::to_string(it == lines_.end() ? 1 : it->second) + ": ";
    }
    std::string fault(const std::string& path, const std::string& reason) const {
        return where(path) + path + ": " + reason;
    }
    // A number in [lo, hi]; "" or the reason.
    std::string number(const json& object, const std::string& parent, const char* key, double lo, double hi,
                       const char* unit, double& out) const {
        const std::string path = parent.empty() ? key : parent + "." + key;
        // at() throws when the key is absent, so callers check contains() first, or report the
        // missing field themselves.
        const json& v = object.at(key);
        if (!v.is_number()) return fault(path, std::string("must be a number, not ") + v.type_name());
        out = v.get<double>();
        // Both limits are allowed. `out` is already written at this point, so after a failure it
        // holds the rejected value: a level_db of 3 gives "3 is outside -200 .. 0 dB" and leaves 3
        // in the field.
        if (!std::isfinite(out) || out < lo || out > hi) {
            char t[160];
            std::snprintf(t, sizeof t, "%g is outside %g .. %g%s", out, lo, hi, unit);
            return fault(path, t);
        }
        return "";
    }
    std::string known_keys(const json& object, const std::string& parent,
                           std::initializer_list<const char*> keys) const {
        // Stops at the first unknown key. The json object iterates in key order, not file order,
        // so with several unknown keys the alphabetically first is reported.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }) != keys.end())
                continue;
            std::string list;
            for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
            const std::string path = parent.empty() ? it.key() : parent + "." + it.key();
            // The line is looked up by the raw path, because the map holds the keys unaltered;
            // only the displayed copy goes through printable().
            return where(path) + printable(path) + ": unknown field; known here: " + list;
        }
        return "";
    }

private:
    const std::string& file_;
    const std::map<std::string, int>& lines_;
};

}  // namespace

// Parses twice: first into a DOM for the values, then through LineOfValues for their lines.
// Checking stops at the first problem. A syntax error leaves `scene` untouched, while a later
// error leaves it reset and partly filled, so it is usable only when "" is returned.
std::string parse_scene(const std::string& text, const std::string& file, SimScene& scene) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..."
        std::string what = e.what();
        const size_t column = what.find("column ");
        // Drops the library's prefix up to the ": " after the column number, since the message
        // gets its own FILE:LINE. Without a column, the first ": " is the cut.
        const size_t colon = column == std::string::npos ? what.find(": ") : what.find(": ", column);
        if (colon != std::string::npos) what = what.substr(colon + 2);
        // The library counts bytes from 1 and line_at() from 0, hence the step back; 0 stays 0 to
        // keep the unsigned value from wrapping.
        return file + ":" + std::to_string(line_at(text, e.byte == 0 ? 0 : e.byte - 1)) + ": " + what;
    } catch (const json::exception& e) {
        // A number beyond double range: "... number overflow parsing '1e400'".
        std::string what = e.what();
        const size_t close = what.find("] ");
        if (close != std::string::npos) what = what.substr(close + 2);
        const size_t q1 = what.find('\''), q2 = what.rfind('\'');
        size_t at = 0;
        if (q1 != std::string::npos && q2 > q1) at = text.find(what.substr(q1 + 1, q2 - q1 - 1));
        return file + ":" + std::to_string(line_at(text, at == std::string::npos ? 0 : at)) + ": " + what;
    }
    size_t consumed = 0;
    LineOfValues sax(text, consumed);
    // The text has already parsed without error, so this pass serves only to fill sax.lines. Both
    // iterators point at the one counter that `sax` reads.
    json::sax_parse(CountingIterator{text.data(), &consumed}, CountingIterator{text.data() + text.size(), &consumed},
                    &sax);
    const SceneReader r(file, sax.lines);

    scene = SimScene{};
    scene.file = file;
    if (!doc.is_object())
        return file + ":1: a scene is a JSON object {\"transmitters\": [...]}, not " + doc.type_name();
    // Unknown names are checked before required ones, so a misspelt "frq_hz" is reported as such
    // instead of as a missing freq_hz. "comment" is accepted with any value and not read.
    if (std::string bad = r.known_keys(doc, "", {"base_hz", "noise_db", "transmitters", "comment"}); !bad.empty())
        return bad;
    if (doc.contains("base_hz"))
        if (std::string bad = r.number(doc, "", "base_hz", 0, 1e9, " Hz", scene.base_hz); !bad.empty()) return bad;
    if (doc.contains("noise_db")) {
        if (std::string bad = r.number(doc, "", "noise_db", -200, 0, " dB", scene.noise_db); !bad.empty()) return bad;
        // Set only after the value has passed; resolve_scene leaves the setup's own noise level in
        // place when it is false.
        scene.noise_given = true;
    }
    if (!doc.contains("transmitters")) return file + ":1: transmitters: missing; list them as \"transmitters\": [...]";
    const json& list = doc["transmitters"];
    if (!list.is_array()) return r.fault("transmitters", std::string("must be a list [...], not ") + list.type_name());
    // An empty list passes, as do exactly 1000 entries.
    if (list.size() > kMaxTransmitters)
        return r.fault("transmitters", "more than " + std::to_string(kMaxTransmitters) + " transmitters");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = "transmitters[" + std::to_string(i) + "]";
        const json& t = list[i];
        if (!t.is_object()) return r.fault(at, std::string("must be an object {...}, not ") + t.type_name());
        if (std::string bad = r.known_keys(t, at, {"name", "freq_hz", "level_db", "bearing_deg", "lat", "lon", "comment"});
            !bad.empty())
            return bad;
        SceneTransmitter tx;
        // Kept in the transmitter because resolve_scene reports problems later, when the text and
        // the line map are gone.
        tx.line = sax.lines.count(at) ? sax.lines.at(at) : 1;
        if (t.contains("name")) {
            if (!t["name"].is_string()) return r.fault(at + ".name", "must be a string");
            tx.name = printable(t["name"].get<std::string>());
        }
        // A missing field has no line of its own, so the message points to the transmitter's
        // opening brace.
        for (const char* key : {"freq_hz", "level_db"})
            if (!t.contains(key)) return r.fault(at, std::string(key) + " is missing");
        if (std::string bad = r.number(t, at, "freq_hz", 0, 2e9, " Hz", tx.freq_hz); !bad.empty()) return bad;
        if (std::string bad = r.number(t, at, "level_db", -200, 0, " dB", tx.level_db); !bad.empty()) return bad;
        // Exactly one form is accepted: a bearing alone, or lat and lon together. The branches
        // below refuse a mix, half a place, and neither.
        const bool bearing = t.contains("bearing_deg"), lat = t.contains("lat"), lon = t.contains("lon");
        if (bearing && (lat || lon)) return r.fault(at, "give either bearing_deg or lat and lon, not both");
        if (bearing) {
            if (std::string bad = r.number(t, at, "bearing_deg", -360, 360, " deg", tx.bearing_deg); !bad.empty())
                return bad;
            // Brings -360 .. 360 into 0 .. 360 with 360 excluded: -90 becomes 270, and both 360
            // and -360 become 0. Adding 360 first matters because fmod keeps the sign of its
            // argument.
            tx.bearing_deg = std::fmod(tx.bearing_deg + 360.0, 360.0);
        } else if (lat && lon) {
            // The bearing stays unset here; it depends on the station's place, which only
            // resolve_scene is given.
            tx.placed = true;
            if (std::string bad = r.number(t, at, "lat", -90, 90, " deg", tx.lat); !bad.empty()) return bad;
            if (std::string bad = r.number(t, at, "lon", -180, 180, " deg", tx.lon); !bad.empty()) return bad;
        } else if (lat || lon) {
            return r.fault(at, std::string(lat ? "lon" : "lat") + " is missing; a place needs both lat and lon");
        } else {
            return r.fault(at, "needs a bearing_deg or a place (lat and lon)");
        }
        scene.transmitters.push_back(tx);
    }
    return "";
}

std::string load_scene(const std::string& path, SimScene& scene) {
    // Not blocking on a FIFO; only a regular file is a scene.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file examined is the one that is
    // read, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return path + ": not a regular file";
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxSceneBytes) {
        ::close(fd);
        return path + ": larger than 1 MiB; not a scene file";
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // A signal interrupted the read before any data came; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, as close() may overwrite errno.
            const int err = errno;
            ::close(fd);
            return path + ": " + std::strerror(err);
        }
        // The file became shorter after fstat. What was read is parsed, and the resize below cuts
        // off the unused zero bytes.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return parse_scene(text, path, scene);
}

double initial_bearing_deg(double lat1, double lon1, double lat2, double lon2) {
    // The LatLon arguments select the two-argument overload, so this does not call itself;
    // distance_km below works the same way.
    return initial_bearing_deg(LatLon{lat1, lon1}, LatLon{lat2, lon2});
}

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    return distance_km(LatLon{lat1, lon1}, LatLon{lat2, lon2});
}

// Turns a parsed scene into carriers relative to base_hz, in scene order. The setup is reset first
// and filled as it goes, so after an error it holds only the transmitters before the bad one.
std::string resolve_scene(const SimScene& scene, const SimPlace& place, int rate, SimSetup& setup) {
    setup = SimSetup{};
    setup.base_hz = scene.base_hz;
    if (scene.noise_given) setup.noise_rms = sim_noise_rms(scene.noise_db);
    char t[256];
    for (size_t i = 0; i < scene.transmitters.size(); ++i) {
        const SceneTransmitter& tx = scene.transmitters[i];
        const std::string at = scene.file + ":" + std::to_string(tx.line) + ": transmitters[" + std::to_string(i) + "]";
        SimCarrier c;
        // Unnamed transmitters count from 1 for display, whereas the path in messages counts from
        // 0: "transmitter 1" is transmitters[0].
        c.name = tx.name.empty() ? "transmitter " + std::to_string(i + 1) : tx.name;
        c.audio_hz = tx.freq_hz - scene.base_hz;
        c.level_db = tx.level_db;
        // Both ends are excluded. With /sr5513 and a base_hz of 10000, 12000 Hz becomes 2000 Hz
        // and passes, while 12800 Hz becomes 2800 Hz, above the 2756.5 Hz limit. Dividing by 2.0
        // keeps the half of an odd rate.
        if (c.audio_hz <= 0 || c.audio_hz >= rate / 2.0) {
            std::snprintf(t, sizeof t, ".freq_hz: %.1f Hz is outside the band %.1f .. %.1f Hz at /sr%d (base_hz %.1f)",
                          tx.freq_hz, scene.base_hz, scene.base_hz + rate / 2.0, rate, scene.base_hz);
            return at + t;
        }
        if (tx.placed) {
            if (!place.given)
                return at + ": has a place (lat, lon); give the simulated station's own with /lat: and /lon:";
            // The distance comes first because it decides whether a bearing exists. Antipodal
            // points on the ellipsoid are half a meridian apart at any latitude, so one constant
            // covers them all.
            c.distance_km = distance_km(place.lat, place.lon, tx.lat, tx.lon);
            // Within a metre, or at the far side of the Earth, every bearing is as good.
            if (c.distance_km < 0.001 || c.distance_km > kHalfMeridianKm - 0.001)
                return at + ": is at the station's place or its antipode; it has no bearing from there";
            c.bearing_deg = initial_bearing_deg(place.lat, place.lon, tx.lat, tx.lon);
        } else {
            // A bearing from the scene needs no station place, and the carrier's distance_km keeps
            // its default.
            c.bearing_deg = tx.bearing_deg;
        }
        setup.carriers.push_back(c);
    }
    return "";
}
