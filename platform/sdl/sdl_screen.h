// The station's screen in an SDL2 window, and the keyboard and mouse events of
// that window.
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
    void changed() { dirty_ = true; }
    // Handles pending events and presents the screen when it changed or the
    // window needs it, at most 60 times a second.
    void pump();
    // Waits up to ms milliseconds for an event (without spinning), then pumps.
    void wait(int ms);
    bool quit_requested() const { return quit_; }
    std::string poll_key();
    MouseState mouse();
    void close();

private:
    void handle_event(const SDL_Event& event);
    void present();
    bool upload_changes();
    void push_key(const std::string& key);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool video_started_ = false;
    const uint8_t* video_memory_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    bool dirty_ = true;          // the video memory changed since the last present
    std::vector<uint8_t> shown_; // the video memory as last uploaded [3 width x height]
    bool window_damaged_ = true; // the window must be redrawn (exposed, resized)
    bool quit_ = false;
    uint32_t last_present_ms_ = 0;
    KeyModifiers modifiers_;     // as of the latest key event
    std::deque<std::string> keys_;
    MouseState mouse_;
};
