#pragma once

#include "keyboard_service.h"
#include "program_stop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// Keys at given polls (one poll per pen step). After the last scripted key every poll returns
// "Q", as redirected input does at its end, unless end_after_script is false.
struct FakeKeyboard final : KeyboardService {
    struct ScriptedKey {
        std::uint64_t at_poll; // 1 = the first poll
        KeyText key;
    };
    std::vector<ScriptedKey> script; // in poll order
    bool end_after_script = true;
    // Keys for the hold's wait, in order; when none are left the wait returns "Q" (end of input).
    std::deque<KeyText> wait_keys;
    // A run that polls this often has lost its way: it is stopped.
    std::uint64_t max_polls = 50'000'000;

    // Called on every poll with its number, before the key is taken (e.g. to look at the screen
    // mid-sweep), and on every wait of the hold before it returns.
    std::function<void(std::uint64_t poll)> on_poll;
    std::function<void()> on_wait;

    std::uint64_t polls = 0;
    std::uint64_t waits = 0;
    std::size_t next = 0;

    KeyText poll_key() override {
        ++polls;
        if (polls > max_polls) {
            throw ProgramStop{1, "poll_key", "fake keyboard: too many polls"};
        }
        if (on_poll) {
            on_poll(polls);
        }
        if (next < script.size()) {
            if (script[next].at_poll <= polls) {
                return script[next++].key;
            }
            return {};
        }
        return end_after_script ? KeyText("Q") : KeyText();
    }

    KeyText wait_key() override {
        ++waits;
        if (on_wait) {
            on_wait();
        }
        if (wait_keys.empty()) {
            return "Q";
        }
        KeyText key = wait_keys.front();
        wait_keys.pop_front();
        return key;
    }
};
