// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/sdl_screen.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's own handler ends the process on any protocol error. The errors that
// reach it here are late ones about a window already gone (a wake-up sent to
// the window as it closes): reported, never fatal.
int report_x_error(Display* display, XErrorEvent* e) {
    char text[128] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "moravine: X error ignored: %s (request %d)\n", text, e->request_code);
    return 0;
}
#endif

// Before the video subsystem starts: SDL's X11 driver keeps the handler it
// finds and puts it back before it closes its connections, which is when an
// error about the wake-up sent to the closing window arrives. A handler set
// after the start would be gone by then.
void ignore_late_x_errors() {
#if defined(SDL_VIDEO_DRIVER_X11)
    XSetErrorHandler(report_x_error);
#endif
}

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
    // The window surface drawn by SDL itself, not through a GL texture: on a
    // machine without a GPU the GL path is a software rasteriser that costs
    // several milliseconds and tens of megabytes for every present.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ignore_late_x_errors();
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
        // A display is named but its driver did not come up: once more with that
        // driver alone, which either gets through or says why it cannot.
        const char* x11 = SDL_getenv("DISPLAY");
        const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
        const char* named = x11 && *x11 ? "x11" : wayland && *wayland ? "wayland" : nullptr;
        if (!named) {
            std::fprintf(stderr, "moravine: cannot open the window: no display (DISPLAY or WAYLAND_DISPLAY not set)\n");
            std::exit(1);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, named);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "moravine: cannot open the window on %s: %s\n",
                         named == std::string_view("x11") ? x11 : wayland, SDL_GetError());
            std::exit(1);
        }
    }
    const char* renderer = SDL_getenv("MORAVINE_RENDERER");
    const bool accelerated = renderer && SDL_strcasecmp(renderer, "accelerated") == 0;
    if (renderer && !accelerated && SDL_strcasecmp(renderer, "software") != 0) {
        std::fprintf(stderr, "moravine: MORAVINE_RENDERER=%s: not a choice (software or accelerated)\n", renderer);
        std::exit(2);
    }
    // Whole screen pixels: sharp text and waterfall at every window size.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    window_ = SDL_CreateWindow("Moravine", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    // A video driver without a surface of its own (Wayland) presents through
    // the renderer.
    const bool surface = window_ && !accelerated && SDL_GetWindowSurface(window_) != nullptr;
    bool ready = surface;
    if (window_ && !surface) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_) {
            // The logical size keeps the aspect ratio (letterbox) and scales by the
            // drawable size, so a HiDPI window draws at its full resolution.
            SDL_RenderSetLogicalSize(renderer_, width, height);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width, height);
        }
        ready = texture_ != nullptr;
    }
    if (!ready) {
        std::fprintf(stderr, "moravine: cannot open the window: %s\n", SDL_GetError());
        std::exit(1);
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    display_fd_ = -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_GetWindowWMInfo(window_, &wm) && wm.subsystem == SDL_SYSWM_X11)
        display_fd_ = ConnectionNumber(wm.info.x11.display);
#endif
    span_lo_.assign(static_cast<size_t>(height), 0);
    span_hi_.assign(static_cast<size_t>(height), -1);
    surface_w_ = surface_h_ = -1;
    mark_all();
    window_damaged_ = true;
    present();
}

void SdlScreen::mark_all() {
    for (int y = 0; y < height_; ++y) {
        span_lo_[static_cast<size_t>(y)] = 0;
        span_hi_[static_cast<size_t>(y)] = width_ - 1;
    }
    dirty_top_ = 0;
    dirty_bottom_ = height_ - 1;
    dirty_ = true;
}

void SdlScreen::changed() {
    if (video_memory_) mark_all();
}

void SdlScreen::changed_bytes(int64_t offset, int32_t count) {
    if (!video_memory_ || offset < 0 || count <= 0) return;
    // A column is painted row after row: the row is found without a division
    // when the change lies in the row of the last one or next to it.
    int64_t row = last_row_;
    const int64_t row_start = row * pitch_;
    if (offset >= row_start + pitch_ && offset < row_start + 2 * pitch_) ++row;
    else if (offset < row_start && offset >= row_start - pitch_) --row;
    else if (offset >= row_start + pitch_ || offset < row_start) row = offset / pitch_;
    if (row >= height_) return;
    last_row_ = row;
    const int64_t in_row = offset - row * pitch_;
    const int x0 = static_cast<int>(in_row / 3);
    if (x0 >= width_) return;  // the padding at the end of a line
    const int x1 = std::min(width_ - 1, static_cast<int>((in_row + count - 1) / 3));
    const auto y = static_cast<size_t>(row);
    if (span_lo_[y] > span_hi_[y]) {
        span_lo_[y] = x0;
        span_hi_[y] = x1;
    } else {
        span_lo_[y] = std::min(span_lo_[y], x0);
        span_hi_[y] = std::max(span_hi_[y], x1);
    }
    dirty_top_ = std::min(dirty_top_, static_cast<int>(row));
    dirty_bottom_ = std::max(dirty_bottom_, static_cast<int>(row));
    dirty_ = true;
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
            mark_all();  // the texture may have lost its content: upload it whole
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

void SdlScreen::present() {
    if (renderer_) present_texture();
    else if (window_) present_surface();
    for (int y = dirty_top_; y <= dirty_bottom_; ++y) {
        span_lo_[static_cast<size_t>(y)] = 0;
        span_hi_[static_cast<size_t>(y)] = -1;
    }
    dirty_top_ = height_;
    dirty_bottom_ = -1;
    dirty_ = false;
    window_damaged_ = false;
    last_present_ms_ = SDL_GetTicks();
}

// Uploads the box around the changed rows to the texture, then lets the
// renderer draw the whole window.
void SdlScreen::present_texture() {
    if (!texture_) return;
    if (dirty_top_ <= dirty_bottom_) {
        int left = width_, right = -1;
        for (int y = dirty_top_; y <= dirty_bottom_; ++y) {
            if (span_lo_[static_cast<size_t>(y)] > span_hi_[static_cast<size_t>(y)]) continue;
            left = std::min(left, span_lo_[static_cast<size_t>(y)]);
            right = std::max(right, span_hi_[static_cast<size_t>(y)]);
        }
        const SDL_Rect area{left, dirty_top_, right - left + 1, dirty_bottom_ - dirty_top_ + 1};
        SDL_UpdateTexture(texture_, &area, video_memory_ + static_cast<size_t>(dirty_top_) * pitch_ + left * 3, pitch_);
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

// Converts the changed spans of the video memory into the window surface,
// scaled to the nearest pixel, and shows only those rectangles.
void SdlScreen::present_surface() {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return;
    if (s->w != surface_w_ || s->h != surface_h_) {
        surface_w_ = s->w;
        surface_h_ = s->h;
        // The largest view of the screen's aspect ratio that fits the window.
        if (static_cast<int64_t>(s->w) * height_ <= static_cast<int64_t>(s->h) * width_) {
            view_w_ = s->w;
            view_h_ = static_cast<int>(static_cast<int64_t>(s->w) * height_ / width_);
        } else {
            view_h_ = s->h;
            view_w_ = static_cast<int>(static_cast<int64_t>(s->h) * width_ / height_);
        }
        view_x_ = (s->w - view_w_) / 2;
        view_y_ = (s->h - view_h_) / 2;
        src_x_.resize(static_cast<size_t>(std::max(view_w_, 0)));
        for (int dx = 0; dx < view_w_; ++dx)
            src_x_[static_cast<size_t>(dx)] = static_cast<int>(static_cast<int64_t>(dx) * width_ / view_w_);
        window_damaged_ = true;
    }
    if (window_damaged_) mark_all();
    if (view_w_ <= 0 || view_h_ <= 0 || dirty_top_ > dirty_bottom_) return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    if (window_damaged_) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));

    const SDL_PixelFormat* f = s->format;
    const bool direct = f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0;
    // First window row or column showing screen row or column v (of n, in m).
    auto first_shown = [](int v, int n, int m) { return static_cast<int>((static_cast<int64_t>(v) * m + n - 1) / n); };
    auto draw = [&](int x0, int x1, int y0, int y1, std::vector<SDL_Rect>& rects) {
        const int cx0 = first_shown(x0, width_, view_w_), cx1 = first_shown(x1 + 1, width_, view_w_) - 1;
        const int cy0 = first_shown(y0, height_, view_h_), cy1 = first_shown(y1 + 1, height_, view_h_) - 1;
        if (cx0 > cx1 || cy0 > cy1) return;
        for (int dy = cy0; dy <= cy1; ++dy) {
            const int sy = static_cast<int>(static_cast<int64_t>(dy) * height_ / view_h_);
            const uint8_t* src = video_memory_ + static_cast<size_t>(sy) * pitch_;
            uint8_t* dst = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(view_y_ + dy) * s->pitch +
                           static_cast<size_t>(view_x_ + cx0) * f->BytesPerPixel;
            for (int dx = cx0; dx <= cx1; ++dx, dst += f->BytesPerPixel) {
                const uint8_t* p = src + 3 * src_x_[static_cast<size_t>(dx)];
                const uint32_t v = direct ? (uint32_t{p[2]} << f->Rshift) | (uint32_t{p[1]} << f->Gshift) |
                                                (uint32_t{p[0]} << f->Bshift) | f->Amask
                                          : SDL_MapRGB(f, p[2], p[1], p[0]);
                std::memcpy(dst, &v, f->BytesPerPixel);  // the low bytes: little-endian pixels
            }
        }
        rects.push_back(SDL_Rect{view_x_ + cx0, view_y_ + cy0, cx1 - cx0 + 1, cy1 - cy0 + 1});
    };

    // Runs of rows whose spans overlap become one rectangle each: a waterfall
    // column is one, a line of header text another.
    std::vector<SDL_Rect> rects;
    int run_top = -1, run_lo = 0, run_hi = -1;
    for (int y = dirty_top_; y <= dirty_bottom_ + 1; ++y) {
        const bool row_changed = y <= dirty_bottom_ && span_lo_[static_cast<size_t>(y)] <= span_hi_[static_cast<size_t>(y)];
        const int lo = row_changed ? span_lo_[static_cast<size_t>(y)] : 0;
        const int hi = row_changed ? span_hi_[static_cast<size_t>(y)] : -1;
        if (run_top >= 0 && row_changed && lo <= run_hi + 1 && hi >= run_lo - 1) {
            run_lo = std::min(run_lo, lo);
            run_hi = std::max(run_hi, hi);
            continue;
        }
        if (run_top >= 0) draw(run_lo, run_hi, run_top, y - 1, rects);
        run_top = row_changed ? y : -1;
        run_lo = lo;
        run_hi = hi;
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (window_damaged_) SDL_UpdateWindowSurface(window_);
    else if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
}

void SdlScreen::pump() {
    if (!window_) return;
    // The loops poll many thousand times a second in a fast run; asking the
    // display for events once a millisecond is as prompt for keys and mouse.
    const uint32_t now = SDL_GetTicks();
    if (now != last_events_ms_) poll_events();
    if ((dirty_ || window_damaged_) && now - last_present_ms_ >= kFrameMs) present();
}

void SdlScreen::poll_events() {
    last_events_ms_ = SDL_GetTicks();
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle_event(e);
}

void SdlScreen::wait(int ms) {
    SDL_Event e;
    if (!window_) SDL_Delay(static_cast<uint32_t>(ms));
    else if (SDL_WaitEventTimeout(&e, ms)) handle_event(e);
    if (window_) poll_events();
    pump();
}

void SdlScreen::wait_event(int timeout_ms) {
    if (!window_) {
        wait(10);
        return;
    }
    // SDL's wait returns on the event it takes out of the queue (without one to
    // fill it may sleep past events); that event is handled here.
    SDL_Event e;
    bool got = false;
    if (dirty_ || window_damaged_) {
        // The changes wait for their present, which is due within a frame.
        const uint32_t since = SDL_GetTicks() - last_present_ms_;
        if (since < kFrameMs) {
            const int frame = static_cast<int>(kFrameMs - since);
            got = SDL_WaitEventTimeout(&e, timeout_ms >= 0 ? std::min(frame, timeout_ms) : frame) != 0;
        }
    } else {
        got = (timeout_ms >= 0 ? SDL_WaitEventTimeout(&e, timeout_ms) : SDL_WaitEvent(&e)) != 0;
    }
    if (got) handle_event(e);
    poll_events();
    pump();
}

void SdlScreen::wait_event_or(int fd, int timeout_ms) {
    if (!window_ || display_fd_ < 0) {
        wait_event(timeout_ms);
        return;
    }
    // A present asks the display for a reply, which may bring events along into
    // the client's queue: present first, then take every event there is, so
    // that anything new must arrive on the connection itself.
    pump();
    poll_events();
    if (quit_) return;
    int timeout = -1;
    if (dirty_ || window_damaged_) {
        const uint32_t since = SDL_GetTicks() - last_present_ms_;
        timeout = since < kFrameMs ? static_cast<int>(kFrameMs - since) : 0;
    }
    if (timeout_ms >= 0 && (timeout < 0 || timeout_ms < timeout)) timeout = timeout_ms;
    pollfd fds[2] = {{display_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    poll(fds, 2, timeout);
    poll_events();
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
    int wx = 0, wy = 0;
    const uint32_t buttons = SDL_GetMouseState(&wx, &wy);
    // Before the pointer has been over the window SDL reports 0,0.
    if (SDL_GetMouseFocus() == window_) pointer_seen_ = true;
    mouse_.known = pointer_seen_;
    // Window points to screen pixels through the scaling and the letterbox.
    float lx = 0, ly = 0;
    if (renderer_) {
        SDL_RenderWindowToLogical(renderer_, wx, wy, &lx, &ly);
    } else if (view_w_ > 0 && view_h_ > 0) {
        lx = static_cast<float>(static_cast<double>(wx - view_x_) * width_ / view_w_);
        ly = static_cast<float>(static_cast<double>(wy - view_y_) * height_ / view_h_);
    }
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
    video_memory_ = nullptr;
    if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started_ = false;
}
