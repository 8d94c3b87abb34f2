#include "platform/sdl/sdl_screen.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kFrameMs = 16;  // at most 60 presents a second
constexpr size_t kTypeAhead = 64;  // keys kept while the station is busy

KeyName key_name(SDL_Keycode sym, uint16_t mod) {
    const bool num_lock = (mod & KMOD_NUM) != 0;
    switch (sym) {
        case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return KeyName::enter;
        case SDLK_ESCAPE: return KeyName::escape;
        case SDLK_BACKSPACE: return KeyName::backspace;
        case SDLK_TAB: return KeyName::tab;
        case SDLK_F1: return KeyName::f1;
        case SDLK_F2: return KeyName::f2;
        case SDLK_F3: return KeyName::f3;
        case SDLK_F4: return KeyName::f4;
        case SDLK_F5: return KeyName::f5;
        case SDLK_F6: return KeyName::f6;
        case SDLK_F7: return KeyName::f7;
        case SDLK_F8: return KeyName::f8;
        case SDLK_F9: return KeyName::f9;
        case SDLK_F10: return KeyName::f10;
        case SDLK_F11: return KeyName::f11;
        case SDLK_F12: return KeyName::f12;
        case SDLK_UP: return KeyName::up;
        case SDLK_DOWN: return KeyName::down;
        case SDLK_LEFT: return KeyName::left;
        case SDLK_RIGHT: return KeyName::right;
        case SDLK_HOME: return KeyName::home;
        case SDLK_END: return KeyName::end;
        case SDLK_PAGEUP: return KeyName::page_up;
        case SDLK_PAGEDOWN: return KeyName::page_down;
        case SDLK_INSERT: return KeyName::insert;
        case SDLK_DELETE: return KeyName::del;
        default: break;
    }
    // The keypad without Num Lock is the PC's cursor block; with it, it types digits.
    if (num_lock) return KeyName::other;
    switch (sym) {
        case SDLK_KP_8: return KeyName::up;
        case SDLK_KP_2: return KeyName::down;
        case SDLK_KP_4: return KeyName::left;
        case SDLK_KP_6: return KeyName::right;
        case SDLK_KP_7: return KeyName::home;
        case SDLK_KP_1: return KeyName::end;
        case SDLK_KP_9: return KeyName::page_up;
        case SDLK_KP_3: return KeyName::page_down;
        case SDLK_KP_0: return KeyName::insert;
        case SDLK_KP_PERIOD: return KeyName::del;
        default: return KeyName::other;
    }
}

// First and last differing byte of two rows, or n when they are equal.
size_t first_difference(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

size_t last_difference(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = n;
    for (; i >= 8; i -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i - 8, 8);
        std::memcpy(&y, b + i - 8, 8);
        if (x != y) break;
    }
    while (i > 0) {
        --i;
        if (a[i] != b[i]) return i;
    }
    return n;
}

KeyModifiers key_modifiers(uint16_t mod) {
    KeyModifiers m;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_LALT) != 0;  // right Alt is AltGr on most layouts
    return m;
}

}  // namespace

SdlScreen::~SdlScreen() { close(); }

void SdlScreen::open(const uint8_t* video_memory, int width, int height, int pitch) {
    video_memory_ = video_memory;
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "moravine: cannot open the window: %s\n", SDL_GetError());
        std::exit(1);
    }
    video_started_ = true;
    // Without a display SDL falls back to an invisible window, and a station
    // that nobody can see or operate would run on forever: only when asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0) &&
        !(asked && SDL_strcasecmp(asked, driver) == 0)) {
        std::fprintf(stderr, "moravine: cannot open the window: no display (DISPLAY or WAYLAND_DISPLAY not set)\n");
        std::exit(1);
    }
    // Whole screen pixels: sharp text and waterfall at every window size.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    window_ = SDL_CreateWindow("Moravine", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_) {
        // The logical size keeps the aspect ratio (letterbox) and scales by the
        // drawable size, so a HiDPI window draws at its full resolution.
        SDL_RenderSetLogicalSize(renderer_, width, height);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width, height);
    }
    if (!texture_) {
        std::fprintf(stderr, "moravine: cannot open the window: %s\n", SDL_GetError());
        std::exit(1);
    }
    dirty_ = true;
    window_damaged_ = true;
    present();
}

void SdlScreen::push_key(const std::string& key) {
    if (keys_.size() < kTypeAhead) keys_.push_back(key);
}

void SdlScreen::handle_event(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
            else window_damaged_ = true;
            break;
        case SDL_RENDER_DEVICE_RESET:  // the texture is gone with the device
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width_, height_);
            [[fallthrough]];
        case SDL_RENDER_TARGETS_RESET:
            shown_.clear();  // the texture may have lost its content: upload it whole
            dirty_ = true;
            window_damaged_ = true;
            break;
        case SDL_KEYDOWN: {
            modifiers_ = key_modifiers(e.key.keysym.mod);
            std::string key = key_press_text(key_name(e.key.keysym.sym, e.key.keysym.mod), modifiers_);
            if (!key.empty()) push_key(key);
            break;
        }
        case SDL_KEYUP:
            modifiers_ = key_modifiers(e.key.keysym.mod);
            break;
        case SDL_TEXTINPUT:
            for (const std::string& key : text_input_keys(e.text.text, modifiers_)) push_key(key);
            break;
        default:
            break;
    }
}

// Uploads only the rectangle that changed since the last upload: a waterfall
// column or a text field is a small part of the screen, and the texture upload
// (with its conversion) is the dear part of a present.
bool SdlScreen::upload_changes() {
    const size_t row_bytes = static_cast<size_t>(width_) * 3;
    if (shown_.size() != row_bytes * height_) {
        shown_.resize(row_bytes * height_);
        for (int y = 0; y < height_; ++y)
            std::memcpy(shown_.data() + y * row_bytes, video_memory_ + static_cast<size_t>(y) * pitch_, row_bytes);
        return SDL_UpdateTexture(texture_, nullptr, video_memory_, pitch_) == 0;
    }
    int top = -1, bottom = -1;
    size_t first = row_bytes, last = 0;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* now = video_memory_ + static_cast<size_t>(y) * pitch_;
        uint8_t* was = shown_.data() + y * row_bytes;
        if (std::memcmp(now, was, row_bytes) == 0) continue;
        const size_t f = first_difference(now, was, row_bytes);
        const size_t l = last_difference(now, was, row_bytes);
        std::memcpy(was + f, now + f, l - f + 1);
        if (top < 0) top = y;
        bottom = y;
        first = std::min(first, f);
        last = std::max(last, l);
    }
    if (top < 0) return true;
    const int left = static_cast<int>(first / 3), right = static_cast<int>(last / 3);
    const SDL_Rect area{left, top, right - left + 1, bottom - top + 1};
    return SDL_UpdateTexture(texture_, &area, video_memory_ + static_cast<size_t>(top) * pitch_ + left * 3, pitch_) == 0;
}

void SdlScreen::present() {
    if (!texture_) return;
    if (dirty_ && !upload_changes()) shown_.clear();  // upload again in full next time
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    dirty_ = false;
    window_damaged_ = false;
    last_present_ms_ = SDL_GetTicks();
}

void SdlScreen::pump() {
    if (!window_) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle_event(e);
    if ((dirty_ || window_damaged_) && SDL_GetTicks() - last_present_ms_ >= kFrameMs) present();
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
    if (!renderer_) return mouse_;
    int wx = 0, wy = 0;
    const uint32_t buttons = SDL_GetMouseState(&wx, &wy);
    // Window points to screen pixels through the scaling and the letterbox.
    float lx = 0, ly = 0;
    SDL_RenderWindowToLogical(renderer_, wx, wy, &lx, &ly);
    mouse_.x = std::clamp(static_cast<int>(std::floor(lx)), 0, width_ - 1);
    mouse_.y = std::clamp(static_cast<int>(std::floor(ly)), 0, height_ - 1);
    // The mouse driver's button bits: 0 left, 1 right, 2 middle.
    mouse_.buttons = ((buttons & SDL_BUTTON_LMASK) ? 1 : 0) | ((buttons & SDL_BUTTON_RMASK) ? 2 : 0) |
                     ((buttons & SDL_BUTTON_MMASK) ? 4 : 0);
    return mouse_;
}

void SdlScreen::close() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    shown_.clear();
    if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started_ = false;
}
