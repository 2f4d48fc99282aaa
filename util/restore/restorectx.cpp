// The one run context of a restore process.
#include "util/restore/restorectx.h"

#include <new>

RestoreCtx rctx;

void resetRestoreCtx() {
    rctx.~RestoreCtx();
    new (&rctx) RestoreCtx();
}
