// SPDX-License-Identifier: GPL-3.0-or-later
// In-process scenario harness: the real start-up and run loops of a Station on
// the fake platform, with scripted keys, mouse, clock and audio.
#pragma once

#include <string>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"

struct Scenario {
    FakePlatform fake;
    Station st{fake};
    int status = -1;  // exit status when start-up or a loop ended the program

    // Parses the command line and runs the start-up sequence (not the loop).
    explicit Scenario(const std::string& tail) {
        try {
            parse_options(tail, st.options);
            std::string bad = check_options(st.options);
            if (!bad.empty()) {
                status = 2;
                return;
            }
            startup(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
    }

    bool started() const { return status == -1; }

    // Runs the loop of the run mode until the program ends; returns the exit status.
    int run_loop() {
        try {
            run_mode_loop(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
        return status;
    }
};
