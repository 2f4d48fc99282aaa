// Record writers that look into file data: a file made again with the
// ranges it holds, the ranges in which a changed file differs, a clone child
// made again, and a moved regular file turned into the move, delete, create
// and clone records its clone kinds call for. They run under the record
// locks of types 0, 2 and 6.
#pragma once

#include <cstdint>

// CREATE, MODIFY or DELFILE of one inode: 0; 2 when an inode cannot be
// opened; the negative result of a failed link read; else the failing read's
// error number or the failing record's result.
int ListRecord(const char* path, uint64_t ino, int opCode);
// The CLONE records of a clone child: 0 or -1.
int listCloneCreate(const char* path, uint64_t ino);
// The records of a regular file named srcPath in the old tree and newPath in
// the new one: 0; -1 without an item; else the failing writer's result.
int ListRegMoveBack(uint64_t ino, const char* srcPath, const char* newPath, uint8_t flags);

// How ranges are cut into records: rule A cuts data into frames and keeps a
// hole whole (files made again); rule B cuts both (changed files).
enum class Piecing { A, B };
// Writes one range [start, start+len) as MODIFY records into the list.
int writeRangeRecords(int list, const char* path, uint64_t ino, int64_t start, uint64_t len,
                      int hole, unsigned cloneFile, Piecing rule, uint64_t frame);
