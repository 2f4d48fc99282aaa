// The start of a policy run: the steps of wqapolicy's main before the
// driver, from the stream set-up to the completed settings. Main thread only.
#pragma once

#include "util/run/runutil.h"

class ThreadThing;

// The run's time stamp, started at once; its total is shown at the end.
extern time_stamp_t runTimeStamp;
extern long runClockTicks;      // clock ticks per second
extern long runStartSeconds;    // the start time, the default evaluation time

// The main thread's record, made on the first call (the start's first
// step, in the main thread); the driver passes it to every phase.
ThreadThing& runMainThread();

// Streams, root check, time stamp, catalog, start time, process id, unique
// text, sort command default, creation mask; then the command line, -Q and
// the settings from the environment up to the banner. 0, or the code that
// ends the run (22 for a refused command line).
int runStartSettings(int argc, char** argv);
// runStartSettings, then the exit handler (when given) registered with
// on_exit, then the names, secret, commands and record framing. Answers the
// status for main: the code that ended the start, else the run's final code.
int runStart(int argc, char** argv, void (*exitHandler)(int, void*));
