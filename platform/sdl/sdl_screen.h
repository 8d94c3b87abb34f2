// The station's screen in an SDL2 window, and the keyboard and mouse events of
// that window.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/platform.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

class SdlScreen {
public:
    ~SdlScreen();
    void open(const uint8_t* video_memory, int width, int height, int pitch);
    void changed() { dirty_ = true; }
    // Handles pending events and presents the screen at most 60 times a second.
    void pump();
    // Waits up to ms milliseconds for an event, then pumps.
    void wait(int ms);
    bool quit_requested() const { return quit_; }
    std::string poll_key();
    MouseState mouse();
    void close();

private:
    void handle_events();
    void present();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    const uint8_t* video_memory_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    bool dirty_ = true;
    bool quit_ = false;
    uint32_t last_present_ms_ = 0;
    std::deque<std::string> keys_;
    MouseState mouse_;
};
