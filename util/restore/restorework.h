// A work unit: the engine's file list of one bunch carried out line by line
// with the operation handlers, every success recorded in the unit's
// checkpoint file and the first failure in the fatal-error file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One decoded line of a work unit's file list.
struct WorkOp {
    uint64_t ino = 0;
    std::string shown;      // the shown text as the line carried it
    int opCode = 0;
    int64_t offset = 0;
    uint64_t length = 0;
    int hole = 0;
    int clone = 0;
    std::string path;       // decoded
    std::string target;     // decoded, after "PATH:"; empty when none
};

// Decodes one line (len bytes, its newline optional): 0, or 22 for a line
// that does not parse (not four values before " -- ", a shown text with
// fewer than six values, no path start).
int parseWorkLine(const char* line, size_t len, bool snapdiffEncode, WorkOp& out);
// True when the operation needs a target and the line has none.
bool workOpNeedsTarget(int opCode);

// Carries out an operation with its handler: 0, -1 or an error number.
int runWorkOp(const WorkOp& op);

// Runs the list: 0 when every line was carried out, else the non-zero
// status also appended to the fatal-error file.
int doWorkUnit(const char* listPath, int checkpointTag);

// A copy of text (encode false), else percent-encoded (tab, newline, blank
// and all punctuation, or the report's encoding, which keeps the slash, when
// snapdiff is set). The caller frees the result; null without memory.
char* allocAndEncode(const char* text, bool encode, bool snapdiff);
