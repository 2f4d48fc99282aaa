// The command functions: system runs its text through the shell and stores
// the exit code under "RC" and the output under "RESULT" of the database's
// lookup map; system_lw starts the program itself (blank-split words, only
// output redirection, empty environment, no PATH search). Both block the
// evaluating thread, under the evaluation lock, until the command ends.
#pragma once

#include <vector>

#include "pc/sql/sqlxfnode.h"

class VirtPosix;

// Running the policy author's own line is the point of these functions, and
// they usually run as root: never build their text from file attributes
// (names, paths, extended attributes). A file name then becomes shell syntax
// for system, and a directory named "x >" a redirection for system_lw.
// Each call starts a process while the evaluation lock is held, stalling
// every directory thread of a shared scan for its duration.
class sqlxfSystem : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 412;

    sqlxfSystem() = default;
    sqlxfSystem(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    // Steps shared by both: the command and second argument, the file lock
    // and the runner's before hook. 1 when the result is NULL and nothing
    // runs, 0 to run, -1 on failure; runner is set when the host has one.
    int startCommand(VirtPosix*& runner);
    // The runner's after hook and release, when there is one.
    static void finishRunner(VirtPosix* runner);
    // The file lock taken back; 0, or -1 when the service refuses.
    int retakeFileLock();
    // Stores text under key in the lookup map, one final newline dropped.
    void store(const char* key, const fcString& text, bool dropNewline);

    fcString output;
};

class sqlxfSystem_lw : public sqlxfSystem {
public:
    // The command line split into words: argv ends with a null entry; the
    // last redirection's target (redirected set when there was one) and
    // whether any redirection had two '>'. Words point into line.
    struct Split {
        std::vector<char*> argv;
        bool redirected = false;
        const char* target = nullptr;
        bool append = false;
    };
    // Splits line in place at blanks; quotes are ordinary characters.
    static void splitLine(char* line, Split& out);
    // The wait status as the function's result: a nonzero exit byte is the
    // exit code, anything else stays as it is (a signal number).
    static int foldStatus(int status);

    sqlxfSystem_lw() = default;
    sqlxfSystem_lw(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    // Starts the program and waits; false when it could not be started.
    bool run(Split& split, int* status);
    std::vector<char> line;
};

sqlFunction* sqlxfSystem_use();
sqlFunction* sqlxfSystem_lw_use();
