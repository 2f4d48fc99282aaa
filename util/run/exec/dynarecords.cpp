// Wrappers of the -l module's records, readers, writers and executors.
#include "util/run/exec/dynarecords.h"

#include <atomic>
#include <memory>

#include "util/cand/pdrbunched.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/gxrfactories.h"
#include "util/run/laundry.h"
#include "util/run/runmodule.h"
#include "util/run/runsettings.h"

// Adapts objects made by a loaded module to the engine's record, reader, writer and executor
// interfaces, forwarding calls and deleting the module's object with its wrapper.
// dyna_use_record_module installs the factory in pdrRecordModule and sets useDynaGXR, after which
// makeExecListReader picks the module's reader instead of the bunching one. Records, readers and
// executors must come from the same module, because the wrappers cast a plain GXR down to
// DynaRecord without a check.
bool useDynaGXR = false;

DynaRecord::~DynaRecord() { delete mod; }
bool DynaRecord::more_in_bunch() const { return mod->more_in_bunch(); }
const char* DynaRecord::diagnostic() const { return mod->diagnostic(); }

DynaListReader::DynaListReader(WorkFile& file, GxrModReader* reader) : WorkFile(file), mod(reader) {
    setLock(static_cast<MutexThing*>(static_cast<CondyThing*>(this)));
}

DynaListReader::~DynaListReader() {
    // Detaches the lock set in the constructor before the object that contains it goes away.
    setLock(nullptr);
    delete mod;
}

int DynaListReader::read(GXR& record) {
    int rc = mod->read(*static_cast<DynaRecord&>(record).mod);
    // Only a successful read counts, so the end of the list and errors leave the statistic alone.
    if (rc == 0) stat_bump();
    return rc;
}

DynaStreamWriter::DynaStreamWriter(WorkFile& stream, GxrModWriter* writer)
    : MutexThing(false, "MU"), StatCounter(PDR_STAT_MSG), WorkFile(stream), mod(writer) {}

DynaStreamWriter::~DynaStreamWriter() { delete mod; }

int DynaStreamWriter::write(const GXR& record) {
    int rc = mod->write(*static_cast<const DynaRecord&>(record).mod);
    if (rc == 0) stat_bump();
    return rc;
}

// The module's writer goes first, so that anything it still holds reaches the stream before that
// is flushed; on its error the stream is not flushed.
int DynaStreamWriter::flush() {
    int rc = mod->flush();
    return rc ? rc : WorkFile::flush();
}

namespace {
// One execution thread's executor from the module.
class DynaExecutor : public GXRExecutor {
public:
    explicit DynaExecutor(GxrModExecutor* executor)
        : MutexThing(false, "MU"), StatCounter(PDR_STAT_MSG), mod(executor) {}
    ~DynaExecutor() override { delete mod; }
    const char* className() const override { return "DynaExecutor"; }
    int write(const GXR& record) override { return mod->write(*static_cast<const DynaRecord&>(record).mod); }
    // A 0 tells runBunches that the module gave no counts, and it then counts the bunch from the
    // results of write.
    int error_collection(int& ok, int& errors, int& skipped) override {
        return mod->error_collection(ok, errors, skipped) ? 1 : 0;
    }
    unsigned long stat_value() override { return mod->progress(); }

private:
    GxrModExecutor* mod;
};

// A maker that fails once fails for every thread alike: one message.
void reportOnce(std::atomic<bool>& reported, const char* name) {
    // exchange answers the old value, so of several threads failing together only the first sees
    // false and prints.
    if (!reported.exchange(true)) dynaFactoryFailed(name);
}

class DynaRecordModule : public PdrRecordModule {
public:
    explicit DynaRecordModule(GXRFactories* f) : factories(f) {}
    GXR* makeRecord() override {
        GxrModRecord* r = factories->makeRecord();
        if (!r) {
            reportOnce(recordFailed, "gxrFactories record");
            return nullptr;
        }
        return new DynaRecord(r);
    }
    GXRExecutor* makeExecutor(const char* fsPath, pdrExecuteMulti& group) override {
        GxrModExecutor* e = factories->makeExecutor(fsPath, &group);
        if (!e) {
            reportOnce(executorFailed, "gxrFactories executor");
            return nullptr;
        }
        return new DynaExecutor(e);
    }

private:
    GXRFactories* factories;
    std::atomic<bool> recordFailed{false};
    std::atomic<bool> executorFailed{false};
};
}  // namespace

int dyna_use_record_module() {
    GXRFactories* f = dynaGXRFactories();
    if (!f) return 22;
    // Made again when a module is loaded again (the tests do).
    static std::unique_ptr<DynaRecordModule> module;
    // The old factory is destroyed here while pdrRecordModule still points to it, so no execution
    // thread may be running.
    module.reset(new DynaRecordModule(f));
    pdrRecordModule = module.get();
    useDynaGXR = true;
    return 0;
}

GXRGenerator* makeExecListReader(WorkFile& file, MigPolicyMTDR* visitor, const char* fsPath) {
    GXRGenerator* reader;
    if (useDynaGXR) {
        // dyna_use_record_module sets useDynaGXR only after it has found the factories, so they
        // are used here without a null check.
        GxrModReader* r = dynaGXRFactories()->makeListReader(file.stream(), file.get_filename(), fsPath);
        if (!r) {
            dynaFactoryFailed("gxrFactories list reader");
            return nullptr;
        }
        reader = new DynaListReader(file, r);
    } else {
        PDRFileReaderBunched* b = new PDRFileReaderBunched(file);
        // A bunchNumbr of 25 is passed as 25, while 0 or a negative value becomes 100.
        b->set_bunch_params(true, static_cast<unsigned long>(bunchNumbr > 0 ? bunchNumbr : 100),
                            bunchSplitWeight != 0, visitor);
        reader = b;
    }
    laundry += reader;
    return reader;
}

GXRWriter* makeDynaStreamWriter(WorkFile& stream, const char* name) {
    GXRFactories* f = dynaGXRFactories();
    if (!f) return nullptr;
    GxrModWriter* w = f->makeWriter(stream.stream(), name);
    if (!w) {
        dynaFactoryFailed("gxrFactories writer");
        return nullptr;
    }
    GXRWriter* writer = new DynaStreamWriter(stream, w);
    laundry += writer;
    return writer;
}
