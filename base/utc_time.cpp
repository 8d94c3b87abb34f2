// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/utc_time.h"

#include "base/civil_date.h"

// Turns fixed-position ISO 8601 text into a count of seconds. decimal_digits reads each field and
// reports bad or missing digits as -1, which parse_iso_time's range checks then refuse. The date
// and time come first, then an optional fraction and zone, and the text must end there.
int decimal_digits(const std::string& text, size_t at, size_t n) {
    if (at + n > text.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

bool parse_iso_time(const std::string& t, int64_t& second, double& fraction) {
    if (t.size() < 19) return false;
    const int y = decimal_digits(t, 0, 4), mo = decimal_digits(t, 5, 2), d = decimal_digits(t, 8, 2);
    const int h = decimal_digits(t, 11, 2), mi = decimal_digits(t, 14, 2), s = decimal_digits(t, 17, 2);
    if (y < 0 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
    // A day the month does not have (02-30) comes back as another date.
    const int32_t days = days_from_civil(y, mo, d);
    // Converting back exposes the overflow: 02-30 returns as a day in March, so month and day
    // differ.
    const CivilDate back = civil_from_days(days);
    if (back.month != mo || back.day != d) return false;
    size_t at = 19;
    fraction = 0;
    if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
        double scale = 0.1;
        size_t first = ++at;
        // ".250" adds 2 * 0.1, 5 * 0.01 and 0, giving 0.25.
        for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, scale /= 10) fraction += (t[at] - '0') * scale;
        if (at == first) return false;
    }
    int64_t zone_s = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        const int sign = t[at] == '-' ? -1 : 1;
        const int zh = decimal_digits(t, at + 1, 2);
        // Steps over sign and hours even when digits are missing; zh is then -1 and refused below.
        at += 3;
        int zm = 0;
        if (at < t.size() && t[at] == ':') ++at;
        if (at < t.size()) {
            zm = decimal_digits(t, at, 2);
            at += 2;
        }
        if (zh < 0 || zh > 23 || zm < 0 || zm > 59) return false;
        zone_s = sign * (zh * 3600 + zm * 60);
    }
    if (at != t.size()) return false;
    // The offset is subtracted because local time runs ahead of UTC by it: 21:00+01:00 is 20:00
    // UTC. Widening days first keeps the product from overflowing 32 bits in 2038.
    second = static_cast<int64_t>(days) * 86400 + h * 3600 + mi * 60 + s - zone_s;
    return true;
}
