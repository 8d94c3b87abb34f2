/*
 * Turns numbers and clock times into text and cuts, searches, pads and recases strings. The
 * helpers keep no state; text positions count from 1, so 0 can mean not found.
 */
#include "app/format.h"
#include <cstdio>
#include <cstdlib>
// (filled in by the number-text work)
std::string format_number(int16_t v) { return (v < 0 ? "" : " ") + std::to_string(v); }
// A blank stands where the minus sign would: 5 gives " 5", -5 gives "-5".
std::string format_number(int32_t v) { return (v < 0 ? "" : " ") + std::to_string(v); }
std::string format_number(float v) { return (v < 0 ? "" : " ") + std::to_string(v); }
std::string format_number(double v) { return (v < 0 ? "" : " ") + std::to_string(v); }
double read_number(const std::string& t) { return std::atof(t.c_str()); }
std::string clock_text(const TimeOfDay& t) { char b[16]; std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hours, t.minutes, t.seconds); return b; }
std::string left_part(const std::string& t, long n) { return t.substr(0, n < 0 ? 0 : n); }
std::string right_part(const std::string& t, long n) { return n >= (long)t.size() ? t : t.substr(t.size() - n); }
// s must be at least 1: start 2, count 2 of "abcd" gives "bc".
std::string substring(const std::string& t, long s, long c) { return s > (long)t.size() ? "" : t.substr(s - 1, c); }
// The empty-text test makes even an empty pattern report 0 there.
long find_text(const std::string& t, const std::string& p) { auto k = t.find(p); return t.empty() || k == std::string::npos ? 0 : (long)k + 1; }
std::string lower_case(const std::string& t) { std::string o = t; for (char& c : o) if (c >= 'A' && c <= 'Z') c += 32; return o; }
std::string upper_case(const std::string& t) { std::string o = t; for (char& c : o) if (c >= 'a' && c <= 'z') c -= 32; return o; }
std::string trim_left(const std::string& t) { size_t k = t.find_first_not_of(' '); return k == std::string::npos ? "" : t.substr(k); }
std::string blanks(long n) { return std::string(n > 0 ? n : 0, ' '); }
std::string character(int c) { return std::string(1, static_cast<char>(c)); }
// The unsigned cast keeps codes above 127 from turning negative.
int code_of(const std::string& t) { return t.empty() ? 0 : static_cast<uint8_t>(t[0]); }
// Cuts first, then pads: "abcdef" at width 4 gives "abcd", "abc" at 5 gains two blanks.
std::string fit_width(const std::string& t, long w) { std::string o = left_part(t, w); return o + blanks(w - (long)o.size()); }
