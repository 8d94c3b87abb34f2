// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/station.h"

#include "files/bmp_snapshot.h"
#include "files/text_export.h"

// Ends a run that cannot go on, and carries out what a key asks for, on the records of one
// Station. Both stops throw ProgramEnd with the status, so the steps after them in their callers
// never run. handle_key lets key_command judge the key, then works through the requests it returns
// in a fixed order that ends with the status fields. The exports measure the picture from the
// screen's own pixels through DisplayPicture, so they take the marks off first and draw them again
// afterwards.
void fatal_stop(Station& st, const std::string& line, int status) {
    // The transmitter must not stay keyed whatever ends the run.
    rts_off(st.options, st.platform);
    // The mode goes back before the line is written, so that the message lands on the text screen
    // and not in the graphics picture.
    st.platform.text_mode();
    st.platform.console_line(line);
    throw ProgramEnd{status};
}

void startup_stop(Station& st, const std::string& line, int status) {
    st.platform.console_line(line);
    throw ProgramEnd{status};
}

void open_screen(Station& st) {
    // set_mode answers with the reason for a failure, and an empty text means success. A reason
    // becomes the last console line and the run ends with status 1.
    const std::string failure = set_mode(st.vesa, st.geometry, st.options, st.adapter, st.platform);
    if (!failure.empty()) startup_stop(st, failure);
}

void load_font(Station& st) {
    const std::string failure = capture_font(st.glyphs, st.platform);
    if (!failure.empty()) startup_stop(st, failure);
}

KeyInputs key_inputs(Station& st) {
    return KeyInputs{st.run.last_key,       st.options,        st.geometry,
                     st.keys,               st.run.freeze,     st.run.redraw_request,
                     st.analyzer.antenna_select, st.keyer.tx_text, st.keyer.morse_table,
                     st.keyer.actual_tone,  st.front_end.hop_divisor, st.screen,
                     st.readout};
}

namespace {

// The exports' view of the picture: the read-out's measurements on the screen.
class DisplayPicture : public PictureReader {
public:
    explicit DisplayPicture(Display& display) : d_(display) {}
    float column_clock(int32_t column) override { return d_.waterfall.column_time[static_cast<size_t>(column)]; }
    PixelReading pixel(int x, int y, int32_t column) override {
        const Rgb c = get_pixel(d_.screen, x, y);
        // Direction comes from the pixel's colour, frequency from its place and level from its
        // brightness in that column. Whatever is drawn over the waterfall would therefore be read
        // as signal.
        PixelReading p;
        p.doa = pixel_doa(c);
        p.freq = pixel_frequency(d_, x, y);
        p.level = pixel_level(d_, pixel_brightness(c), column);
        return p;
    }
    // The cursor box moved there and read, as the operator would see it.
    BoxReading box(int x, int y) override {
        // This moves the operator's own cursor, because analyse_box leaves its results in the
        // read-out panel. A caller that wants the old position back must keep it and restore it,
        // as take_log_export does.
        ReadoutPanel& ro = d_.readout;
        ro.cursor_x = static_cast<int16_t>(x);
        ro.cursor_y = static_cast<int16_t>(y);
        analyse_box(d_, ro.cursor_x, ro.cursor_y);
        return BoxReading{ro.cursor_time, ro.cursor_freq, ro.cursor_level, ro.cursor_doa, ro.peak_on_mark};
    }

private:
    Display& d_;
};

ExportPlace export_place(const Station& st) {
    const ReadoutPanel& ro = st.readout;
    return ExportPlace{ro.cursor_x,          ro.cursor_y,           ro.box_w,       ro.box_h,
                       st.waterfall.column_x, st.waterfall.strip_index, ro.cursor_freq};
}

}  // namespace

void take_spectrum_export(Station& st) {
    if (st.options.readout_on == 0) return;
    // The marks are no part of the picture read.
    remove_marks(st.display);
    DisplayPicture picture(st.display);
    const std::string line = export_spectrum(picture, export_place(st), st.options, st.geometry, st.platform);
    if (!line.empty()) header_message(st.display, line);
    draw_marks(st.display);
}

void take_log_export(Station& st) {
    if (st.options.readout_on == 0) return;
    remove_marks(st.display);
    ReadoutPanel& ro = st.readout;
    // Taken before box_w is cleared and the export moves the cursor: the operator's position and
    // box width are written back from it below.
    const ExportPlace place = export_place(st);
    // One pixel wide, so that each reading of the box sees only its own column.
    ro.box_w = 0;
    DisplayPicture picture(st.display);
    const std::string line = export_log(picture, place, st.options, st.geometry, st.platform);
    ro.cursor_x = static_cast<int16_t>(place.cursor_x);
    ro.cursor_y = static_cast<int16_t>(place.cursor_y);
    ro.box_w = static_cast<int16_t>(place.box_w);
    draw_marks(st.display);
    header_message(st.display, line);
}

void handle_key(Station& st) {
    KeyInputs in = key_inputs(st);
    const KeyRequests r = key_command(in);
    // The request only says that the marks must follow the option: readout_on decides whether they
    // are drawn or removed.
    if (r.marks) {
        if (st.options.readout_on == 1)
            draw_marks(st.display);
        else
            remove_marks(st.display);
    }
    if (r.steer_null) set_null_vector(st.analyzer, st.options, st.geometry);
    if (r.cut_beacon) cut_beacon(st.keyer);
    if (r.program_tone) program_tone(st.keyer, st.options, st.platform);
    if (r.save_snapshot) take_snapshot(st);
    if (r.export_spectrum) take_spectrum_export(st);
    if (r.export_log) take_log_export(st);
    // Last, so that the fields are drawn after the null vector, the keyer and the exports have
    // done their work.
    if (r.draw_fields) draw_key_fields(in);
}

void take_snapshot(Station& st) {
    const std::string line =
        save_snapshot(st.screen, st.geometry.screen_height, snapshot_name(st.options, st.platform));
    if (!line.empty()) header_message(st.display, line);
}

void replay_snapshot(Station& st) {
    if (const std::string line = load_snapshot(st.screen, st.options, st.geometry); !line.empty())
        header_message(st.display, line);
}
