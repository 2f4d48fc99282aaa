// The policy engine's command line: the device or directory first, then the
// options read from the second argument on into the run settings
// (runsettings.h), the message levels, the processing modes and helper mode.
// Reading opens no file and starts nothing, so a refused command line leaves
// no trace but its messages; -Q is opened afterwards by openMessagesFile.
#pragma once

#include "pc/fc/fcstring.h"

// Option texts that the environment completes (runenv); empty when not given.
extern fcString optSharedTmp;     // -g
extern fcString optLocalTmp;      // -s
extern fcString optFilelistPrefix;  // -f
extern fcString optIPv6Text;      // -Z as given, "no" when not given
extern bool periSecsGiven;        // -z was given

// Puts every setting of the command line back to its default (the default
// effective date is the present time in UTC).
void setRunOptionDefaults();
// Reads argv into the settings (argv[0] the program, argv[1] the device).
// 0, or 22 after the option message where there is one, the usage message,
// warning code 22 and one class-17 impact.
int parseRunOptions(int argc, char** argv);
// The usage message on the error stream.
void printRunUsage();
// Records a command-line refusal: usage message, warning 22, one class-17
// impact; returns 22.
int refuseCommandLine();
// -Q: points the output, error, debug and progress streams at the file,
// opened for appending and line buffered. 0, or 22 after 27/312.
int openMessagesFile();
// True when a sort-options text holds only letters, digits, blanks and
// - = % . , / : + _ (it is pasted into shell lines unquoted).
bool sortOptsAllowed(const char* text);
// -L: verbflags from 0 with the bits of every level up to level.
void applyMsgLevel(int level);
