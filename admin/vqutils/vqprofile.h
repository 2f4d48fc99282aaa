// The build profile of the library: which of the two framework builds a
// program gets. A program that wants the older build defines the constant
// object vqProgramProfile (constant-initialised, so it is ready before any
// singleton of the library is built); without it the canonical build holds.
#pragma once

struct VqProfile {
    const char* version;      // the library identification traced at start
    const char* date;
    bool functionTrace;       // the function trace and its debug-log section
    bool fullLogOnFailure;    // a failing end copies the debug trace to the program log
    bool debugDumpOnUsr1;     // SIGUSR1 rewrites the debug log ("DEBUG DUMP") and goes on
    const char* timeFormat;   // strftime format of the trace times; null: ISO 8601 stamps
    bool daemonProbe;         // construction asks whether the daemon runs, traces the pid
    bool legacyParse;         // parse, help processing and report of the older build
    bool lastCfgValueWins;    // a repeated daemon-configuration key keeps its last value
    bool legacyDefinitions;   // value types, responses and ends of the older build
    bool legacyRemote;        // remote handling and command lines of the older build
};

// The program's own profile; absent (null address) in programs that keep the
// canonical build.
extern const VqProfile vqProgramProfile __attribute__((weak));

// The profile in force.
const VqProfile& vqProfile();
// Shorthand for the profile's one big switch: the older build.
inline bool vqLegacy() { return vqProfile().legacyDefinitions; }

// The older framework build, as the SMB program and its probe select it.
constexpr VqProfile vqOlderBuildProfile = {
    "vqutils: 4.2.4-0.002", "vqutils: 20170619", false, false, true, "%Y-%m-%d_%H:%M:%S", false, true, true, true, true,
};
