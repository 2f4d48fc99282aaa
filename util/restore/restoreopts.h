// The command line of wqrestorefileset: its three forms (TEST, the LIST work
// unit, the main run), the options with their checks in their fixed order,
// the usage text and the settings that follow from the options. Fills rctx.
#pragma once

// Reads argv into rctx. 0 when the line is accepted (rctx.form tells which
// form), 255 after the usage text (or the too-few-arguments message and the
// usage text) was printed on standard error. Nothing is created.
int parseRestoreArgs(int argc, char** argv);

// Usage text 27/580 with the base name of the program's path.
void printRestoreUsage(const char* argv0);

// The exec and engine commands, the keep flag, fdeviceP and the plain device.
void deriveRestoreSettings();

// SIGINT and SIGTERM end the process at once with status 4: no clean-up, no
// message, the workspace left as it is.
void installRestoreSignals();
