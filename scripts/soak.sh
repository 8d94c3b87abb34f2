#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The soak of the windowed station: 24 hours of simulated audio as fast as it is
# taken, under a private Xvfb, checking memory, frames and the midnight crossing.
# Not part of `make test`.
#   scripts/soak.sh [BUILD_DIR] [--hours H]
exec python3 "$(dirname "$0")/soak.py" "$@"
