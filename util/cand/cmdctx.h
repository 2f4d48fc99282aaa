// Running an external-pool or external-list script: the only way the policy
// engine starts one. The script is started directly (no shell) as
//   EXEC WORD LISTPATH OPTS-WORDS...      or, when EXEC ends in "/",
//   EXEC+WORD LISTPATH OPTS-WORDS...
// with OPTS split at blanks, tabs and newlines and nothing interpreted. Its
// standard output and error are copied to the run's error stream as they
// arrive; the five signals the engine's threads block are unblocked in the
// script only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CmdCtx {
    // The command word of a rule kind: "PURGE", "MIGRATE" (or "PREMIGRATE"
    // when premigrate is set), "PREMIGRATE", "RECALL", "LIST", "INTRAVORQ",
    // "XGROUPPOOL", "XENCRYPTCHANGE"; "IGNORE" for 0 and kinds above 8.
    static const char* commandWord(int kind, bool premigrate = false);

    // Runs the script and waits for it. Result: 0 on success; the exit code
    // when it exited non-zero; the raw wait status (signal number, plus 128
    // with a core dump) when a signal ended it; the errno when it could not
    // be started, its output not read or the wait failed. A non-zero result
    // raises the warning code to at least that value, prints message 27/318
    // with the command text and counts one bunch with errors.
    static int32_t invoke(const char* exec, const char* word, const char* opts, const char* listPath);

    // The text that names a call in messages and the debug line:
    // EXEC[ ]WORD 'LISTPATH' OPTS 2>&1 (never run).
    static std::string commandText(const char* exec, const char* word, const char* opts, const char* listPath);

    // The program and its arguments as invoke starts them.
    static std::vector<std::string> argumentVector(const char* exec, const char* word, const char* opts,
                                                   const char* listPath);
};
