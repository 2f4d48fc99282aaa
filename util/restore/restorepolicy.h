// Phase runs through the policy engine: the option texts of the engine and
// of the work units, the generated policy, one phase run with its retries on
// lists trimmed of the operations that the work units reported done in their
// checkpoint files. Main thread of the main run only.
#pragma once

#include <cstddef>
#include <string>

constexpr int kPhaseRetries = 3;

// pcOpt, sortPcOpt, commExeOpt, sortCommExeOpt and restoreLogFile from rctx
// (with the node definition as it now stands). Every value that reaches
// the work unit through OPTS is percent-encoded (no quote, blank or
// backslash remains); the node definition and the workspace path are
// quoted for the engine's shell line. 0, or 36 when a text does not fit.
int buildOptionTexts();

// exeOpt, pcCmd and opFilePath of one phase (its number and list name);
// single: the whole list in one bunch. 0, or 36 when a text does not fit.
int buildPhaseTexts(int phase, const char* listName, bool single, char* exeOpt, size_t exeOptSize,
                    char* pcCmd, size_t pcCmdSize, char* opFilePath, size_t opFilePathSize);

// Writes "%s/policy" of the workspace: 0, an error number, or -1 for a
// failed write.
int writePolicy(const char* exec, const char* opts);

// One phase: the engine run and up to three retries. 0, or the failing
// result (see the source).
int executePolicy(const char* pcCmd, const char* exeOpt, const char* opFilePath);

// Removes from the list the records that the checkpoint files of the main
// run pid mark as done; the first list stays as "LIST.orig". 0 or non-zero.
int updateOpList(const char* listPath, int pid);

// The key of a done operation (inode number and whole operation text) of an
// operation-list record line of len bytes, or of a checkpoint line; false
// when the line does not parse. Equal keys mean the same operation.
bool recordKey(const char* line, size_t len, std::string& key);
bool checkpointKey(const char* line, std::string& key);
