// ctest-label: scan standin
// The directory walk, the list visitors and the inode scans over small trees
// served by the file system's stand-in: every entry visited once with any
// number of readers, "." after the other entries, the depth settings, the
// spill file and its reload order, junctions, too long paths, the bucket
// writers' placement, attribute lookups by generation, and the merge of the
// bucketed scan with its name list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"
#include "util/scan/mtdr.h"

namespace {

// One visit call, kept by value. The strings are copies, so a record stays valid whatever the
// walker later does with the buffers it passed in.
struct Visit {
    unsigned long long ino, gen;
    unsigned short type;
    std::string name, dir;
};

// Records every visit; safe for several reader threads.
class Recorder : public SimpleMTDR {
public:
    using SimpleMTDR::SimpleMTDR;
    // Returns 0 for each entry, so a recorded visit never reports an error to the scan. Counting
    // by type is left to the base class, which is where the tests read files, directories and
    // others.
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override {
        countType(type);
        // A caller may leave the inode number 0 and supply the attributes through ctx instead.
        // Taking the identity from there lets the tests compare ino; without attributes it stays
        // 0.
        if (ino == 0 && ctx && ctx->attrs) {
            ino = ctx->attrs->ia_inode;
            gen = ctx->attrs->ia_gen;
        }
        // push_back may reallocate, so appends from several readers must exclude each other. The
        // order in which they get the lock is also the order that the tests treat as visit order.
        std::lock_guard<std::mutex> g(mu);
        // A null pointer becomes "(null)", which stays distinct from the empty name of a
        // directory's own visit. The merge test counts nameless inodes by this text.
        visits.push_back({ino, gen, type, name ? name : "(null)", dirpath ? dirpath : "(null)"});
        return 0;
    }
    std::mutex mu;
    std::vector<Visit> visits;
};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scantest.XXXXXX";
        T = mkdtemp(tmpl);
        fs = T + "/fs";
        mkdir((T + "/sd").c_str(), 0755);
        mkdir(fs.c_str(), 0755);
        writeConf("");
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        vorq_standin_reload();
        useQSpillName = (T + "/qspill").c_str();
        build_escape_specs(nullptr, nullptr, nullptr);
        // These settings are process-wide and tests change them without putting them back, so each
        // test starts from this set. eInject is not among them; the test that sets it clears it
        // itself.
        nThreads = 1;
        useMaxdepth = -2;
        stayinFileset = stayinInodeSpace = false;
        verbflags = 0;
        orphSet = 3;
        iscanLBits = 14;
        inodeNumMask = ~0ULL;
        iScanByNumber = false;
        snapDataMigration = false;
        useSnapName = "";
        useFilesetName = "";
    }
    void TearDown() override {
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void writeConf(const std::string& extra) {
        std::ofstream c(T + "/sd/vorq.conf");
        c << "fs fs1\n  mount " << fs << "\n  pool system id 0 block-size 256K size 10G used 1G\n" << extra;
        c.close();
        vorq_standin_reload();
    }
    void mkd(const std::string& rel) { ASSERT_EQ(mkdir((fs + "/" + rel).c_str(), 0755), 0) << rel; }
    void mkf(const std::string& rel, const std::string& body = "x") {
        std::ofstream f(fs + "/" + rel);
        f << body;
    }
    // Gives the visitor the device number of the root as the file system interface reports it,
    // hence vorq_stat and not stat. It has to run before a walk starts.
    void prepare(MTDR& v) {
        struct stat st;
        ASSERT_EQ(vorq_stat(fs.c_str(), &st), 0);
        v.rootDev = st.st_dev;
    }
    // Passing a DirScan lets a test set its limits or path list first and read its counters
    // afterwards. Otherwise each walk gets a fresh one, so no queue state carries over. Returns
    // the walk's own result, 0 or an errno value.
    int walk(MTDR& v, DirScan* ds = nullptr) {
        prepare(v);
        ThreadThing self("scantest", 0);
        DirScan local;
        DirScan& d = ds ? *ds : local;
        return d.dirInodeWalk(self, &v);
    }
    // "dir|name" of every visit, sorted.
    static std::vector<std::string> keys(const Recorder& r) {
        // Sorting removes the dependence on reader timing, while duplicates are kept, so an entry
        // visited twice still breaks the comparison. "a/b|" sorts before "a|" because '/' is lower
        // than '|'.
        std::vector<std::string> k;
        for (const Visit& v : r.visits) k.push_back(v.dir + "|" + v.name);
        std::sort(k.begin(), k.end());
        return k;
    }
    // Yields eight objects: four directories counting the root, three files and one symbolic link.
    // Directory c stays empty on purpose, to cover the "." form of a directory's own visit.
    void smallTree() {
        mkd("a");
        mkd("a/b");
        mkd("c");
        mkf("a/f1");
        mkf("a/b/f2");
        mkf("top");
        ASSERT_EQ(symlink("f1", (fs + "/a/l1").c_str()), 0);
    }
    // The mount fs is a subdirectory of T. Configuration, lists and spill file lie beside it in T,
    // so walks of fs do not meet them.
    std::string T, fs;
};

TEST_F(ScanTest, EveryEntryOnceWithAnyReaderCount) {
    smallTree();
    // A directory's own visit carries its path and an empty name, or "." when it has no entries,
    // as c shows. At full depth a subdirectory is not also reported as an entry of its parent, so
    // there is no "|a".
    const std::vector<std::string> want = {"a/b|",  "a/b|f2", "a|",  "a|f1", "a|l1", "c|.", "|", "|top"};
    for (int n : {1, 2, 5}) {
        nThreads = n;
        Recorder r(fs.c_str());
        ASSERT_EQ(walk(r), 0);
        EXPECT_EQ(keys(r), want) << "n=" << n;
        EXPECT_EQ(r.files, 3u);
        EXPECT_EQ(r.directories, 4u);
        EXPECT_EQ(r.others, 1u);
        EXPECT_EQ(r.skipped, 0u);
    }
}

TEST_F(ScanTest, DotComesAfterTheDirectorysOtherEntries) {
    smallTree();
    nThreads = 3;
    Recorder r(fs.c_str());
    ASSERT_EQ(walk(r), 0);
    std::map<std::string, size_t> dotAt;
    for (size_t i = 0; i < r.visits.size(); i++)
        if (r.visits[i].type == 4 && (r.visits[i].name.empty() || r.visits[i].name == ".")) dotAt[r.visits[i].dir] = i;
    // Only visits of the same directory are compared. With three readers, visits of other
    // directories may fall in between without breaking the rule.
    for (size_t i = 0; i < r.visits.size(); i++) {
        const Visit& v = r.visits[i];
        if (v.type == 4) continue;
        // Checked before the lookup below, because operator[] would insert index 0 for a directory
        // whose own visit is absent and hide the real cause.
        ASSERT_TRUE(dotAt.count(v.dir)) << v.dir;
        EXPECT_LT(i, dotAt[v.dir]) << v.dir << "/" << v.name;
    }
}

TEST_F(ScanTest, EmptyRootIsVisitedOnceAsDot) {
    Recorder r(fs.c_str());
    ASSERT_EQ(walk(r), 0);
    ASSERT_EQ(r.visits.size(), 1u);
    EXPECT_EQ(r.visits[0].name, ".");
    // Paths are recorded relative to the root, so the root itself is the empty string.
    EXPECT_EQ(r.visits[0].dir, "");
    EXPECT_EQ(r.visits[0].type, 4);
}

TEST_F(ScanTest, DepthSettings) {
    smallTree();
    // Depth 0 gives the root's own visit only. Depth 1 adds top and the own visits of a and c but
    // nothing inside a; depth 2 goes one level further, to a/b without f2. With -1 only the root
    // is read, and a and c show up as its entries instead of through visits of their own.
    struct Case {
        int depth;
        std::vector<std::string> want;
    } cases[] = {
        {0, {"|"}},
        {1, {"a|", "c|.", "|", "|top"}},
        {-1, {"|", "|a", "|c", "|top"}},
        {2, {"a/b|", "a|", "a|f1", "a|l1", "c|.", "|", "|top"}},
    };
    for (const Case& c : cases) {
        useMaxdepth = c.depth;
        Recorder r(fs.c_str());
        ASSERT_EQ(walk(r), 0);
        EXPECT_EQ(keys(r), c.want) << "depth " << c.depth;
    }
}

TEST_F(ScanTest, SpilledEntriesComeBackInQueueOrderAndOnce) {
    for (int i = 0; i < 40; i++) mkd("d" + std::to_string(i));
    Recorder r(fs.c_str());
    DirScan ds;
    // Limits far below the 40 directories, so that the small tree has to pass through the spill
    // file and be reloaded in batches.
    ds.memLimit = 5;
    ds.reloadBatch = 3;
    nThreads = 1;
    prepare(r);
    ThreadThing self("scantest", 0);
    ASSERT_EQ(ds.dirInodeWalk(self, &r), 0);
    // Each subdirectory is empty and gives a single "." visit, so the list of dir values is the
    // order in which they were read. The filter drops the root's own visit.
    std::vector<std::string> order;
    for (const Visit& v : r.visits)
        if (!v.dir.empty()) order.push_back(v.dir);
    ASSERT_EQ(order.size(), 40u);
    // One reader: the directories are read in the order they were queued,
    // which is the order of the root's entries (seen as entries with -H -1).
    useMaxdepth = -1;
    Recorder top(fs.c_str());
    ASSERT_EQ(walk(top), 0);
    std::vector<std::string> rootOrder;
    for (const Visit& v : top.visits)
        if (!v.name.empty()) rootOrder.push_back(v.name);
    EXPECT_EQ(order, rootOrder);
    std::set<std::string> unique(order.begin(), order.end());
    EXPECT_EQ(unique.size(), 40u);
    // Both counters tell what is still waiting, not totals, so they must be back at zero after a
    // finished walk even though entries were spilled.
    EXPECT_EQ(ds.spilled, 0u);
    EXPECT_EQ(ds.queued, 0u);
}

TEST_F(ScanTest, SixtyThousandSubdirectoriesUseTheSpillFile) {
    mkd("big");
    for (int i = 0; i < 60000; i++) ASSERT_EQ(mkdir((fs + "/big/" + std::to_string(i)).c_str(), 0755), 0);
    // The order the walk reads the subdirectories of big in: its entries,
    // seen as entries with -H -1.
    useMaxdepth = -1;
    const std::string big = fs + "/big";
    // This recorder is rooted at big itself, so it sees bare names. The "big/" prefix is added
    // below to match the paths of a walk that starts at fs.
    Recorder entries(big.c_str());
    ASSERT_EQ(walk(entries), 0);
    std::vector<std::string> queueOrder;
    for (const Visit& v : entries.visits)
        if (v.name != "." && !v.name.empty()) queueOrder.push_back("big/" + v.name);
    ASSERT_EQ(queueOrder.size(), 60000u);
    useMaxdepth = -2;
    for (int n : {1, 6}) {
        nThreads = n;
        Recorder r(fs.c_str());
        DirScan ds;
        ASSERT_EQ(walk(r, &ds), 0);
        EXPECT_EQ(ds.spilled, 0u);
        std::set<std::string> dirs;
        std::vector<std::string> order;
        for (const Visit& v : r.visits) {
            EXPECT_TRUE(v.name.empty() || v.name == ".") << v.dir << "/" << v.name;
            // The tree holds no files, so each directory gives exactly one visit and a failed
            // insert means that it was read twice.
            EXPECT_TRUE(dirs.insert(v.dir).second) << "twice: " << v.dir;
            if (v.dir.rfind("big/", 0) == 0) order.push_back(v.dir);
        }
        // The 60000 subdirectories plus big and the root. With six readers this and the uniqueness
        // check are all that can be asserted, as their visits may interleave.
        EXPECT_EQ(dirs.size(), 60002u);
        // One reader reads them in queue order, the spilled ones included.
        // One reader queues all of big's subdirectories before reading any:
        // those beyond the memory limit come back from the spill file, and
        // all are read in queue order.
        if (n == 1) {
            // spilled is zero again by now, so the reload position is what proves that the spill
            // file was used at all.
            EXPECT_GT(ds.reloadPos, 0);
            EXPECT_TRUE(order == queueOrder);
        }
    }
}

TEST_F(ScanTest, QueueRefusesPathsOver4096) {
    DirScan ds;
    ThreadThing self("scantest", 0);
    // The queue adds the two lengths without the separating slash: 4000 + 96 = 4096 is accepted,
    // 4000 + 97 = 4097 is refused with 36, ENAMETOOLONG on Linux.
    std::string dir(4000, 'd'), ok(96, 'n'), bad(97, 'n');
    RunStreamCapture err(siderr);
    EXPECT_EQ(ds.EnqueueWork(self, dir.c_str(), ok.c_str(), 5, 0, 0, 'D'), 0);
    EXPECT_EQ(ds.EnqueueWork(self, dir.c_str(), bad.c_str(), 6, 0, 0, 'D'), 36);
    EXPECT_NE(err.text().find("Path_name too long"), std::string::npos);
    // A refused path leaves the count alone, so only the first call shows. The loop then frees the
    // element that the queue still holds.
    EXPECT_EQ(ds.queued, 1u);
    while (QueueElement* e = ds.work.removeFirst()) delete e;
}

TEST_F(ScanTest, RemovedDirectoryIsSilentAndCounted) {
    mkd("gone");
    unsigned long long ino = 0;
    {
        struct stat st;
        ASSERT_EQ(stat((fs + "/gone").c_str(), &st), 0);
        // The number is taken while the directory exists, so that read_dir can later be handed an
        // inode that is gone, as when a directory is removed between queueing and reading.
        ino = st.st_ino;
    }
    ASSERT_EQ(rmdir((fs + "/gone").c_str()), 0);
    vorq_standin_reload();
    Recorder r(fs.c_str());
    // The context is built by hand because read_dir is called directly, without the walk. The
    // snapshot handle comes from the visitor and must go back to it at the end.
    TACS ctx;
    ctx.tt = new ThreadThing("reader", 0);
    ctx.visitor = &r;
    ctx.snap = r.new_fssnaphandle();
    ASSERT_NE(ctx.snap, nullptr);
    DirScan ds;
    DirQElement e(ino, 0, 'D', "", "gone");
    RunStreamCapture err(siderr);
    int rc = ds.read_dir(&e, &ctx);
    EXPECT_TRUE(rc == ENOENT || rc == ENOTDIR) << rc;
    EXPECT_EQ(err.text(), "");
    // The loss is counted twice, in the visitor's total and in the reader's own error count, but
    // nothing is printed.
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(ctx.errors, 1u);
    r.free_fssnaphandle(ctx.snap);
}

TEST_F(ScanTest, ErrorInjectionFailsOpensAfterTheLimit) {
    // Six directories and the root make seven opens. The fourth fails and the counter restarts, so
    // opens five to seven count as one to three and succeed; that leaves exactly one skip.
    for (int i = 0; i < 6; i++) mkd("d" + std::to_string(i));
    eInject = 1;
    eInjectLimit = 2;
    // The counter is global and other walks advance it too, so it must start at zero for the
    // fourth open to be the one that fails.
    dirscan_open_counter = 0;
    Recorder r(fs.c_str());
    RunStreamCapture err(siderr);
    // A directory that cannot be opened is reported and skipped, but does not make the walk itself
    // fail.
    ASSERT_EQ(walk(r), 0);
    eInject = 0;
    // Opens 1 to 3 succeed, the 4th fails, the counter starts again.
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_NE(err.text().find("[E] Error on vorq_iopen(["), std::string::npos);
    EXPECT_NE(err.text().find("Numerical argument out of domain"), std::string::npos);
}

TEST_F(ScanTest, JunctionSkippedOnlyWhenStayingInTheFileset) {
    mkd("proj");
    mkd("proj/ind");
    mkf("proj/ind/inner");
    mkf("proj/outer");
    writeConf("  fileset ind id 1 junction proj/ind independent\n");
    for (bool stay : {false, true}) {
        stayinFileset = stay;
        Recorder r(fs.c_str());
        ASSERT_EQ(walk(r), 0);
        auto k = keys(r);
        bool inner = std::find(k.begin(), k.end(), "proj/ind|inner") != k.end();
        EXPECT_EQ(inner, !stay);
        // Checked in both passes: leaving out the junction must not cost the entries beside it.
        EXPECT_NE(std::find(k.begin(), k.end(), "proj|outer"), k.end());
    }
}

TEST_F(ScanTest, StartPathsFromAList) {
    smallTree();
    std::ofstream l(T + "/paths");
    // One path relative to the root and one absolute; both are recorded relative to the root. Only
    // these subtrees are walked, so a/f1 and top do not appear.
    l << "a/b\n" << fs << "/c\n";
    l.close();
    Recorder r(fs.c_str());
    r.pathList = nullptr;
    DirScan ds;
    std::string lp = T + "/paths";
    ds.pathList = lp.c_str();
    ASSERT_EQ(walk(r, &ds), 0);
    EXPECT_EQ(keys(r), (std::vector<std::string>{"a/b|", "a/b|f2", "c|."}));
}

TEST_F(ScanTest, MissingStartPathIsReported) {
    Recorder r(fs.c_str());
    DirScan ds;
    std::ofstream l(T + "/paths");
    l << "nothere\n";
    l.close();
    std::string lp = T + "/paths";
    ds.pathList = lp.c_str();
    RunStreamCapture err(siderr);
    // Unlike a directory that vanishes during the walk, a missing start path makes the walk return
    // the error and print a message.
    EXPECT_EQ(walk(r, &ds), ENOENT);
    EXPECT_NE(err.text().find("[E] Error on vorq_stat(" + fs + "/nothere)"), std::string::npos);
}

// ---- list visitors ----

std::string slurp(const std::string& p) {
    // A file that cannot be opened reads as an empty string, so comparing with "" holds for a
    // missing file as well as for an empty one.
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(ScanTest, ListWriterLengthLimitAndEscapes) {
    std::string list = T + "/il";
    SimpFileListMTDR w(fs.c_str(), list.c_str(), "w", false, true, false);
    std::string dir(4000, 'd');
    RunStreamCapture err(siderr);
    // Here the slash counts towards the limit: 4000 + 1 + 95 = 4096 fits, while 96 makes 4097 and
    // returns 36. The queue's limit is one character wider.
    EXPECT_EQ(w.visit(7, 1, 8, std::string(95, 'n').c_str(), dir.c_str(), nullptr), 0);
    EXPECT_EQ(w.visit(8, 1, 8, std::string(96, 'n').c_str(), dir.c_str(), nullptr), 36);
    // The newline is written as backslash and n, so the stored name has four characters. The minus
    // sign in -4 marks an escaped name; plain ones have a positive length.
    EXPECT_EQ(w.visit(9, 2, 8, "a\nb", "d", nullptr), 0);
    EXPECT_EQ(w.close(0), 0);
    std::string body = slurp(list);
    EXPECT_NE(body.find("0000000000000007:1:95!"), std::string::npos);
    EXPECT_EQ(body.find("0000000000000008:"), std::string::npos);
    EXPECT_NE(body.find("0000000000000009:2:-4!a\\nb:1!d\n"), std::string::npos);
    EXPECT_NE(err.text().find("Path_name too long"), std::string::npos);
    // The refused entry is counted as well, so files tells what was visited and not how many
    // records were written.
    EXPECT_EQ(w.files, 3u);
}

TEST_F(ScanTest, BucketWritersPlaceChunks) {
    std::string prefix = T + "/b.";
    // The factory picks the writer class from the global settings, so they have to be set before
    // the call.
    iScanByNumber = true;
    MTDR* byNum = DirScan::SAMFactory(fs.c_str(), prefix.c_str(), false, escbadsubSort, 4, 14, 0, 3);
    auto* w = dynamic_cast<SAMFileListMTDR*>(byNum);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->className(), "SAMbyNumFileListMTDR");
    // A chunk is 16384 inodes and goes to chunk number modulo 4: chunk 5 to bucket 1, from its
    // first inode to its last, and chunk 6 to bucket 2.
    EXPECT_EQ(w->bucketOf(5ULL * 16384), 1u);
    EXPECT_EQ(w->bucketOf(5ULL * 16384 + 16383), 1u);
    EXPECT_EQ(w->bucketOf(6ULL * 16384), 2u);
    EXPECT_STREQ(w->bucketName(1), (prefix + "1.3").c_str());
    EXPECT_EQ(w->visit(5ULL * 16384, 1, 8, "f", "", nullptr), 0);
    EXPECT_EQ(w->close(0), 0);
    // 5 * 16384 = 81920 is hex 14000, padded to 16 digits. The directory is the root, hence the
    // length 0 and no text after the last mark.
    EXPECT_NE(slurp(prefix + "1.3").find("0000000000014000:1:1!f:0!\n"), std::string::npos);
    EXPECT_EQ(slurp(prefix + "0.3"), "");
    delete byNum;

    stayinInodeSpace = true;
    // With no mask bits set, nothing of the chunk number is left to tell chunks apart, so all four
    // below land in bucket 0. By plain number, chunks 1, 5 and 77 would go to bucket 1.
    inodeNumMask = 0;
    MTDR* inSp = DirScan::SAMFactory(fs.c_str(), prefix.c_str(), false, escbadsubSort, 4, 14, 0, 4);
    auto* s = dynamic_cast<SAMFileListMTDR*>(inSp);
    EXPECT_STREQ(s->className(), "SAMbyNumInSpListMTDR");
    for (unsigned long long k : {0ULL, 1ULL, 5ULL, 77ULL}) EXPECT_EQ(s->bucketOf(k << 14), 0u);
    delete inSp;
}

TEST_F(ScanTest, KeyedHashIsTheSameForTheSameSharedValue) {
    std::string prefix = T + "/h.";
    iScanByNumber = false;
    // A fixed key makes the placement repeatable. Writers that share the work must agree on it, or
    // records of one chunk would end up in different buckets.
    for (int i = 0; i < 32; i++) sharedRand[i] = static_cast<unsigned char>(i * 37 + 11);
    auto* a = dynamic_cast<SAMFileListMTDR*>(DirScan::SAMFactory(fs.c_str(), prefix.c_str(), false, escbadsubSort, 7, 14, 0, 1));
    auto* b = dynamic_cast<SAMFileListMTDR*>(DirScan::SAMFactory(fs.c_str(), prefix.c_str(), true, escbadsubSort, 7, 14, 0, 2));
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->className(), "SAMFileListMTDR");
    EXPECT_EQ(a->hashShift, 25u);
    EXPECT_EQ(a->hashMask, (1u << 25) - 1);
    std::set<unsigned> used;
    // The step of 5461 puts at least three probes into each of the 200 chunks, so the check
    // against the chunk's first inode also covers numbers inside a chunk.
    for (unsigned long long ino = 0; ino < 200ULL << 14; ino += 16384 / 3) {
        EXPECT_EQ(a->bucketOf(ino), b->bucketOf(ino));
        EXPECT_EQ(a->bucketOf(ino), a->bucketOf((ino >> 14) << 14));
        used.insert(a->bucketOf(ino));
    }
    EXPECT_EQ(used.size(), 7u);
    // The keyed hash by hand for one chunk.
    UInt32 k1 = sharedRand[0] | sharedRand[1] << 8 | sharedRand[2] << 16 | static_cast<UInt32>(sharedRand[3]) << 24;
    // Key bytes are taken lowest first. The top byte is widened to unsigned before the shift,
    // since shifting it as a promoted int could reach the sign bit.
    UInt32 k2 = sharedRand[4] | sharedRand[5] << 8 | sharedRand[6] << 16 | static_cast<UInt32>(sharedRand[7]) << 24;
    unsigned long long x = 12345;
    // The subtraction wraps in 32 bits and is then read as signed. Both factors are widened first
    // because the product needs 64 bits.
    Int64 p = static_cast<Int64>(static_cast<Int32>(static_cast<UInt32>(x) - k1)) *
              static_cast<Int64>(static_cast<Int32>(0u - k2));
    // Adds the product's bits from 31 upward to its low word and keeps 31 bits.
    UInt32 h = (static_cast<UInt32>(static_cast<UInt64>(p) >> 31) + static_cast<UInt32>(p)) & 0x7fffffff;
    EXPECT_EQ(a->hash(x), h);
    // Writer a keeps the key it was built with. If hash read sharedRand at each call, a and c
    // would agree on all inputs and the count below would stay 0.
    sharedRand[0] ^= 0xff;
    auto* c = dynamic_cast<SAMFileListMTDR*>(DirScan::SAMFactory(fs.c_str(), prefix.c_str(), false, escbadsubSort, 7, 14, 0, 3));
    int differ = 0;
    for (unsigned long long k = 0; k < 100; k++) differ += a->hash(k) != c->hash(k);
    EXPECT_GT(differ, 0);
    delete a;
    delete b;
    delete c;
}

TEST(BitsPack, PackAndUnpack) {
    // Packing gathers the bits under the mask at the low end: 101101 under 111000 gives 101.
    // Unpacking spreads 101 back to 101000 and ors in the third argument, giving 101111.
    EXPECT_EQ(bits_pack(0b101101, 0b111000), 0b101u);
    EXPECT_EQ(bits_unpack(0b101, 0b111000, 0b000111), 0b101111u);
    EXPECT_EQ(bits_pack(12345, ~0ULL), 12345u);
    EXPECT_EQ(bits_pack(12345, 0), 0u);
}

// ---- attribute lookups and inode scans ----

TEST_F(ScanTest, GetAttrsComparesTheLowSixteenBitsOfTheGeneration) {
    mkf("f");
    vorq_standin_state_t st;
    ASSERT_EQ(vorq_standin_get_state((fs + "/f").c_str(), &st), 0);
    FindlsMTDR v(fs.c_str());
    ThreadThing self("scantest", 0);
    TACS ctx(&v, self);
    ASSERT_EQ(v.inodeScan_setup(ctx), 0);
    // Generation 0 matches whatever is there. Flipping bit 16 lies above the compared part and
    // passes; flipping bit 0 is a mismatch and gives 2, ENOENT.
    struct Case {
        unsigned long long gen;
        int rc;
    } cases[] = {
        {0, 0},
        {st.gen, 0},
        {st.gen ^ 0x10000, 0},
        {st.gen ^ 0x1, 2},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, because get_attrs writes the real generation and type back
        // through its arguments.
        unsigned long long ino = st.ino, gen = c.gen;
        unsigned short type = 0;
        const vorq_iattr64* a = nullptr;
        unsigned long long before = v.skipped;
        RunStreamCapture err(siderr);
        EXPECT_EQ(v.get_attrs(ino, gen, type, (fs + "/f").c_str(), &ctx, a, nullptr, nullptr), c.rc) << c.gen;
        if (c.rc == 0) {
            EXPECT_EQ(gen, st.gen);
            EXPECT_EQ(type, 8);
            ASSERT_NE(a, nullptr);
        } else {
            EXPECT_EQ(v.skipped, before + 1);
            EXPECT_EQ(err.text(), "");
        }
    }
    v.inodeScan_cleanup(ctx, 0);
}

// Writes the walk's list of the tree, sorted.
std::string sortedList(const std::string& fs, const std::string& T) {
    std::string list = T + "/sorted";
    SimpFileListMTDR w(fs.c_str(), list.c_str(), "w", false, true, false);
    struct stat st;
    vorq_stat(fs.c_str(), &st);
    // Does what prepare does in the fixture, which this free function cannot reach.
    w.rootDev = st.st_dev;
    ThreadThing self("scantest", 0);
    DirScan ds;
    EXPECT_EQ(ds.dirInodeWalk(self, &w), 0);
    EXPECT_EQ(w.close(0), 0);
    // Records begin with the inode as fixed-width hex, so bytewise order under LC_ALL=C is numeric
    // inode order, which the scans over the list rely on. The writer must be closed first so that
    // its records are in the file.
    EXPECT_EQ(sort_file(list.c_str(), "LC_ALL=C /usr/bin/sort", "", T.c_str()), 0);
    return list;
}

TEST_F(ScanTest, SortedListScanVisitsEveryName) {
    smallTree();
    ASSERT_EQ(link((fs + "/top").c_str(), (fs + "/c/hard").c_str()), 0);
    std::string list = sortedList(fs, T);
    Recorder r(fs.c_str());
    SimpFileListReader reader(list.c_str(), escbadsubSort, true, false);
    ThreadThing self("scantest", 0);
    ASSERT_EQ(r.inodeScanVisit(self, reader), 0);
    // The eight names of the small tree plus the hard link. Top and c/hard share an inode, so
    // numbers may repeat and the loop below asks for "not lower" rather than "higher".
    EXPECT_EQ(r.visits.size(), 9u);
    unsigned long long last = 0;
    for (const Visit& v : r.visits) {
        EXPECT_GE(v.ino, last);
        last = v.ino;
    }
}

TEST_F(ScanTest, BucketedScanMergesNamesAndInodes) {
    smallTree();
    std::string list = sortedList(fs, T);
    // A name whose inode does not exist, placed in order.
    {
        std::ofstream a(list, std::ios::app);
        a << "00000000ffffff00:5:5!ghost:0!\n";
    }
    ASSERT_EQ(sort_file(list.c_str(), "LC_ALL=C /usr/bin/sort", "", T.c_str()), 0);
    // orphSet acts as a bit set: 1 reports names whose inode exists, 2 inodes without a name, 4
    // names without an inode. So 7 adds the ghost to the eight names and 4 gives the ghost alone.
    // Without a list no inode has a name: 3 then reports them all nameless and 1 reports nothing.
    struct Case {
        int orph;
        bool withList;
        size_t named, nameless, ghosts;
    } cases[] = {
        {3, true, 8, 0, 0}, {7, true, 8, 0, 1}, {4, true, 0, 0, 1},
        {1, true, 8, 0, 0}, {3, false, 0, 8, 0}, {1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        orphSet = c.orph;
        Recorder r(fs.c_str());
        // A new reader for each case, so that every scan starts at the head of the list.
        SimpFileListReader reader(list.c_str(), escbadsubSort, true, false);
        ThreadThing self("scantest", 0);
        ASSERT_EQ(r.inodeScanVisit(self, 0, 1, c.withList ? &reader : nullptr), 0);
        size_t named = 0, nameless = 0, ghosts = 0;
        for (const Visit& v : r.visits) {
            if (v.name == "ghost")
                ghosts++;
            else if (v.name == "(null)")
                nameless++;
            else
                named++;
        }
        // The mount's own inode has no name besides the root's ".".
        EXPECT_EQ(named, c.named) << c.orph << " " << c.withList;
        // Only a lower bound, since the scan may also meet inodes that are not part of the small
        // tree. With names at hand, the check below keeps that surplus to two.
        EXPECT_GE(nameless, c.nameless) << c.orph << " " << c.withList;
        if (c.orph == 3 && c.withList) {
            EXPECT_LE(nameless, 2u);
        }
        EXPECT_EQ(ghosts, c.ghosts) << c.orph << " " << c.withList;
    }
}

TEST_F(ScanTest, BucketedScanTakesItsChunksOnly) {
    smallTree();
    // There is no name list here, so only the setting for nameless inodes yields visits.
    orphSet = 2;
    Recorder all(fs.c_str());
    ThreadThing self("scantest", 0);
    ASSERT_EQ(all.inodeScanVisit(self, 0, 1, nullptr), 0);
    std::set<unsigned long long> seen;
    for (unsigned b = 0; b < 3; b++) {
        Recorder r(fs.c_str());
        ASSERT_EQ(r.inodeScanVisit(self, b, 3, nullptr), 0);
        for (const Visit& v : r.visits) {
            // Bucket b of 3 owns the chunks whose number leaves remainder b: inode 81920 is in
            // chunk 5 and belongs to bucket 2.
            EXPECT_EQ((v.ino >> 14) % 3, b);
            EXPECT_TRUE(seen.insert(v.ino).second);
        }
    }
    // The set is shared by the three passes, so failed inserts would show overlap, and equal
    // totals show that no inode was left out between the buckets.
    EXPECT_EQ(seen.size(), all.visits.size());
}

TEST_F(ScanTest, CountPrintf) {
    Recorder r(fs.c_str());
    r.files = 3;
    r.directories = 2;
    r.others = 1;
    r.skipped = 4;
    char* buf = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&buf, &len);
    r.count_printf(m, "Inodes", false);
    // With the flag set, the line leaves out directories and other objects even though both counts
    // are nonzero.
    r.count_printf(m, "Directories", true);
    // The stream's buffer and length are settled only once it is flushed or closed, so this must
    // come before buf is read. The buffer belongs to the caller, who frees it.
    fclose(m);
    EXPECT_EQ(std::string(buf, len),
              "[I] Inodes scan: 3 files, 2 directories, 1 other objects, 4 'skipped' files and/or errors.\n"
              "[I] Directories scan: 3 files, 4 'skipped' files and/or errors.\n");
    free(buf);
    SimpleMTDR none(nullptr);
    EXPECT_STREQ(none.instanceName(), "_na_");
}

}  // namespace
