// SPDX-License-Identifier: GPL-3.0-or-later
// UTC times as people write them: ISO 8601 text read into seconds since 1970.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The number the n decimal digits at text[at] give, or -1 when they are not digits.
int decimal_digits(const std::string& text, size_t at, size_t n);

// An ISO 8601 time "2026-12-24T21:00:00[.250][Z|+01:00|-0500]" (no zone: UTC)
// as whole seconds since 1970 UTC and the fraction of the next; false when it
// is not one.
bool parse_iso_time(const std::string& text, int64_t& second, double& fraction);
