// SPDX-License-Identifier: GPL-3.0-or-later
// A recording as wavepump's source (/wav:), read through the station's sound
// file reader.
#pragma once

#include <string>

#include "capture/sound_file.h"
#include "tools/wavepump/pump_source.h"

class SoundFileSource : public PumpSource {
public:
    // Opens and checks the file; false with a line that names it and what cannot be read.
    bool open(const std::string& path, std::string& why) { return file_.open(path, "wavepump", why); }
    // The same on an open descriptor, which it then owns.
    bool open_fd(int fd, const std::string& name, std::string& why) { return file_.open_fd(fd, name, "wavepump", why); }
    const SoundFileFormat& format() const { return file_.format(); }

    int read(int16_t* out, int frames, const std::atomic<bool>&) override { return file_.read(out, frames); }
    bool self_paced() const override { return false; }
    double progress() const override { return file_.progress(); }
    std::string describe() const override { return file_.describe(); }
    std::string failure() const override { return file_.failure(); }

private:
    SoundFile file_;
};
