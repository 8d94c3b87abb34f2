// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Converts numbers to text and back, and holds the clock, string and clamping helpers around that.
// A real number is first expanded into its exact decimal digits, then rounded once in decimal, and
// only then laid out in plain or exponent form; a number that is not negative gets a blank where
// the minus would stand. Reading comes in two kinds: read_number takes whatever number the text
// begins with and never reports failure, while parse_number wants the whole text to be one finite
// number. Text positions count from 1, with 0 for not found. No function keeps state between
// calls.
std::string integer_text(long value) {
    std::string digits;
    // Work on the magnitude as unsigned so that the most negative value has one.
    unsigned long mag = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // The body runs at least once, so 0 gives one digit instead of none.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + mag % 10));
        mag /= 10;
    } while (mag != 0);
    return (value < 0 ? "-" : " ") + digits;
}

// A non-negative integer in base 10^9, least significant limb first; just
// enough arithmetic to write out the exact decimal value of a double.
struct BigDecimal {
    // Each limb is below 10^9 and there is at least one, even for 0; digits() relies on that when
    // it takes the last.
    std::vector<uint32_t> limbs;

    explicit BigDecimal(uint64_t v) {
        do {
            limbs.push_back(static_cast<uint32_t>(v % 1000000000u));
            v /= 1000000000u;
        } while (v != 0);
    }

    void multiply(uint32_t factor) {
        uint64_t carry = 0;
        for (uint32_t& limb : limbs) {
            // With a limb below 10^9 and a factor below 2^32 the sum stays under about 4.3 *
            // 10^18, which fits 64 bits.
            uint64_t p = static_cast<uint64_t>(limb) * factor + carry;
            limb = static_cast<uint32_t>(p % 1000000000u);
            carry = p / 1000000000u;
        }
        while (carry != 0) {
            limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
            carry /= 1000000000u;
        }
    }

    std::string digits() const {
        // Only the top limb goes without leading zeros. Limbs {5, 1} stand for 1000000005, so the
        // 5 must be padded to nine digits.
        std::string out = std::to_string(limbs.back());
        for (size_t i = limbs.size() - 1; i-- > 0;) {
            std::string part = std::to_string(limbs[i]);
            out += std::string(9 - part.size(), '0') + part;
        }
        return out;
    }
};

// The exact decimal expansion of a positive finite magnitude: its digits and the
// power of ten of the last digit.
void exact_digits(double mag, std::string& digits, int& last_exp) {
    int bin_exp = 0;
    double frac = std::frexp(mag, &bin_exp);  // mag = frac * 2^bin_exp, frac in [0.5, 1)
    // A double has 53 significant bits, so frac * 2^53 is a whole number and the cast loses
    // nothing. The magnitude must not be 0: the loop below would never find a set bit.
    uint64_t mant = static_cast<uint64_t>(std::ldexp(frac, 64 - 11));
    bin_exp -= 64 - 11;
    // Dropping factors of two leaves fewer multiplications. 0.375 becomes 3 * 2^-3, then 3 * 5^3 =
    // 375 with last_exp -3.
    while ((mant & 1) == 0) {
        mant >>= 1;
        ++bin_exp;
    }
    BigDecimal big(mant);
    if (bin_exp >= 0) {
        for (int i = 0; i < bin_exp; ++i) big.multiply(2);
        last_exp = 0;
    } else {
        // m * 2^-k = m * 5^k * 10^-k
        for (int i = 0; i < -bin_exp; ++i) big.multiply(5);
        last_exp = bin_exp;
    }
    digits = big.digits();
}

std::string exponent_text(int exp) {
    std::string e = std::to_string(exp < 0 ? -exp : exp);
    if (e.size() < 2) e.insert(e.begin(), '0');
    return (exp < 0 ? "-" : "+") + e;
}

// Real number text with `precision` significant digits and `mark` ('E' or 'D')
// as the exponent letter.
std::string real_text(double value, int precision, char mark) {
    // Catches negative zero as well, which is written without its sign, and keeps 0 away from
    // exact_digits.
    if (value == 0) return " 0";
    std::string sign = value < 0 ? "-" : " ";
    double mag = std::fabs(value);
    if (std::isnan(mag)) return sign + "NAN";
    if (std::isinf(mag)) return sign + "INF";

    std::string d;
    int e = 0;
    exact_digits(mag, d, e);

    // Round to the significant digits: a first dropped digit of 5 or more rounds up.
    if (static_cast<int>(d.size()) > precision) {
        // One dropped digit is enough to decide because the digits are exact. The float nearest
        // 0.01 is 0.00999999977..., so at 7 digits seven nines are followed by a 7: the carry runs
        // through them all, the zeros are stripped below and the result is " .01".
        bool up = d[static_cast<size_t>(precision)] >= '5';
        e += static_cast<int>(d.size()) - precision;
        d.resize(static_cast<size_t>(precision));
        if (up) {
            size_t i = d.size();
            while (i > 0 && d[i - 1] == '9') d[--i] = '0';
            if (i > 0) {
                ++d[i - 1];
            } else {
                d.insert(d.begin(), '1');  // carry through every 9: one digit more in front
                d.pop_back();
                ++e;
            }
        }
    }
    // Each zero removed is made up for in e, so d * 10^e keeps its value.
    while (d.size() > 1 && d.back() == '0') {
        d.pop_back();
        ++e;
    }

    int n = static_cast<int>(d.size());
    std::string body;
    // n + e is the count of digits before the point. At precision 7, 1000000 stays plain, but
    // 10000000 has n + e = 8 and becomes " 1E+07". On the small side 1.5E-07 has d = "15" and e =
    // -8, beyond the limit, and so takes an exponent.
    if (std::abs(e) <= precision && n + e <= precision) {
        if (e >= 0)
            body = d + std::string(static_cast<size_t>(e), '0');
        else if (n + e > 0)
            body = d.substr(0, static_cast<size_t>(n + e)) + "." + d.substr(static_cast<size_t>(n + e));
        else
            body = "." + std::string(static_cast<size_t>(-(n + e)), '0') + d;
    } else {
        body = d.substr(0, 1);
        if (n > 1) body += "." + d.substr(1);
        body += mark + exponent_text(e + n - 1);
    }
    return sign + body;
}

bool is_inner_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Larger than either base, so read_based stops at such a character.
    return 99;
}

// &H / &O numbers: digits of the base until the first other character.
double read_based(const std::string& t, size_t i) {
    // Octal holds unless an H follows: "&17" and "&O17" give 15, "&H1F" gives 31. Without digits
    // the result is 0.
    int base = 8;
    if (i < t.size() && (t[i] == 'H' || t[i] == 'h')) {
        base = 16;
        ++i;
    } else if (i < t.size() && (t[i] == 'O' || t[i] == 'o')) {
        ++i;
    }
    double v = 0;
    for (; i < t.size(); ++i) {
        int d = digit_value(t[i]);
        if (d >= base) break;
        v = v * base + d;
    }
    return v;
}

}  // namespace

std::string format_number(int16_t value) { return integer_text(value); }
std::string format_number(int32_t value) { return integer_text(value); }
// Widening a float to double is exact, so its digits are the float's own.
std::string format_number(float value) { return real_text(static_cast<double>(value), 7, 'E'); }
std::string format_number(double value) { return real_text(value, 16, 'D'); }

// Blanks inside the number are skipped and the first character that does not fit ends it: "1 2.5x"
// gives 12.5. Text without a digit gives 0.
double read_number(const std::string& t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
    if (i < t.size() && t[i] == '&') return read_based(t, i + 1);

    auto skip_blanks = [&] {
        while (i < t.size() && is_inner_blank(t[i])) ++i;
    };

    // Gather the number in a clean form and let from_chars do the correctly
    // rounded conversion (and one that no locale setting can change).
    std::string clean;
    skip_blanks();
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean += t[i++];
    bool any_digit = false;
    bool point = false;
    for (;;) {
        skip_blanks();
        if (i >= t.size()) break;
        char c = t[i];
        if (c >= '0' && c <= '9') {
            clean += c;
            any_digit = true;
        } else if (c == '.' && !point) {
            clean += c;
            point = true;
        } else {
            break;
        }
        ++i;
    }
    if (!any_digit) return 0;

    // D is accepted because format_number writes it for doubles; from_chars knows only the letter
    // e, so the exponent is rewritten with that.
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        size_t mark = i;
        ++i;
        skip_blanks();
        bool exp_neg = false;
        bool is_exponent = false;
        // The letter counts as an exponent only before a sign or digit, so "5 east" reads as 5.
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            exp_neg = t[i] == '-';
            is_exponent = true;
            ++i;
        } else if (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            is_exponent = true;
        }
        if (is_exponent) {
            long exp = 0;
            for (;;) {
                skip_blanks();
                if (i >= t.size() || t[i] < '0' || t[i] > '9') break;
                if (exp < 100000) exp = exp * 10 + (t[i] - '0');  // far beyond any double already
                ++i;
            }
            clean += "e" + std::string(exp_neg ? "-" : "") + std::to_string(exp);
        } else {
            i = mark;
        }
    }
    bool negative = clean[0] == '-';
    // from_chars refuses a leading plus, so the sign is stepped over and a minus is applied at the
    // end, also to an infinite or zero result.
    size_t from = (clean[0] == '-' || clean[0] == '+') ? 1 : 0;
    double v = 0;
    auto res = std::from_chars(clean.data() + from, clean.data() + clean.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone here: the power of ten of the first
        // significant digit tells whether the number is too large or too small.
        long order = 0;
        size_t e = clean.find('e');
        std::string mantissa = clean.substr(from, e == std::string::npos ? std::string::npos : e - from);
        size_t point = mantissa.find('.');
        if (point == std::string::npos) point = mantissa.size();
        size_t first = mantissa.find_first_not_of("0.");
        // For "1e400" the point is at 1 and the first digit at 0, so the order is 1 + 400 and the
        // result infinite. For "0.001e-400" it is -3 - 400, which gives 0.
        if (first != std::string::npos) order = first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point);
        if (e != std::string::npos) order += std::strtol(clean.c_str() + e + 1, nullptr, 10);
        v = order > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -v : v;
}

std::string clock_text(const TimeOfDay& t) {
    int h = t.hours, m = t.minutes, s = t.seconds;
    // Rounds to the nearest second, carrying upwards: 09:59:59 with 50 hundredths reads 10:00:00.
    if (t.hundredths >= 50) {
        if (++s == 60) {
            s = 0;
            if (++m == 60) {
                m = 0;
                ++h;  // not wrapped: the last half second of the day reads 24:00:00
            }
        }
    }
    auto two = [](int v) {
        std::string d = std::to_string(v);
        return d.size() < 2 ? "0" + d : d;
    };
    return two(h) + ":" + two(m) + ":" + two(s);
}

std::string left_part(const std::string& text, long n) {
    if (n <= 0) return "";
    return text.substr(0, static_cast<size_t>(n));
}

std::string right_part(const std::string& text, long n) {
    if (n <= 0) return "";
    // Without this test the unsigned subtraction below would wrap round for an n beyond the
    // length.
    if (n >= static_cast<long>(text.size())) return text;
    return text.substr(text.size() - static_cast<size_t>(n));
}

std::string substring(const std::string& text, long start, long count) {
    // A start below 1 moves to 1 without shortening count: start -1 and count 2 on "abcd" give
    // "ab".
    if (start < 1) start = 1;
    // substr throws when its position lies beyond the end, so a late start is answered here.
    if (count <= 0 || start > static_cast<long>(text.size())) return "";
    return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
}

long find_text(const std::string& text, const std::string& pattern) {
    // An empty pattern is found at 1 in any other text, but at 0 in an empty one.
    if (text.empty()) return 0;
    size_t k = text.find(pattern);
    return k == std::string::npos ? 0 : static_cast<long>(k) + 1;
}

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 characters stay whole.
std::string lower_case(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper_case(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string trim_left(const std::string& text) {
    size_t k = text.find_first_not_of(' ');
    return k == std::string::npos ? "" : text.substr(k);
}

std::string blanks(long n) { return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' '); }

// Only the low eight bits count: 321 gives "A", as 65 does.
std::string character(int code) { return std::string(1, static_cast<char>(static_cast<uint8_t>(code))); }

int code_of(const std::string& text) { return text.empty() ? 0 : static_cast<uint8_t>(text[0]); }

// Longer text loses its right end, shorter text is filled with blanks; a width of 0 or less gives
// "".
std::string fit_width(const std::string& text, long width) {
    std::string out = left_part(text, width);
    return out + blanks(width - static_cast<long>(out.size()));
}

int32_t floor_to_long(double v) {
    double f = std::floor(v);
    // Written as a negation so that NaN, which fails every comparison, also ends here; casting it
    // to an integer would be undefined.
    if (!(f >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (f > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(f);
}

int32_t round_to_long(double v) {
    // Follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
    double r = std::nearbyint(v);
    if (!(r >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// Fixed decimals, so that a value read back and written again gives the same text.
std::string fixed_text(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Leading blanks or a plus, trailing characters and "inf" are refused. v may be changed even then:
// "1.5x" stores 1.5 and returns false.
bool parse_number(const std::string& text, double& v) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(v);
}

// Each control byte becomes one "?", so the length stays the same and a line break cannot split
// the output; bytes from 0x80 up pass unchanged.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}
