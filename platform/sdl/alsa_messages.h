// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA library prints its own error lines on stderr when SDL probes a
// sound device that is not there (eight lines for a machine without a card);
// the station says what failed in one line of its own instead.
#pragma once

// Sends the ALSA library's error lines nowhere; call before SDL opens audio.
void silence_alsa_messages();
