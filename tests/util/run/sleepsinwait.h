// Tests of waits: whether a thread that published its record in waiting
// sleeps in a condition wait before it has returned (back). Waits for one
// or the other, 60 s at most, not for a guessed time.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "tasking/lockthing.h"
#include "tasking/lockthing_util.h"

inline bool sleepsInWait(const std::atomic<ThreadThing*>& waiting, const std::atomic<bool>& back) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !back && std::chrono::steady_clock::now() < end; std::this_thread::yield()) {
        ThreadThing* tt = waiting;
        if (tt && lockrec::get(tt->waitingPlace)) return true;
    }
    return false;
}
