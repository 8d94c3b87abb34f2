// SPDX-License-Identifier: GPL-3.0-or-later
// An output of the station: something that takes every finished column and
// the signals found in it (the bearing log, the network publisher). The wiring
// keeps the outputs in one list and hands each column to each of them in turn;
// an output knows nothing of the others, nor of the analysis.
#pragma once

#include <string>
#include <vector>

#include "base/bearing.h"
#include "base/column.h"

// What an output has to tell the operator after a column.
struct OutputNotice {
    enum class Weight { error, warning, notice };
    std::string line;        // one line without the program's name; "" = nothing to tell
    bool on_screen = false;  // also in the header, where there is a screen
    Weight weight = Weight::error;  // the journal's priority of the line
};

struct ColumnOutput {
    virtual ~ColumnOutput() = default;
    // Whether it takes the column's signals: they are looked for only while some output does.
    virtual bool wants_bearings() const { return false; }
    // One finished column and its signals (empty when no output wants them),
    // each record with the station's name. The column's bin arrays are valid
    // only during the call: copy what is kept.
    virtual OutputNotice take_column(const Column& column, const std::vector<BearingRecord>& bearings) = 0;
};
