// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of the maps' data from the loop that takes the messages to a
// thread that draws them: the loop puts a copy and never waits for the
// drawing; a copy put while the last one is still waiting replaces it (only
// the newest map is worth drawing), and the drawing thread sleeps until
// there is one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class NewestCopy {
public:
    // From the loop: replaces a copy not yet taken.
    void put(T value) {
        std::lock_guard<std::mutex> g(lock_);
        if (next_) ++replaced_;
        next_ = std::move(value);
        wake_.notify_all();
    }
    // From the drawing thread: the newest copy, once there is one; nullopt
    // once closed and nothing is left.
    std::optional<T> take() {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [&] { return closed_ || next_; });
        std::optional<T> out = std::move(next_);
        next_.reset();
        return out;
    }
    // No more copies: take() hands what is still waiting, then nullopt.
    void close() {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        wake_.notify_all();
    }
    // Copies that were replaced before they were taken.
    long replaced() {
        std::lock_guard<std::mutex> g(lock_);
        return replaced_;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<T> next_;
    bool closed_ = false;
    long replaced_ = 0;
};
