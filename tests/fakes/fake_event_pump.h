#pragma once

#include "event_pump.h"

#include <deque>

// An event pump without a window: waits on a descriptor are real polls, window keys are
// scripted. A wait that would wake on a key delivers the next of keys_arriving instead.
struct FakeEventPump : EventPump {
    std::deque<KeyText> keys;
    std::deque<KeyText> keys_arriving;
    int pumps = 0;
    int waits = 0;
    int last_wait_fd = -2;
    int last_wait_timeout_ms = -2;

    void pump() override {
        ++pumps;
        EventPump::pump();
    }
    bool wait(int fd, int timeout_ms, bool wake_on_key) override {
        ++waits;
        last_wait_fd = fd;
        last_wait_timeout_ms = timeout_ms;
        if (wake_on_key && !keys_arriving.empty()) {
            keys.push_back(keys_arriving.front());
            keys_arriving.pop_front();
            return false;
        }
        return EventPump::wait(fd, timeout_ms, wake_on_key);
    }
    bool take_key(KeyText& key) override {
        if (keys.empty()) {
            return false;
        }
        key = keys.front();
        keys.pop_front();
        return true;
    }
};
