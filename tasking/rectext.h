// A text pointer of a thread record that its own thread changes while dumps
// on other threads read it: every store releases and every load acquires,
// so a plain assignment or read at any call site is a whole-word atomic one.
#pragma once

class RecText {
public:
    constexpr RecText(const char* s = nullptr) : text(s) {}  // NOLINT: assigned and read as a plain pointer
    RecText(const RecText&) = delete;
    RecText& operator=(const RecText&) = delete;

    RecText& operator=(const char* s) {
        __atomic_store_n(&text, s, __ATOMIC_RELEASE);
        return *this;
    }
    operator const char*() const { return __atomic_load_n(&text, __ATOMIC_ACQUIRE); }  // NOLINT

private:
    const char* text;
};
