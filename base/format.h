// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts, number reading, clock text and the text operations that the
// screen fields, the exported files and the file names rely on byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// floor(v) and rounding (halves to even) into an int32_t, saturating rather than
// undefined outside its range.
int32_t floor_to_long(double v);
int32_t round_to_long(double v);

// Number text: the sign position (blank or "-") followed by the digits.
// int16_t and int32_t in decimal; float with 7 and double with 16 significant digits.
std::string format_number(int16_t value);
std::string format_number(int32_t value);
std::string format_number(float value);
std::string format_number(double value);

// A number item of a printed line: the number text followed by one blank.
template <typename T>
std::string number_item(T value) { return format_number(value) + " "; }

// Line end of the text files.
inline constexpr const char* kCrLf = "\r\n";

// Reads a number from the start of text; text with no number reads as 0.
double read_number(const std::string& text);

// hh:mm:ss of the time of day, seconds rounded by the hundredths (24:00:00 possible).
std::string clock_text(const TimeOfDay& t);

// Text operations with the edge rules the station relies on (positions from 1).
std::string left_part(const std::string& text, long n);
std::string right_part(const std::string& text, long n);
std::string substring(const std::string& text, long start, long count);
long find_text(const std::string& text, const std::string& pattern);  // 1-based, 0 = none
std::string lower_case(const std::string& text);  // only A-Z
std::string upper_case(const std::string& text);  // only a-z
std::string trim_left(const std::string& text);   // leading blanks (code 32) only
std::string blanks(long n);
std::string character(int code);
int code_of(const std::string& text);  // value 0..255 of the first byte
// Padded with blanks or cut to exactly width characters.
std::string fit_width(const std::string& text, long width);

// A number with fixed decimals (printf's rounding), and a whole field read as a finite number.
std::string fixed_text(double v, int decimals);
bool parse_number(const std::string& text, double& v);
// Text from outside made safe for a terminal line: control characters become '?'.
std::string printable(std::string_view text);
