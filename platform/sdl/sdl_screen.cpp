#include "platform/sdl/sdl_screen.h"

#include <SDL.h>

SdlScreen::~SdlScreen() { close(); }

void SdlScreen::open(const uint8_t* video_memory, int width, int height, int pitch) {
    video_memory_ = video_memory;
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    window_ = SDL_CreateWindow("Moravine", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_RESIZABLE);
    if (!window_) return;
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return;
    SDL_RenderSetLogicalSize(renderer_, width, height);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width, height);
    dirty_ = true;
    present();
}

void SdlScreen::handle_events() {
    if (!window_) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) quit_ = true;
        if (e.type == SDL_WINDOWEVENT) dirty_ = true;
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) keys_.push_back(std::string(1, 27));
        if (e.type == SDL_TEXTINPUT && e.text.text[0] && !e.text.text[1]) keys_.push_back(std::string(1, e.text.text[0]));
    }
}

void SdlScreen::present() {
    if (!renderer_ || !texture_ || !video_memory_) return;
    SDL_UpdateTexture(texture_, nullptr, video_memory_, pitch_);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    dirty_ = false;
    last_present_ms_ = SDL_GetTicks();
}

void SdlScreen::pump() {
    handle_events();
    if (SDL_GetTicks() - last_present_ms_ >= 16) present();
}

void SdlScreen::wait(int ms) {
    if (window_) SDL_WaitEventTimeout(nullptr, ms);
    else SDL_Delay(static_cast<uint32_t>(ms));
    pump();
}

std::string SdlScreen::poll_key() {
    if (keys_.empty()) return "";
    std::string k = keys_.front();
    keys_.pop_front();
    return k;
}

MouseState SdlScreen::mouse() {
    if (!window_) return mouse_;
    int x = 0, y = 0;
    uint32_t b = SDL_GetMouseState(&x, &y);
    mouse_.x = x;
    mouse_.y = y;
    mouse_.buttons = (b & SDL_BUTTON(SDL_BUTTON_LEFT)) ? 1 : 0;
    return mouse_;
}

void SdlScreen::close() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
}
