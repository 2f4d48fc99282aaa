// The comparison's locks: plain process-wide objects, initialized by the
// set-up so that a failure to make one is reported with its error.
#include "util/restore/restorelocks.h"

pthread_mutex_t diffTabMutex;
pthread_mutex_t dirWorkListMutex;
pthread_cond_t dirWorkListCond;
pthread_mutex_t hardLinkListMutex;
pthread_mutex_t recordMutex[kRecordLocks];
pthread_mutex_t dirScanMutex[kDirScanLocks];

int initRestoreLocks() {
    static bool made = false;
    if (made) return 0;
    int rc = pthread_mutex_init(&diffTabMutex, nullptr);
    if (!rc) rc = pthread_mutex_init(&dirWorkListMutex, nullptr);
    if (!rc) rc = pthread_cond_init(&dirWorkListCond, nullptr);
    if (!rc) rc = pthread_mutex_init(&hardLinkListMutex, nullptr);
    for (int i = 0; !rc && i < kRecordLocks; ++i) rc = pthread_mutex_init(&recordMutex[i], nullptr);
    for (int i = 0; !rc && i < kDirScanLocks; ++i) rc = pthread_mutex_init(&dirScanMutex[i], nullptr);
    made = rc == 0;
    return rc;
}
