// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/alsa_messages.h"

#include <alsa/asoundlib.h>

namespace {

// SDL reports the failure it cares about through SDL_GetError, which our own
// line carries; what ALSA says on the way there is its configuration search.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// SDL loads the same libasound.so.2 at run time, so the handler set here is the one it meets.
void silence_alsa_messages() { snd_lib_error_set_handler(&ignore_alsa_error); }
