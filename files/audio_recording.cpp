// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/audio_recording.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/civil_date.h"
#include "base/bearing_text.h"
#include "files/bearing_log.h"

namespace {

// [bytes] of samples a WAV file can hold: its sizes are 32-bit, with room for the header and bext chunk.
constexpr int64_t kWavDataLimit = 0xFFFFFFFFll - (1 << 20);

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// With a null handle libsndfile tells why the last open failed. The final full stop goes, as
// callers build the text into longer messages.
std::string sndfile_reason(SNDFILE* f) {
    std::string why = sf_strerror(f);
    if (!why.empty() && why.back() == '.') why.pop_back();
    return why;
}

// Opens the .part file, writes its bext chunk and ties the clock to its first frame. When it fails
// rec.file is null, so nothing is left to close.
bool open_file(AudioRecording& rec, SampleClock& clock, const std::string& path, const FrameTime& first,
               std::string& why) {
    rec.path = path;
    rec.part_path = path + ".part";
    SF_INFO info{};
    info.samplerate = static_cast<int>(rec.rate);
    info.channels = 2;
    rec.rf64 = ends_with(path, ".rf64") || ends_with(path, ".RF64");
    info.format = (rec.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    rec.file = sf_open(rec.part_path.c_str(), SFM_WRITE, &info);
    if (!rec.file) {
        why = rec.part_path + ": " + sndfile_reason(nullptr);
        return false;
    }
    rec.file_frames = 0;
    SF_BROADCAST_INFO b{};
    const BextTime t = bext_of(first);
    // These bext fields are fixed at 10 and 8 characters with no terminator, exactly filled by
    // "yyyy-mm-dd" and "hh:mm:ss".
    std::memcpy(b.origination_date, t.date.data(), sizeof b.origination_date);
    std::memcpy(b.origination_time, t.time.data(), sizeof b.origination_time);
    b.time_reference_low = static_cast<uint32_t>(t.reference & 0xFFFFFFFFu);
    b.time_reference_high = static_cast<uint32_t>(t.reference >> 32);
    b.version = 1;
    const std::string description =
        "first frame " + format_utc_ms(std::llround(frame_utc_ms(first, 0, rec.rate))) +
        " (origination date and time plus the time reference in frames)";
    // Unlike the date fields, these two texts are cut to fit and always terminated.
    std::snprintf(b.description, sizeof b.description, "%s", description.c_str());
    std::snprintf(b.originator, sizeof b.originator, "%s", rec.originator.c_str());
    // The chunk lies ahead of the audio data, so it has to be set before the first sample is
    // written.
    if (sf_command(rec.file, SFC_SET_BROADCAST_INFO, &b, sizeof b) != SF_TRUE) {
        why = rec.part_path + ": the bext chunk cannot be written: " + sndfile_reason(rec.file);
        sf_close(rec.file);
        rec.file = nullptr;
        std::remove(rec.part_path.c_str());
        return false;
    }
    clock.rate = rec.rate;
    // rec.frames runs on across files, so the clock's frame numbers never restart at a change of
    // file.
    add_anchor(clock, rec.frames, first);
    return true;
}

}  // namespace

BextTime bext_of(const FrameTime& first) {
    // Rounds down for times before 1970: second -1 gives day -1 and 86399 seconds into it,
    // 23:59:59 on 1969-12-31.
    const int64_t day = first.second / 86400 - (first.second % 86400 < 0);
    const int64_t of_day = first.second - day * 86400;
    const CivilDate d = civil_from_days(static_cast<int32_t>(day));
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", static_cast<int>(d.year), static_cast<int>(d.month),
                  static_cast<int>(d.day));
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    return BextTime{date, time, static_cast<uint64_t>(first.frames)};
}

bool start_recording(AudioRecording& rec, const std::string& pattern, uint32_t rate, const std::string& originator,
                     std::string& why) {
    rec.pattern = pattern;
    rec.rate = rate;
    rec.originator = originator;
    // The pattern is tried at time 0 just to see that it yields a name; the real names come with
    // the frames.
    if (utc_file_name(pattern, 0).empty()) {
        why = "the pattern gives no file name";
        return false;
    }
    rec.on = true;
    return true;
}

bool finish_recording(AudioRecording& rec, std::string& why) {
    // No open file counts as success, so this may be called repeatedly, as the destructor does
    // after an explicit finish.
    if (!rec.file) return true;
    const int closed = sf_close(rec.file);
    // Cleared before the result is looked at, since the handle is gone even when closing reports
    // an error.
    rec.file = nullptr;
    if (closed != 0) {
        why = rec.part_path + ": " + sf_error_number(closed);
        return false;
    }
    // Renamed only after a successful close, when the header has its final sizes; on any failure
    // the data stays under the .part name.
    if (std::rename(rec.part_path.c_str(), rec.path.c_str()) != 0) {
        why = rec.path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A call's frames all go to one file, the one named by the time of the first of them, even if the
// name changes partway through.
bool record_frames(AudioRecording& rec, SampleClock& clock, const int16_t* frames, int n, int64_t first_utc_ms,
                   std::string& why) {
    if (!rec.on || n <= 0) return true;
    // The frames' time: counted on in the file being written; its name decides
    // whether they still belong there.
    const int64_t at =
        rec.file ? clock_time_ms(clock, rec.frames, static_cast<double>(rec.frames)) : first_utc_ms;
    const std::string name = utc_file_name(rec.pattern, at);
    // Example with hourly names: the counted time is 13:00:00.002 while the system clock says
    // 12:59:59.990. The 13 file then starts at the counted time; anchored at 12:59:59.990, the
    // next short block could name the 12 file again.
    if (!rec.file || name != rec.path) {
        // A new file starts from the system clock again, so the frames' time
        // never drifts from it by more than one file's worth; where the two
        // clocks name different files the frames' own time holds, so that the
        // names only ever move on.
        const int64_t first = utc_file_name(rec.pattern, first_utc_ms) == name ? first_utc_ms : at;
        // The old file must be finished first, because open_file overwrites the path and part_path
        // that the rename needs.
        bool ok = finish_recording(rec, why);
        if (ok) ok = open_file(rec, clock, name, frame_time_of_ms(first, rec.rate), why);
        if (!ok) {
            // From here on calls return true and write nothing, so the reason is reported once.
            rec.on = false;
            return false;
        }
    }
    // A WAV file counts its bytes in 32 bits.
    if (!rec.rf64 && (rec.file_frames + n) * 4 > kWavDataLimit) {
        // A frame is two 16-bit samples, 4 bytes, so the limit is 1,073,479,679 frames, about 6.2
        // hours at 48000 frames/s. The block that would pass it is not written at all.
        why = rec.path + " holds 4 GB, the most a WAV file can; name the files .rf64 or let the pattern change "
                         "more often";
        // The caller gets the size limit as the reason; a failure to finish must not replace it.
        std::string ignored;
        finish_recording(rec, ignored);
        rec.on = false;
        return false;
    }
    const sf_count_t written = sf_writef_short(rec.file, frames, n);
    if (written != n) {
        why = rec.part_path + ": " + sndfile_reason(rec.file);
        // The file stays open here; finish_recording or the destructor closes it later.
        rec.on = false;
        return false;
    }
    // Counted only after a full write, since the clock reads the next block's time from
    // rec.frames.
    rec.frames += n;
    rec.file_frames += n;
    return true;
}

AudioRecording::~AudioRecording() {
    // A destructor has no way to report the reason; call finish_recording beforehand to learn of a
    // failure.
    std::string why;
    finish_recording(*this, why);
}
