#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the demo need.
# As root it runs apt-get; otherwise it prints the one command to run.
set -e
# One group a line, so that a feature adds its own line.
PACKAGES="build-essential cmake pkg-config libsdl2-dev libx11-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev"
PACKAGES="$PACKAGES libfftw3-dev console-setup-linux xvfb xauth xdotool x11-apps x11-utils imagemagick"
PACKAGES="$PACKAGES python3 python3-pil python3-numpy python3-matplotlib python3-scipy pulseaudio pulseaudio-utils"
PACKAGES="$PACKAGES nlohmann-json3-dev libsndfile1-dev libcairo2-dev libmosquitto-dev mosquitto mosquitto-clients openssl"
PACKAGES="$PACKAGES clang libclang-rt-14-dev"
# Geodesy on the ellipsoid (the fix tool, the simulated scene).
PACKAGES="$PACKAGES libgeographiclib-dev python3-shapely"
# An independent WGS84 truth for the network tests and benchmarks.
PACKAGES="$PACKAGES python3-geographiclib"
# The station's and the fix tool's web pages, and their tests in a real browser.
PACKAGES="$PACKAGES libcpp-httplib-dev chromium chromium-driver"
# The ALSA library's error handler: its own lines kept off the terminal.
PACKAGES="$PACKAGES libasound2-dev"
# Readiness and watchdog under systemd; the Debian package and its checks.
PACKAGES="$PACKAGES libsystemd-dev lintian dpkg-dev fakeroot"
# The manual pages, made from the programs' --help.
PACKAGES="$PACKAGES help2man"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
else
  echo "Missing Debian packages. Run:"
  echo "  sudo apt-get install -y$missing"
  exit 1
fi
