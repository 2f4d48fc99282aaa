// Members of the run's clean-up registries. A registry links a Cleanable2
// under its own mutex and records that mutex in the member, so unlinking
// (remove or destruction, on any thread) always happens under the same lock
// that guards the registry's walk. CleanupCmds runs a prepared command once.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "util/stringvctrseq.h"

class MutexThing;

// A ring member with a clean-up hook that does nothing by default.
class Cleanable : public DoublyLinked {
public:
    Cleanable() = default;
    ~Cleanable() override;

    // Returns 0, or what the clean-up's own action returned.
    virtual int cleanup();
};

class Cleanable2 : public Cleanable {
public:
    Cleanable2() : registryLock(nullptr) {}
    ~Cleanable2() override;

    // Unlinks from its ring; under the registry lock when one is set, which
    // is then cleared.
    void remove() override;
    int cleanup() override;
    virtual const char* className() const;
    virtual const char* instanceName() const;
    // Tells the member to keep what it would clean up; nothing here.
    virtual void doNotWash();

    MutexThing* registryLock;  // null while in no locked registry

private:
    void unlinkFromRegistry();
};

// Runs its argument vector (program, arguments, final null entry) once at
// clean-up with an empty environment; quiet sends its standard error to
// "/dev/null".
class CleanupCmds : public Cleanable2 {
public:
    explicit CleanupCmds(bool quiet = false);
    // Copies argv up to its null entry and adds the null entry.
    CleanupCmds(const char* const* argv, bool quiet);
    ~CleanupCmds() override;

    // 0 without running anything when work files are kept, when it ran
    // before, or when the command is empty; else system_safe's result.
    int cleanup() override;
    const char* className() const override;
    // The third entry, the command text a shell gets after "-c".
    const char* instanceName() const override;

    StringVctrSeq command;
    bool quiet;
    bool done;
};
