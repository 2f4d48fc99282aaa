// Test helper: sets TZ (a POSIX zone string, so no tzdata is needed) for one
// scope and restores the previous zone afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

struct ScopedTz {
    std::string saved;
    bool had;
    explicit ScopedTz(const char* tz) {
        const char* old = getenv("TZ");
        had = old != nullptr;
        if (old) saved = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};
