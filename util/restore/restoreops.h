// The operation handlers of a work unit and the rules they share. Each takes
// the decoded active path (and the target where the operation has one) and
// the file's number in the snapshot, and returns 0 on success, otherwise -1
// or an error number. They are written for retries: a name already gone
// counts as deleted, a name that now belongs to another inode is left alone.
#pragma once

#include <cstdint>

// Namespace operations.
int createFile(const char* path, uint64_t ino);
int crDir(const char* path, uint64_t ino);
int symLinkFile(const char* path, uint64_t ino, const char* linkText);
int moveFile(const char* path, const char* newPath, uint64_t ino);
int linkFile(const char* path, const char* newPath, uint64_t ino);
int deleteFile(const char* path, uint64_t ino);
int delDir(const char* path, uint64_t ino);
int truncFile(const char* path, uint64_t ino);

// File data and attributes.
#include "platform/libvorq/include/vorq.h"
// MODIFY: one range (or hole) of snapshot inode ino copied into the file at path.
int restoreDelta(const char* path, uint64_t ino, int64_t offset, int64_t length, int hole, int clone);
// The range read through the snapshot scan (with clone, the scan of changes
// against the clone parent) and written to the active file: 0 or an error number.
int copyToActiveFile(vorq_ifile_t* snapFile, vorq_ifile_t* activeFile, int64_t offset, int64_t length, int* hole,
                     int clone);
// The ACL, owner, mode, times and flags of the snapshot's file (0 when the
// file has none in the snapshot).
int restoreAttr(const char* path);
// METACH: extended attributes (in phase 140 only when asked for there, and
// not when the record says they are done) and the other attributes.
int restoreAttribute(const char* path, uint64_t ino, bool xattrIn140, bool xattrDone);

// Clones: CLONE (the clone made of its parent, which must exist, at a name
// that must not), SNAP (the file made a clone parent, its flags set again
// when they had to be cleared), SPLIT (a clone parted from its parent;
// anything but a regular file is left as it is).
int cloneCopyFile(const char* parentPath, const char* clonePath, uint64_t ino);
int cloneSnapFile(const char* path, uint64_t ino);
int cloneSplitFile(const char* path, uint64_t ino);

// The extended attributes of snapshot inode ino put on the active path:
// 0, or an error number.
int restoreXAttr(const char* path, uint64_t ino, int flags);

// Shared rules.
// The parent of path must be an existing directory: 0, the stat result
// (-1 with errno) or -1 with ENOTDIR.
int checkParent(const char* path);
// Clears the immutable and append-only flags of path: 0, -1 when the path
// lies outside the fileset, or the error number of the open or the request.
int clearImuAndApdFlags(const char* path);
// Sets both flags of the active path as the snapshot's file has them: 0 or
// the first failure.
int restoreImuAndApdFlags(const char* path);
// With -i: the object of path (of directory-entry type `type`) made in its parent
// directory under the snapshot's number ino and generation gen, a symbolic link with
// linkText, a clone with cloneParent's (active) number, generation and fileset, a
// character or block device with the device number rdev (major << 16 | minor). A
// name that already carries ino counts as made. 0, or -1 with errno.
int createKeepingNumber(const char* path, const char* parent, unsigned type, uint64_t ino, uint64_t gen,
                        const char* linkText, const vorq_iattr64_t* cloneParent, uint32_t rdev = 0);
// createKeepingNumber's creation with the parent directory opened in tree, and
// without taking the number from its holder first.
int createNumberedIn(vorq_fssnap_handle* tree, const char* path, const char* parent, unsigned type, uint64_t ino,
                     uint64_t gen, const char* linkText, const vorq_iattr64_t* cloneParent, uint32_t rdev);
// True when the normalised path is the fileset path or lies below it.
bool pathInFileset(const char* path, const char* fsetPath);
