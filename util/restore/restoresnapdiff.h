// The snapshot-difference report of a comparison run (-n): its file, the
// header and its count line, the path encoding of -e and the line writers
// of the operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// The open report, or null.
extern FILE* snapDiffFileP;

// Percent-encodes input into output (size bytes): letters, digits and 27
// punctuation characters are copied, every other byte becomes '%' and two
// upper-case hex digits. 0, or -1 when the result does not fit.
int snapDiffPercentEncode(char* output, const char* input, size_t size);

// The default report name ("<root>/snapdiff.DEV.FSET.OLD.NEW.YYYYMMDD.hh.mm.ss")
// for the local time `when` into out: 0, or 36 when it does not fit.
int makeSnapDiffName(char* out, size_t outSize, const char* root, time_t when);

// Opens the report: the -F name with O_NOFOLLOW, else the default name under
// the kept root, only when that root is usable, created new (O_EXCL,
// O_NOFOLLOW, mode 0600). 0, or 15 after the "%s: %s" message of 27/207.
int openSnapDiffFile(time_t when);

// The header lines with the count line's first form.
int printSnapDiffHeader(const char* olderSnapshot, const char* newerSnapshot);

// Rewrites the count line as complete with the counted operations and the
// run's result, then closes the report: 0 or an error number.
int finishSnapDiffFile(int result);

// One report line for one operation (the target is the second path of MOVE,
// LINK and CLONE, without its "PATH:" tag), counted when written: 0, -1 for
// an operation without a report form or a missing path, else the writer's
// result.
int writeSnapDiffRecord(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode,
                        int64_t offset, int64_t length, int hole, int clone, const char* target);

// CREATE, MKDIR and SYMLINK lines, and WRITE lines for CREATE and MODIFY
// with a length (MODIFY without one writes nothing): the parent is looked up
// in the new tree for every code. 0, the look-up's error, 2 when the new
// tree has no attributes for the parent or the file, the link read's
// result, -1 when an encoded path does not fit, or the write's error.
int sdCreate(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode, int64_t offset,
             int64_t length, int hole, int clone);
// A MOVE line from path to target, with the target's parent in the new tree
// and both generations from its scan: results as sdCreate's, -1 for a
// missing path.
int sdMove(FILE* file, int iAgg, uint64_t inode, const char* path, const char* target);

// The operation lines of a comparison that found changes, read from the
// operation lists of the run's shared directory in replay order: 0, -1 for
// a list that does not open, a record without a report form or a record a
// list must not hold, the record reader's result, or the first failing
// line's result.
int processSnapDiff();

int sdDel(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode);
int sdLink(FILE* file, int iAgg, const char* path, const char* newPath);
int sdClone(FILE* file, int iAgg, const char* parentPath, const char* clonePath);
int sdSplit(FILE* file, int iAgg, const char* path);
int sdSnap(FILE* file, int iAgg, const char* path);
int sdTrunc(FILE* file, int iAgg, uint64_t inode, const char* path, int64_t size);
int sdMetaCh(FILE* file, int iAgg, uint64_t inode, const char* path);
int sdWrite(FILE* file, int iAgg, uint64_t inode, const char* path, int64_t offset,
            int64_t length, int hole, int clone);
