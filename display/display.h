// SPDX-License-Identifier: GPL-3.0-or-later
// What the waterfall painter, its scales and header, and the read-out draw on
// and read: the screen and the display's own records, with the settings and
// sizes they follow. The wiring builds it once from the station's records.
#pragma once

#include "base/geometry.h"
#include "base/options.h"
#include "display/readout.h"
#include "display/scales.h"
#include "display/waterfall.h"
#include "gfx/screen.h"
#include "platform/platform.h"

struct Display {
    Screen& screen;
    Options& options;
    Geometry& geometry;
    Scales& scales;
    Waterfall& waterfall;
    ReadoutPanel& readout;
    Platform& platform;  // the clock of the columns, the pointer
};
