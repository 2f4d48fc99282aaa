// Trace set-up that a program's main runs at start: it opens the trace
// device, takes the writing mode from the kernel's trace mode, and takes one
// trace class's level from the kernel module. Runs before threads start.
#pragma once

// Opens /dev/trace0 write-only and close-on-exec into TraceDevHandle (unless
// open) and sets DTrace's writing mode from the kernel mode: 1 and 5 give 5,
// 2 to 4 give 4, anything else or a failed request 0. Returns the mode set.
int setupTraceMode();

// As the super-user: setupTraceMode, then sets the class's entry of
// TraceFlagsP to the kernel module's level for it, or to 4 when that cannot
// be read (the module's device does not open, or the request fails). Does
// nothing for other users. 0, or 22 for a class outside 0..71.
int setupKernelTrace(int traceClass);
