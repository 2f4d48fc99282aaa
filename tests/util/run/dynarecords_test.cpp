// ctest-label: cand
// The engine's wrappers of the -l module's record factory, over the test
// module: a list read by the module's reader and written back by its
// writer gives the same records, bunch marks included; a corrupt line ends
// the read with 71; the module's record maker makes the thread records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "classes/basic/runcodes.h"
#include "util/run/exec/dynarecords.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/runmodule.h"

namespace {

std::string testModule() {
    const char* bin = getenv("ZELT_BIN_DIR");
    return std::string(bin ? bin : ZELT_BIN_DIR) + "/../lib/libwqrun_testmod.so";
}

std::string slurp(FILE* f) {
    std::string s;
    rewind(f);
    for (int c; (c = getc(f)) != EOF;) s += char(c);
    return s;
}

// Loads the test module with items and makes its factory the run's.
class ModuleRun {
public:
    explicit ModuleRun(const std::string& items) {
        runcodes_reset_for_test();
        dyna_unload_module_for_test();
        loaded = dyna_load_module((testModule() + items).c_str(), 0, nullptr) == 0 && dyna_use_record_module() == 0;
    }
    ~ModuleRun() {
        useDynaGXR = false;
        pdrRecordModule = nullptr;
        dyna_unload_module_for_test();
        runcodes_reset_for_test();
    }
    bool loaded;
};

TEST(DynaRecords, ListReadAndWrittenBackThroughTheModule) {
    if (access(testModule().c_str(), R_OK) != 0) GTEST_SKIP() << "no test module";
    struct Case {
        const char* name;
        const char* list;
        int endRc;
        const char* written;
    } cases[] = {
        {"bunch marks kept", "+ok a/f1\nok a/f2\nskip b\n", 42, "+ok a/f1\nok a/f2\nskip b\n"},
        {"blanks inside a path", "fail a b c\n", 42, "fail a b c\n"},
        {"an empty list", "", 42, ""},
        {"a corrupt line stops the read", "ok a\nnoword\nok b\n", 71, "ok a\n"},
        {"an unknown word is corrupt", "move x\n", 71, ""},
    };
    for (const Case& c : cases) {
        ModuleRun run("");
        ASSERT_TRUE(run.loaded);
        FILE* in = tmpfile();
        FILE* out = tmpfile();
        fputs(c.list, in);
        rewind(in);
        WorkFile inFile(in, "in", false);
        WorkFile outFile(out, "out", false);
        std::unique_ptr<GXRGenerator> reader(makeExecListReader(inFile, nullptr, "/vorq/fs1"));
        std::unique_ptr<GXRWriter> writer(makeDynaStreamWriter(outFile, "out"));
        ASSERT_TRUE(reader && writer) << c.name;
        std::unique_ptr<GXR> record(pdrRecordModule->makeRecord());
        ASSERT_TRUE(record) << c.name;
        int rc;
        UInt64 n = 0;
        while ((rc = reader->read(*record)) == 0) {
            EXPECT_EQ(writer->write(*record), 0) << c.name;
            n++;
        }
        EXPECT_EQ(rc, c.endRc) << c.name;
        EXPECT_EQ(reader->get_count_reads(), n) << c.name;
        EXPECT_EQ(writer->flush(), 0) << c.name;
        EXPECT_EQ(slurp(out), c.written) << c.name;
        record.reset();
        reader.reset();
        writer.reset();
        fclose(in);
        fclose(out);
    }
}

TEST(DynaRecords, FailingMakersAnswerNullWithTheirMessage) {
    if (access(testModule().c_str(), R_OK) != 0) GTEST_SKIP() << "no test module";
    {
        ModuleRun run(",null-reader,null-writer,null-record");
        ASSERT_TRUE(run.loaded);
        FILE* f = tmpfile();
        WorkFile file(f, "l", false);
        EXPECT_EQ(makeExecListReader(file, nullptr, "/vorq/fs1"), nullptr);
        EXPECT_EQ(makeDynaStreamWriter(file, "w"), nullptr);
        EXPECT_EQ(pdrRecordModule->makeRecord(), nullptr);
        EXPECT_EQ(get_warn_rc(), 12);
        EXPECT_EQ(impact_count(17), 3u);
        fclose(f);
    }
    // Without a usable factory the module is refused, and nothing changes.
    runcodes_reset_for_test();
    dyna_unload_module_for_test();
    ASSERT_EQ(dyna_load_module((testModule() + ",null-gxr").c_str(), 0, nullptr), 0);
    EXPECT_EQ(dyna_use_record_module(), 22);
    EXPECT_FALSE(useDynaGXR);
    EXPECT_EQ(pdrRecordModule, nullptr);
    dyna_unload_module_for_test();
    runcodes_reset_for_test();
}

}  // namespace
