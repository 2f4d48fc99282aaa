// The run of one restore process after its command line: the common set-up,
// then either the work unit (phase 3 or more) or the main run (banner,
// preparation, helper nodes, phases 1 and 2, the plan and the restore phases
// through the policy engine, the fileset information), then the end (final
// log line, the workspace's end, the release). Main thread.
#pragma once

// One restore phase of the main run: its number, list and texts.
struct RestorePhase {
    int phase;
    const char* list;
    bool single;          // the whole list in one bunch, in list order
    const char* startLog;
    const char* endLog;
    int startMsg;         // message of set 27 to standard output, 0: none
    const char* startText;  // its default text
    int failMsg;          // message of set 27 to standard error
    const char* failText;
    int code;             // diagnostic code of its failure
};

// The restore phases in the order the main run runs them (phase 140 among
// them; it is left out with -x). count receives their number.
const RestorePhase* restorePhaseTable(int* count);

// The exit status of the process: 0, the first failure's code, or the
// workspace end's result.
int runRestore();
