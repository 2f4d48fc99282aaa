// ctest-label: restore
// The comparison's entry rules end to end over the stand-in: a tree, its
// snapshot, changes after it, the changed-inode table as the inode scans
// leave it, then the walk with one and with 24 workers. Each scenario gives
// the records of every list (as sets), for a restore and for the
// snapshot-difference mode, which mirrors them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/util/restore/comparefixture.h"
#include "util/restore/restorefset.h"

namespace {

using Lists = std::map<std::string, std::multiset<std::string>>;

// The test body runs before on an empty tree, takes the snapshot, then runs after. restore and
// snapDiff hold the expected records of the lists that get any; a list left out of them must come
// out empty, because difference() looks at the names from both sides.
struct Scenario {
    const char* name;
    std::function<void(CompareTrees&)> before, after;
    Lists restore, snapDiff;
};

// A restore undoes the change and the difference mode repeats it, so an added file is DELFILE in
// the first and CREATE in the second. A MOVE reads the same in both, while its METACH names the
// old path in a restore and the new one between snapshots. The METACH pair is 0,0 for a plain
// rename, 1,1 where data changed in place and 0,1 for an object made again.
const Scenario kScenarios[] = {
    {"rename",
     [](CompareTrees& t) { t.put("a", "x"); },
     [](CompareTrees& t) { t.mv("a", "b"); },
     {{"opList.regPlus.rename", {"MOVE /a > /b"}}, {"opList.attr", {"METACH /a 0,0"}}},
     {{"opList.regPlus.rename", {"MOVE /a > /b"}}, {"opList.attr", {"METACH /b 0,0"}}}},
    {"rename and change",
     [](CompareTrees& t) { t.put("a", "abc"); },
     [](CompareTrees& t) {
         // The order matters: put() after mv() writes into the moved file, which gives a MOVE with
         // a MODIFY. Written before the move, "b" would be a second file that the rename replaces.
         // The 3 in "0,3" is the length of "xyz".
         t.mv("a", "b");
         t.put("b", "xyz");
     },
     {{"opList.regPlus.rename", {"MOVE /a > /b"}},
      {"opList.mod", {"MODIFY /a 0,3"}},
      {"opList.attr", {"METACH /a 1,1"}}},
     {{"opList.regPlus.rename", {"MOVE /a > /b"}},
      {"opList.mod", {"MODIFY /b 0,3"}},
      {"opList.attr", {"METACH /b 1,1"}}}},
    {"changed in place",
     [](CompareTrees& t) { t.put("c", "abc"); },
     [](CompareTrees& t) { t.put("c", "xyz"); },
     {{"opList.mod", {"MODIFY /c 0,3"}}, {"opList.attr", {"METACH /c 1,1"}}},
     {{"opList.mod", {"MODIFY /c 0,3"}}, {"opList.attr", {"METACH /c 1,1"}}}},
    {"directory rename",
     [](CompareTrees& t) {
         // The file inside gets no record in either mode, since the directory's MOVE already
         // carries it along.
         t.dir("d1");
         t.put("d1/f", "x");
     },
     [](CompareTrees& t) { t.mv("d1", "d2"); },
     {{"opList.dir.rename", {"MOVE /d1 > /d2"}}, {"opList.attr", {"METACH /d1 0,0"}}},
     {{"opList.dir.rename", {"MOVE /d1 > /d2"}}, {"opList.attr", {"METACH /d2 0,0"}}}},
    {"a changed file inside a renamed directory: once, by its old path in a restore",
     [](CompareTrees& t) {
         t.dir("d1");
         t.put("d1/f", "abc");
     },
     [](CompareTrees& t) {
         // By now the file can be reached only as d2/f, yet the restore's records must say /d1/f.
         t.mv("d1", "d2");
         t.put("d2/f", "xyz");
     },
     {{"opList.dir.rename", {"MOVE /d1 > /d2"}},
      {"opList.mod", {"MODIFY /d1/f 0,3"}},
      {"opList.attr", {"METACH /d1 0,0", "METACH /d1/f 1,1"}}},
     {{"opList.dir.rename", {"MOVE /d1 > /d2"}},
      {"opList.mod", {"MODIFY /d2/f 0,3"}},
      {"opList.attr", {"METACH /d2 0,0", "METACH /d2/f 1,1"}}}},
    {"a new file in a new directory",
     [](CompareTrees& t) { t.put("keep", "k"); },
     [](CompareTrees& t) {
         // The restore removes both objects and needs neither data nor attribute records for them.
         // The difference mode makes them, with one byte of data for "x".
         t.dir("nd");
         t.put("nd/f", "x");
     },
     {{"opList.dir.del", {"DELDIR /nd"}}, {"opList.regPlus.del", {"DELFILE /nd/f"}}},
     {{"opList.dir.new", {"CRDIR /nd"}},
      {"opList.regPlus.new", {"CREATE /nd/f"}},
      {"opList.mod", {"MODIFY /nd/f 0,1"}},
      {"opList.attr", {"METACH /nd 0,1", "METACH /nd/f 0,1"}}}},
    {"a deleted file and a deleted symbolic link",
     [](CompareTrees& t) {
         // The four bytes of "gone" become MODIFY 0,4. The link has no MODIFY, because its SYMLINK
         // record already carries the target.
         t.put("g", "gone");
         t.symlink("some/where", "l");
     },
     [](CompareTrees& t) {
         t.rm("g");
         t.rm("l");
     },
     {{"opList.regPlus.new", {"CREATE /g", "SYMLINK /l > some/where"}},
      {"opList.mod", {"MODIFY /g 0,4"}},
      {"opList.attr", {"METACH /g 0,1", "METACH /l 0,1"}}},
     {{"opList.regPlus.del", {"DELFILE /g", "DELFILE /l"}}}},
    {"a deleted directory with a file: made again, walked from the old tree",
     [](CompareTrees& t) {
         // dir() makes the parents too, so the restore owes a CRDIR for /od as well as for
         // /od/sub.
         t.dir("od/sub");
         t.put("od/sub/f", "x");
     },
     [](CompareTrees& t) { t.rmTree("od"); },
     {{"opList.dir.new", {"CRDIR /od", "CRDIR /od/sub"}},
      {"opList.regPlus.new", {"CREATE /od/sub/f"}},
      {"opList.mod", {"MODIFY /od/sub/f 0,1"}},
      {"opList.attr", {"METACH /od 0,1", "METACH /od/sub 0,1", "METACH /od/sub/f 0,1"}}},
     {{"opList.dir.del", {"DELDIR /od", "DELDIR /od/sub"}},
      {"opList.regPlus.del", {"DELFILE /od/sub/f"}}}},
    {"the reserved names of the root and the workspace give nothing",
     [](CompareTrees& t) { t.put("keep", "k"); },
     [](CompareTrees& t) {
         // .RestoreTemp77 is also the last part of the shareDir that the test sets, so the run's
         // own workspace must not show up as a change. Both expected maps are empty, which makes
         // any record at all a failure.
         t.put("user.quota", "q");
         t.put(".ptrash", "p");
         t.dir(".RestoreTemp77");
         t.put(".RestoreTemp77/opList.x", "w");
     },
     {},
     {}},
    {"two names of a file, both deleted: one CREATE, one LINK",
     [](CompareTrees& t) {
         // The walk may meet either name first, and that one gets the CREATE while the other gets
         // the LINK. The expected records therefore say /h?, and normalized() brings the real ones
         // to the same form.
         t.put("h1", "hh");
         t.hardlink("h1", "h2");
     },
     [](CompareTrees& t) {
         t.rm("h1");
         t.rm("h2");
     },
     {{"opList.regPlus.new", {"CREATE /h?"}},
      {"opList.link.new", {"LINK /h?"}},
      {"opList.mod", {"MODIFY /h? 0,2"}},
      {"opList.attr", {"METACH /h? 0,1"}}},
     {{"opList.regPlus.del", {"DELFILE /h1", "DELFILE /h2"}}}},
    {"a second name renamed: pending names for the pass after the walk",
     [](CompareTrees& t) {
         // h1 keeps the file alive, so neither a CREATE nor a DELFILE may appear. The two modes
         // swap roles: the name to be made is the LINK record and the name to go is the PENDING
         // one.
         t.put("h1", "hh");
         t.hardlink("h1", "h2");
     },
     [](CompareTrees& t) { t.mv("h2", "h3"); },
     {{"opList.pending", {"PENDING /h3", "LINK /h2"}}, {"opList.attr", {"METACH /h1 0,0"}}},
     {{"opList.pending", {"LINK /h3", "PENDING /h2"}},
      {"opList.attr", {"METACH /h1 0,0", "METACH /h3 0,0"}}}},
    {"clone parents at depth 0 (left alone) and 2 (made again), a clone child",
     [](CompareTrees& t) {
         // The child c takes p2's inode number, so p2 must exist before inoOf() is called. Nothing
         // changes after the snapshot, and still p2 and c are made again while p0 gives no record.
         // TRUNC 6,0 carries the six bytes of "parent"; it stands in opList.mod for a restore and
         // beside the CLONE in difference mode.
         t.put("p0", "parent");
         t.clone("p0", 0, true, 0);
         t.put("p2", "parent");
         t.clone("p2", 0, true, 2);
         t.put("c", "parent");
         t.clone("c", t.inoOf("p2"), false, 3);
     },
     [](CompareTrees&) {},
     {{"opList.clone.del", {"DELFILE /p2"}},
      {"opList.clone.newp", {"SNAP /p2"}},
      {"opList.regPlus.del", {"DELFILE /c"}},
      {"opList.clone.newc", {"CLONE /c"}},
      {"opList.mod", {"TRUNC /c 6,0"}},
      {"opList.attr", {"METACH /c 0,1"}}},
     {{"opList.clone.del", {"DELFILE /p2"}},
      {"opList.clone.newp", {"SNAP /p2"}},
      {"opList.regPlus.del", {"DELFILE /c"}},
      {"opList.clone.newc", {"CLONE /c", "TRUNC /c 6,0"}},
      {"opList.attr", {"METACH /c 0,1"}}}},
    {"a reused number under the same name",
     [](CompareTrees& t) { t.put("r", "old"); },
     [](CompareTrees& t) {
         // regenerate() makes the walk take the entry for another object, so a removal and a
         // creation are due where a plain put() would give one MODIFY. The lengths tell the sides
         // apart: 3 for "old" in a restore, 5 for "newer" between snapshots.
         t.put("r", "newer");
         t.regenerate("r", 12345);
     },
     {{"opList.regPlus.del", {"DELFILE /r"}},
      {"opList.regPlus.new", {"CREATE /r"}},
      {"opList.mod", {"MODIFY /r 0,3"}},
      {"opList.attr", {"METACH /r 0,1"}}},
     {{"opList.regPlus.del", {"DELFILE /r"}},
      {"opList.regPlus.new", {"CREATE /r"}},
      {"opList.mod", {"MODIFY /r 0,5"}},
      {"opList.attr", {"METACH /r 0,1"}}}},
    {"a reused number under another name: the new object's name goes, the old one's comes back",
     [](CompareTrees& t) { t.put("r", "old"); },
     [](CompareTrees& t) {
         // Without regenerate() this would be the "rename and change" case. With it no MOVE may
         // appear, although the same inode number stands under both names.
         t.mv("r", "r2");
         t.put("r2", "newer");
         t.regenerate("r2", 12345);
     },
     {{"opList.regPlus.del", {"DELFILE /r2"}},
      {"opList.regPlus.new", {"CREATE /r"}},
      {"opList.mod", {"MODIFY /r 0,3"}},
      {"opList.attr", {"METACH /r 0,1"}}},
     {{"opList.regPlus.del", {"DELFILE /r"}},
      {"opList.regPlus.new", {"CREATE /r2"}},
      {"opList.mod", {"MODIFY /r2 0,5"}},
      {"opList.attr", {"METACH /r2 0,1"}}}},
};

// The two names met in either order: "/h?" stands for /h1 or /h2.
Lists normalized(Lists lists) {
    // The map is taken by value, so the caller's lists stay as they are. Multisets keep the count:
    // DELFILE /h1 and DELFILE /h2 become two equal records, and one that is missing still shows.
    for (auto& [name, records] : lists) {
        std::multiset<std::string> out;
        for (std::string r : records) {
            // The loop ends because "/h?" contains neither name. Any path part that begins with h1
            // or h2 is folded as well, while /h3 stays, so a new scenario should use these names
            // just for interchangeable links.
            for (const char* n : {"/h1", "/h2"})
                for (size_t p; (p = r.find(n)) != std::string::npos;) r.replace(p, 3, "/h?");
            out.insert(r);
        }
        // The elements of a multiset are const, so the changed records are collected in a new set
        // that then replaces the old one.
        records = out;
    }
    return lists;
}

// What the lists hold against what they should, one line per list that
// differs ("" when none does), so that a failure's first line says it.
std::string difference(const Lists& got, const Lists& want) {
    // Taking the names from both sides catches an unexpected list as well as a missing one.
    std::set<std::string> names;
    for (const auto& [name, records] : got) names.insert(name);
    for (const auto& [name, records] : want) names.insert(name);
    std::string out;
    for (const std::string& name : names) {
        // It is static so that has and should can refer to it without a copy. A list with no
        // records and a list that is absent compare equal this way.
        static const std::multiset<std::string> none;
        auto g = got.find(name), w = want.find(name);
        const auto& has = g == got.end() ? none : g->second;
        const auto& should = w == want.end() ? none : w->second;
        if (has == should) continue;
        out += name + ": has";
        for (const std::string& r : has) out += " {" + r + "}";
        out += ", should have";
        for (const std::string& r : should) out += " {" + r + "}";
        out += "\n";
    }
    return out;
}

// The parameter is an index into kScenarios.
class RuleScenarios : public CompareTrees, public ::testing::WithParamInterface<size_t> {};

TEST_P(RuleScenarios, RecordsPerList) {
    const Scenario& s = kScenarios[GetParam()];
    // The scenario's name decides here: one that calls clone() must have "clone" in its name, or
    // it is not skipped where user attributes are unavailable.
    if (strstr(s.name, "clone") && !userXattrs()) GTEST_SKIP() << "no user attributes here";
    s.before(*this);
    snap();
    s.after(*this);
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s/.RestoreTemp77", fs.c_str());
    openRun();
    // The trees are built once and compared four times, so the lists and the table are made anew
    // for each pass; otherwise records of an earlier pass would be counted again.
    for (bool snapDiff : {false, true}) {
        for (int threads : {1, 24}) {
            SCOPED_TRACE(std::string(s.name) + (snapDiff ? ", difference mode" : ", restore") +
                         ", " + std::to_string(threads) + " workers");
            rctx.pCacheDiff = snapDiff;
            TearDownLists();
            freeDiffTable();
            ASSERT_EQ(allocDiffTable(), 0);
            fillTable();
            ASSERT_EQ(compare(threads), 0);
            // Comparing with "" makes a failure print the lists that differ. Both sides are
            // normalized, since the expected records may name /h1 or /h2 too.
            EXPECT_EQ("", difference(normalized(records()), normalized(snapDiff ? s.snapDiff : s.restore)));
        }
    }
}

// The end of the range is exclusive and follows the table's size, so a new scenario runs without a
// change here.
INSTANTIATE_TEST_SUITE_P(Scenarios, RuleScenarios,
                         ::testing::Range<size_t>(0, sizeof kScenarios / sizeof kScenarios[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // googletest allows letters, digits and underscores in these names
                             // and wants them unique. "rename and change" becomes
                             // rename_and_change. Names are cut at 40 characters, so two scenarios
                             // must differ before that point.
                             std::string n;
                             for (const char* p = kScenarios[info.param].name; *p && n.size() < 40; p++)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

}  // namespace

namespace {

class RuleFailures : public CompareTrees {};

// Two directories are changed but just one gets a contradicting item, which shows that the error
// of one is reported without losing the records of the other.
TEST_F(RuleFailures, ATableThatContradictsTheTreeStopsTheWalkWith197) {
    dir("bad");
    put("bad/f", "x");
    dir("d");
    put("d/g", "y");
    snap();
    put("bad/f", "changed");
    put("d/g", "changed");
    openRun();
    // The table must be filled first, because the next call alters the item that the scan has put
    // there.
    fillTable();
    // Marked deleted, yet the new tree's directory holds it.
    ASSERT_EQ(updateItem(inoOf("bad/f"), DEL_ITEM, 0, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare(4), 197);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to scan directories."),
              std::string::npos);
    // The other directory was still walked.
    EXPECT_EQ(records()["opList.mod"], (std::multiset<std::string>{"MODIFY /d/g 0,1"}));
}

// A deletion the changed-inode table does not hold: the name is gone from the
// new tree and its inode from both the table and the new tree. Skipping it
// would lose the entry; the walk stops with 197.
TEST_F(RuleFailures, AnEntryWhoseInodeLacksBothAnItemAndATreeStopsTheWalkWith197) {
    put("gone", "x");
    put("keep", "y");
    snap();
    // This calls unlink() directly and not the fixture's rm(). The scenarios that use rm() get
    // their deletion records; here the table learns nothing of the deletion.
    ASSERT_EQ(unlink(path("gone").c_str()), 0);
    openRun();
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare(1), 197);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to scan directories."),
              std::string::npos);
}

// A directory held in memory: next is the position of the entry that fakeReader() hands out on its
// next call.
struct FakeDir {
    std::vector<vorq_direntx64_t> entries;
    size_t next = 0;
};

// Returns 1 with an entry and 0 at the end. The entry points into the vector, so entries must not
// change during a walk.
int fakeReader(vorq_ifile_t*, void* ctx, const vorq_direntx64_t** entry) {
    FakeDir& d = *static_cast<FakeDir*>(ctx);
    if (d.next == d.entries.size()) return 0;
    *entry = &d.entries[d.next++];
    return 1;
}

// The path is copied into a string, because walkEntries() uses the same buffer for the next entry.
// Returning 0 lets the walk go on.
int seenRule(dirWorkItem*, char* path, const vorq_direntx64_t*, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(path);
    return 0;
}

// The braces zero the other fields; a name too long for d_name would be cut by snprintf.
vorq_direntx64_t named(const std::string& name) {
    vorq_direntx64_t e{};
    snprintf(e.d_name, sizeof e.d_name, "%s", name.c_str());
    return e;
}

// The limit counts directory and name without the slash between them: 4000 + 92 = 4092 passes,
// 4000 + 93 = 4093 fails. On Linux 36 is ENAMETOOLONG.
TEST(TraversalSteps, DotsAreSkippedAndPathsLongerThanTheBufferFailWith36) {
    struct Case {
        const char* name;
        size_t dirLen, nameLen;
        int rc;
    } cases[] = {
        {"directory and name of 4092 bytes", 4000, 92, 0},
        {"directory and name of 4093 bytes", 4000, 93, 36},
    };
    for (const auto& c : cases) {
        // path2long is checked for each case, so it must start from zero each time.
        resetRestoreCtx();
        dirWorkItem item;
        char path[kRestorePathMax];
        // The slash counts towards dirLen, hence one "d" less: 1 + 3999 = 4000 bytes.
        std::string dirPath = "/" + std::string(c.dirLen - 1, 'd');
        snprintf(path, sizeof path, "%s", dirPath.c_str());
        FakeDir d;
        d.entries = {named("."), named(".."), named("a"), named(std::string(c.nameLen, 'n'))};
        std::vector<std::string> seen;
        int step = 0;
        EXPECT_EQ(walkEntries(&item, nullptr, path, fakeReader, &d, seenRule, &seen, &step), c.rc)
            << c.name;
        ASSERT_GE(seen.size(), 1u) << c.name;
        // The dots come first in the entries, so /a as the first path shows that they never
        // reached the rule. In the failing case it stays the only path, as the rule is not called
        // for the long name.
        EXPECT_EQ(seen[0], dirPath + "/a") << c.name;
        EXPECT_EQ(seen.size(), c.rc ? 1u : 2u) << c.name;
        EXPECT_EQ(rctx.path2long.load(), c.rc == 36) << c.name;
        if (c.rc) EXPECT_EQ(step, 4) << c.name;
        else EXPECT_EQ(std::string(path), dirPath) << c.name << ": cut back after each entry";
    }
}

}  // namespace

namespace {

class RuleJunctions : public CompareTrees {};

// In a fileset restore a junction of another fileset met in a directory made
// after the snapshot is unlinked (through the file system's command) and
// never walked; between snapshots it is only skipped.
TEST_F(RuleJunctions, AJunctionInANewDirectoryIsUnlinkedInARestoreAndSkippedBetweenSnapshots) {
    put("keep", "k");
    snap();
    dir("nd/j");
    put("nd/f", "x");
    put("nd/j/inner", "other fileset");
    // To the tree nd/j is an ordinary directory; this text declares it the junction of another
    // fileset. Its file inner must appear in no list, in either mode.
    conf4k("  snapshot s1 id 7\n  fileset other id 2 junction nd/j\n");
    std::string cmdDir = base + "/bin";
    ASSERT_EQ(mkdir(cmdDir.c_str(), 0755), 0);
    // A script takes the place of the real command and appends its arguments to a file, where the
    // test can read whether and how it was called.
    writeFile(cmdDir + "/wqunlinkfileset", "#!/bin/sh\necho \"$@\" >> '" + base + "/unlinked'\n");
    ASSERT_EQ(chmod((cmdDir + "/wqunlinkfileset").c_str(), 0755), 0);
    // This stores a pointer into cmdDir's own buffer, so the string must stay alive and unchanged
    // while commands can run.
    restoreCmdDir = cmdDir.c_str();
    openRun();
    for (bool snapDiff : {false, true}) {
        SCOPED_TRACE(snapDiff ? "difference mode" : "restore");
        // The reset comes first because it clears the context; the fileset, the mode and both
        // handles are then set again. The null name opens the live file system, "s1" the snapshot.
        resetRestoreCtx();
        snprintf(rctx.filesetP, sizeof rctx.filesetP, "root");
        rctx.pCacheDiff = snapDiff;
        rctx.newFsP = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        rctx.oldFsP = vorq_get_fssnaphandle_by_name("fs1", "s1");
        TearDownLists();
        freeDiffTable();
        ASSERT_EQ(allocDiffTable(), 0);
        fillTable();
        // The restore pass runs first and leaves its line here, which the difference pass would
        // otherwise take for a call of its own.
        unlink((base + "/unlinked").c_str());
        ASSERT_EQ(compare(4), 0);
        auto lists = records();
        if (snapDiff) {
            EXPECT_EQ(lists["opList.dir.new"], (std::multiset<std::string>{"CRDIR /nd"}));
            EXPECT_EQ(lists["opList.regPlus.new"], (std::multiset<std::string>{"CREATE /nd/f"}));
            EXPECT_NE(access((base + "/unlinked").c_str(), F_OK), 0) << "nothing unlinked";
        } else {
            EXPECT_EQ(lists["opList.dir.del"], (std::multiset<std::string>{"DELDIR /nd"}));
            EXPECT_EQ(lists["opList.regPlus.del"], (std::multiset<std::string>{"DELFILE /nd/f"}));
            // If the command never ran, the file is absent, line stays empty and the search below
            // fails the test.
            std::ifstream in(base + "/unlinked");
            std::string line;
            std::getline(in, line);
            EXPECT_NE(line.find("-J " + fs + "/nd/j -f"), std::string::npos) << line;
        }
    }
    restoreCmdDir = "/usr/qrv/zelt/bin";
}

}  // namespace
