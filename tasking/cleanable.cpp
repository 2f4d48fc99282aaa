// Clean-up registry members. Unlinking takes the registry lock the registry
// stored in the member, so a member destroyed on one thread never races the
// registry's walk on another.
#include "tasking/cleanable.h"

#include "classes/basic/runctx.h"
#include "classes/basic/systemsafe.h"
#include "tasking/lockthing.h"

Cleanable::~Cleanable() = default;

int Cleanable::cleanup() { return 0; }

Cleanable2::~Cleanable2() { unlinkFromRegistry(); }

void Cleanable2::remove() { unlinkFromRegistry(); }

// A registry's walk keeps the lock set while it runs the member's clean-up,
// so a removal on another thread (a destructor, typically) waits for that
// clean-up to end before the object goes.
void Cleanable2::unlinkFromRegistry() {
    MutexThing* lock = __atomic_load_n(&registryLock, __ATOMIC_ACQUIRE);
    if (!lock) {
        unlink();
        return;
    }
    ensureLockRegistry();
    lock->lock(CodePlace::unknownCP, nullptr);
    unlink();
    __atomic_store_n(&registryLock, nullptr, __ATOMIC_RELEASE);
    lock->unlock(CodePlace::unknownCP, nullptr);
}

int Cleanable2::cleanup() { return 0; }
const char* Cleanable2::className() const { return "Cleanable2"; }
const char* Cleanable2::instanceName() const { return "_na_"; }
void Cleanable2::doNotWash() {}

CleanupCmds::CleanupCmds(bool q) : quiet(q), done(false) {}

CleanupCmds::CleanupCmds(const char* const* argv, bool q) : quiet(q), done(false) {
    for (; argv && *argv; argv++) command.append(*argv);
    command.append(nullptr);
}

// The entries themselves belong to the sequence, which frees them.
CleanupCmds::~CleanupCmds() = default;

int CleanupCmds::cleanup() {
    // The switches may be changed by a diagnostic command on another thread.
    if (keepWorkFiles || done) return 0;
    if (command.count() == 0 || command[0] == nullptr) return 0;
    if (debugz) fprintf(sidbug, "~ %s (%s)\n", className(), instanceName());
    char* const* argv = command.argv();
    // The vector's closing null pointer doubles as the empty environment.
    char* const* envp = argv + command.count();
    int rc = system_safe(argv, envp, quiet ? "/dev/null" : nullptr, !launder_safe_exit);
    done = true;
    return rc;
}

const char* CleanupCmds::className() const { return "CleanupCmds"; }

const char* CleanupCmds::instanceName() const {
    const char* text = command[2];
    return text ? text : Cleanable2::instanceName();
}
