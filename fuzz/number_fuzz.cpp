// SPDX-License-Identifier: GPL-3.0-or-later
// The number reader of the command line and the calibration file.
#include <cmath>
#include <string>

#include "base/format.h"
#include "fuzz/fuzz_target.h"

MORAVINE_FUZZ_TARGET(number) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double v = read_number(text);
    fuzz_check(!std::isnan(v));
    (void)find_text(text, "=");
}
