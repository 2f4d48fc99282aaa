// The locks of the restore's comparison, made once by the set-up before the
// changed-inode scan and never destroyed: the table's lock, the work stack's
// lock and condition, the link-name list's lock, one writer lock per record
// type and the eight directory-scan locks that guard the items' fields.
#pragma once

#include <pthread.h>

constexpr int kRecordLocks = 8;
constexpr int kDirScanLocks = 8;

extern pthread_mutex_t diffTabMutex;
extern pthread_mutex_t dirWorkListMutex;
extern pthread_cond_t dirWorkListCond;
extern pthread_mutex_t hardLinkListMutex;
extern pthread_mutex_t recordMutex[kRecordLocks];
extern pthread_mutex_t dirScanMutex[kDirScanLocks];

// Initializes every lock with default attributes (again only after a
// process fork, never while one is held): 0 or the first failure's error.
int initRestoreLocks();
