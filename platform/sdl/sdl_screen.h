// SPDX-License-Identifier: GPL-3.0-or-later
// The station's screen in an SDL2 window, and the keyboard and mouse events of
// that window.
//
// Presenting costs what changed: the frame buffer reports the bytes it writes,
// and a present converts only those rows' changed spans. By default the window
// surface is drawn directly (SDL's own software path: no GL rasteriser on a
// machine without a GPU); MORAVINE_RENDERER=accelerated presents through SDL's
// accelerated renderer instead.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/keymap.h"
#include "platform/platform.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

class SdlScreen {
public:
    ~SdlScreen();
    // Opens the window at width x height pixels on the video memory (blue,
    // green, red bytes, pitch bytes per row). Without a window the station
    // cannot be operated: the program then ends with a line on stderr.
    void open(const uint8_t* video_memory, int width, int height, int pitch);
    // The whole screen changed.
    void changed();
    // Video memory bytes [offset, offset + count) changed (count <= 3).
    void changed_bytes(int64_t offset, int32_t count);
    // Handles pending events and presents the screen when it changed or the
    // window needs it, at most 60 times a second.
    void pump();
    // Waits up to ms milliseconds for an event (without spinning), then pumps.
    void wait(int ms);
    // Waits for the next event however long it takes (but not past a present
    // that is due), then pumps.
    void wait_event(int timeout_ms = -1);
    // The same, waking also when fd becomes readable; only with display_fd().
    void wait_event_or(int fd, int timeout_ms = -1);
    // The display connection the window's events arrive on (X11), or -1.
    int display_fd() const { return display_fd_; }
    bool quit_requested() const { return quit_; }
    std::string poll_key();
    MouseState mouse();
    void close();

private:
    void handle_event(const SDL_Event& event);
    void present();
    void present_texture();
    void present_surface();
    void mark_all();
    void poll_events();
    void push_key(const std::string& key);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;  // only with MORAVINE_RENDERER=accelerated
    SDL_Texture* texture_ = nullptr;
    bool video_started_ = false;
    const uint8_t* video_memory_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    bool dirty_ = true;          // the video memory changed since the last present
    // Changed pixels since the last present, per screen row: columns
    // [span_lo_, span_hi_]; span_lo_ > span_hi_ = unchanged. Rows
    // [dirty_top_, dirty_bottom_] hold every changed row.
    std::vector<int> span_lo_, span_hi_;  // [height]
    int dirty_top_ = 0, dirty_bottom_ = -1;
    int64_t last_row_ = 0;       // screen row of the last changed_bytes
    uint32_t last_events_ms_ = 0;  // [SDL ticks] of the last poll for events
    int display_fd_ = -1;        // X11 connection of the window; -1 elsewhere
    // The surface path's layout: the screen scaled into the window with its
    // aspect ratio kept, nearest pixel, centred (letterbox).
    int surface_w_ = -1, surface_h_ = -1;  // window surface size the layout is for
    int view_x_ = 0, view_y_ = 0, view_w_ = 0, view_h_ = 0;  // [window pixels]
    std::vector<int> src_x_;     // [view_w_] screen column of each window column
    bool window_damaged_ = true; // the window must be redrawn (exposed, resized)
    bool quit_ = false;
    uint32_t last_present_ms_ = 0;
    KeyModifiers modifiers_;     // as of the latest key event
    std::deque<std::string> keys_;
    MouseState mouse_;
    bool pointer_seen_ = false;  // the window has had the pointer (SDL's mouse focus) since it opened
};
