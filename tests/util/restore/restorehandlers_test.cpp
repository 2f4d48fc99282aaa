// ctest-label: restore
// The work unit's handlers over the stand-in: a fileset tree, its snapshot
// s1, changes after it, then one handler call per case with the snapshot's
// numbers, checking the result and what the live tree holds afterwards.
// Injected failures of the seam's path calls drive the retries.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/util/restore/comparefixture.h"
#include "util/restore/restorehold.h"
#include "util/restore/restoreops.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorewalk.h"
#include "util/restore/restorework.h"

namespace {

// Runs the restore handlers against a real tree and inspects that tree afterwards.
// HandlerTable::run plays each row of kCases in a fixed order: build the tree, note inode numbers,
// take the snapshot, change the tree, load the failure rules and open the handles, call, check.
// The WorkUnit tests feed operation lists to doWorkUnit and read its checkpoint and fatal-error
// files, or call the flag helpers directly. The run's settings sit in the global rctx, which SetUp
// points at the tree and the workspace; cases that switch a field there put it back themselves.
class Handlers : public CompareTrees {
protected:
    void SetUp() override {
        CompareTrees::SetUp();
        snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", fs.c_str());
        snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", ws.c_str());
        // This does not hold back restoreXAttr when it is called directly: the extended attribute
        // cases below expect it to copy with the option set.
        rctx.noXAttr = true;
    }
    void TearDown() override {
        // activeFsP is a second pointer to the handle in newFsP (see openWith), so it is dropped
        // before the base class takes the run down.
        rctx.activeFsP = nullptr;
        CompareTrees::TearDown();
    }
    // The injection rules, then the run's handles.
    void openWith(const std::string& injects = "") {
        // The rules are pasted directly in front of the file system lines, so each rule string has
        // to end with its own newline. An empty string leaves the configuration as it is.
        if (!injects.empty())
            conf(injects + "fs fs1\n  mount @FS@\n  pool system id 0 block-size 4K size 10G used 1G\n"
                           "  snapshot s1 id 7\n");
        openRun();
        // Has to follow openRun(), because newFsP is the handle of the run just opened.
        rctx.activeFsP = rctx.newFsP;
    }

public:
    using StandinTest::path;
    using StandinTest::realIno;
    using CompareTrees::writeAt;
    using CompareTrees::sizeTo;
    // A failed query is recorded as a test failure but does not stop the caller, which still gets
    // a value back.
    uint32_t aflags(const std::string& rel) {
        vorq_standin_state_t s{};
        EXPECT_EQ(vorq_standin_get_state(path(rel).c_str(), &s), 0) << vorq_standin_error();
        return s.aflags;
    }
    // Takes one setting as key=value text, such as immutable=1 or gen=777. A failed ASSERT leaves
    // this helper, not the test that called it.
    void setFlag(const std::string& rel, const char* kv) {
        const char* kvs[] = {kv};
        ASSERT_EQ(vorq_standin_set(path(rel).c_str(), 1, kvs), 0) << vorq_standin_error();
    }
    // Uses lstat, so a dangling symbolic link counts as existing, and a link is not mistaken for
    // its target.
    bool exists(const std::string& rel) {
        struct stat st {};
        return lstat(path(rel).c_str(), &st) == 0;
    }
    // Removes the name rel but keeps its object alive outside the tree: the
    // file system never hands its number to a file made later, which then
    // takes the number only where a case gives it.
    void rmKept(const std::string& rel) {
        // The second hard link keeps the inode in use. If linking fails, the ASSERT returns before
        // the name is removed, so the number is not set free by accident.
        ASSERT_EQ(link(path(rel).c_str(), (base + "/kept." + std::to_string(realIno(path(rel)))).c_str()), 0) << rel;
        rm(rel);
    }
    // A missing file reads as an empty string, just like an empty one. A check that expects ""
    // therefore needs a second check that the file is there.
    std::string content(const std::string& rel) {
        std::ifstream in(path(rel));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// One handler case: the tree before the snapshot, the changes after it, the
// injection rules, the call (given the snapshot numbers by path) and what
// must hold afterwards.
struct HandlerCase {
    const char* name;
    // The first function builds the tree that the snapshot captures; the second makes the later
    // changes to the live tree.
    std::function<void(Handlers&)> before, after;
    const char* injects;
    // The map holds the numbers noted before the snapshot. Asking it for a path that was not noted
    // yields 0, since operator[] inserts a zero.
    std::function<int(Handlers&, std::map<std::string, uint64_t>&)> call;
    int rc;
    // Runs directly after the call, so it can still read the errno that the handler left, provided
    // that it does so first.
    std::function<void(Handlers&)> check;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it the
// parameter would show up as raw bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class HandlerTable : public Handlers, public ::testing::WithParamInterface<HandlerCase> {
public:
    void run(const HandlerCase& c) {
        // Puts the case name into each failure message, including those raised inside the lambdas.
        SCOPED_TRACE(c.name);
        c.before(*this);
        std::map<std::string, uint64_t> ino;
        // Numbers are taken before the snapshot and the later changes, because a case may remove
        // or replace the name afterwards while the handlers still need the snapshot's number. A
        // new case that uses another path has to add it here, or it will pass 0.
        for (const char* rel : {"a", "d", "d/f", "l", "sub", "sub/g", "big", "chr", "blk", "keep", "sp"})
            if (exists(rel)) ino[rel] = realIno(path(rel));
        snap();
        c.after(*this);
        // The failure rules are loaded after both tree steps, so that building and changing the
        // tree does not use up their counts. A rule with count=1 is still there for the handler.
        openWith(c.injects);
        // Clears leftovers of the preparation, so that an errno seen by the check comes from the
        // call.
        errno = 0;
        EXPECT_EQ(c.call(*this, ino), c.rc);
        c.check(*this);
    }
};

// The number that scans give the object at p (links not followed), 0 for none.
uint64_t numberOf(const std::string& p) {
    // Failure of any kind gives 0, which the cases read as nobody holding a number at that path.
    uint64_t n = 0, g = 0;
    return vorqpath_fileidat(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, &n, &g) == 0 ? n : 0;
}

// With -i, a workspace inside the file system (where the run's own workspace
// lies), for the time of one case.
struct HeldWorkspace {
    explicit HeldWorkspace(Handlers& h) : dir(h.path(".RestoreTemp1")) {
        // The old path is copied out before shareDir is overwritten, for the destructor to put
        // back.
        snprintf(saved, sizeof saved, "%s", rctx.shareDir);
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", dir.c_str());
        // Switched on together with the new workspace; while the object lives, handlers restore
        // inode numbers too.
        rctx.restoreInoNum = true;
    }
    // Undoes both settings when the case's lambda returns, by whichever return. The directory
    // itself stays in the tree.
    ~HeldWorkspace() {
        rctx.restoreInoNum = false;
        snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", saved);
    }
    std::string dir;
    char saved[kShareDirMax];
};

// The starting tree of most rows. sub is empty, so it can serve as the target of moves and links
// and can itself be removed; keep is there to be collided with.
void baseTree(Handlers& h) {
    h.put("a", "alpha");
    h.dir("d");
    h.put("d/f", "in d");
    // 10000 bytes reach into a third 4096-byte block (2 * 4096 = 8192, then 1808 more), so a test
    // can change or punch the middle block and leave data on both sides.
    h.put("big", std::string(10000, 'b'));
    h.dir("sub");
    h.put("keep", "keep");
}

// Each row gives name, tree, later changes, failure rules, call, expected result and check.
// Lambdas that return an int use EXPECT, because a fatal ASSERT returns without a value and would
// not compile there.
const HandlerCase kCases[] = {
    {"delete of a vanished name succeeds", baseTree, [](Handlers& h) { h.rm("a"); }, "",
     [](Handlers& h, auto& ino) { return deleteFile(h.path("a").c_str(), ino["a"]); }, 0, [](Handlers&) {}},
    {"delete of a name that now belongs to another inode leaves it", baseTree,
     [](Handlers& h) {
         // The snapshot's inode lives on as a.old and the name a goes to a new one. deleteFile is
         // given the old number, sees that it no longer matches the name and reports success
         // without removing the new file.
         h.mv("a", "a.old");
         h.put("a", "new file");
     },
     "", [](Handlers& h, auto& ino) { return deleteFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.content("a"), "new file"); }},
    {"delete removes the snapshot's file", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return deleteFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_FALSE(h.exists("a")); }},
    {"delete repeats while busy", baseTree, [](Handlers&) {}, "inject vorqpath_unlink errno=16 count=3\n",
     [](Handlers& h, auto& ino) { return deleteFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_FALSE(h.exists("a")); }},
    {"delete with a missing parent touches nothing", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return deleteFile(h.path("nodir/a").c_str(), ino["a"]); }, -1,
     [](Handlers& h) { EXPECT_TRUE(h.exists("a")); }},
    {"delete with a parent that is a file fails", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return deleteFile(h.path("a/x").c_str(), ino["a"]); }, -1,
     [](Handlers& h) { EXPECT_TRUE(h.exists("a")); }},
    {"move onto an existing name fails and leaves both", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return moveFile(h.path("a").c_str(), h.path("keep").c_str(), ino["a"]); }, -1,
     [](Handlers& h) {
         // A plain rename would silently replace keep, so both contents are checked to show that
         // neither file was touched.
         EXPECT_EQ(h.content("a"), "alpha");
         EXPECT_EQ(h.content("keep"), "keep");
     }},
    {"move of a missing name fails", baseTree, [](Handlers& h) { h.rm("a"); }, "",
     [](Handlers& h, auto& ino) { return moveFile(h.path("a").c_str(), h.path("a2").c_str(), ino["a"]); }, -1,
     [](Handlers& h) { EXPECT_FALSE(h.exists("a2")); }},
    {"move into another directory", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return moveFile(h.path("a").c_str(), h.path("sub/a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) {
         EXPECT_FALSE(h.exists("a"));
         EXPECT_EQ(h.content("sub/a"), "alpha");
     }},
    {"read-only retry clears the flags once and repeats", baseTree,
     [](Handlers& h) { h.setFlag("sub", "immutable=1"); }, "",
     [](Handlers& h, auto& ino) { return moveFile(h.path("a").c_str(), h.path("sub/a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) {
         // The immutable target directory refuses the first rename. The handler clears the
         // directory's flags, repeats the rename and leaves the flag cleared.
         EXPECT_EQ(h.content("sub/a"), "alpha");
         EXPECT_EQ(h.aflags("sub") & VORQ_AFLAG_IMMUTABLE, 0u);
     }},
    {"a second EROFS fails", baseTree, [](Handlers&) {}, "inject vorqpath_rename errno=30\n",
     [](Handlers& h, auto& ino) { return moveFile(h.path("a").c_str(), h.path("sub/a").c_str(), ino["a"]); }, -1,
     [](Handlers& h) {
         // Read before exists(), whose lstat could overwrite errno. The rule has no count, so the
         // repeated rename is refused like the first (30 is EROFS), and the handler gives up with
         // a still in place.
         EXPECT_EQ(errno, EROFS);
         EXPECT_TRUE(h.exists("a"));
     }},
    {"link makes a second name", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return linkFile(h.path("a").c_str(), h.path("sub/a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.realIno(h.path("a")), h.realIno(h.path("sub/a"))); }},
    {"link in an append-only directory after one clear", baseTree,
     [](Handlers& h) { h.setFlag("sub", "appendonly=1"); }, "",
     [](Handlers& h, auto& ino) { return linkFile(h.path("a").c_str(), h.path("sub/a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.aflags("sub") & VORQ_AFLAG_APPENDONLY, 0u); }},
    {"a file is made again with its mode", [](Handlers& h) {
         // The mode is set before the snapshot and the file is removed after it, so 0640 can reach
         // the new file just by way of the snapshot's inode.
         baseTree(h);
         chmod(h.path("a").c_str(), 0640);
     },
     [](Handlers& h) { h.rm("a"); }, "",
     [](Handlers& h, auto& ino) { return createFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("a").c_str(), &st), 0);
         // Type and permission bits are compared apart: the mask 07777 strips the file type from
         // st_mode before the comparison with 0640.
         EXPECT_TRUE(S_ISREG(st.st_mode));
         EXPECT_EQ(st.st_mode & 07777, 0640u);
     }},
    {"an existing regular file is accepted", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return createFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.content("a"), "alpha"); }},
    {"a planted symbolic link is not followed", baseTree,
     [](Handlers& h) {
         h.rm("a");
         // The link points to a name that does not exist. An open that followed it while creating
         // would make sub/victim; the handler has to refuse the name with -1 instead.
         h.symlink(h.path("sub/victim"), "a");
     },
     "", [](Handlers& h, auto& ino) { return createFile(h.path("a").c_str(), ino["a"]); }, -1,
     [](Handlers& h) { EXPECT_FALSE(h.exists("sub/victim")); }},
    {"a file in an immutable directory after one clear", baseTree,
     [](Handlers& h) {
         // The removal comes first, since an immutable directory would refuse it.
         h.rm("d/f");
         h.setFlag("d", "immutable=1");
     },
     "", [](Handlers& h, auto& ino) { return createFile(h.path("d/f").c_str(), ino["d/f"]); }, 0,
     [](Handlers& h) {
         EXPECT_TRUE(h.exists("d/f"));
         // The directory stays without its flag: createFile clears it in order to get the name in
         // and does not set it again.
         EXPECT_EQ(h.aflags("d") & VORQ_AFLAG_IMMUTABLE, 0u);
     }},
    {"a missing snapshot inode gives its error", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto&) { return createFile(h.path("x").c_str(), 999999) == 0 ? 0 : 1; }, 1,
     [](Handlers& h) { EXPECT_FALSE(h.exists("x")); }},
    {"a character device gets the snapshot's numbers", [](Handlers& h) {
         baseTree(h);
         // The device numbers exist just in the snapshot once chr is removed, so the handler must
         // read them from there.
         ASSERT_EQ(mknod(h.path("chr").c_str(), S_IFCHR | 0600, makedev(3, 5)), 0);
     },
     [](Handlers& h) { h.rm("chr"); }, "",
     [](Handlers& h, auto& ino) { return createFile(h.path("chr").c_str(), ino["chr"]); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("chr").c_str(), &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         // 773 is 3 * 256 + 5, major 3 and minor 5 in the usual Linux encoding.
         EXPECT_EQ(st.st_rdev, 773u);
     }},
    {"with -i devices get their snapshot numbers, generations and device numbers", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(mknod(h.path("chr").c_str(), S_IFCHR | 0600, makedev(3, 5)), 0);
         // A block device beside the character device, with other numbers, so that a type or
         // device number carried over from the first call would show up.
         ASSERT_EQ(mknod(h.path("blk").c_str(), S_IFBLK | 0600, makedev(8, 17)), 0);
     },
     [](Handlers& h) {
         h.rm("chr");
         h.rm("blk");
     },
     "",
     [](Handlers& h, auto& ino) {
         // Set by hand, without a HeldWorkspace, since no number has to be held here. It is
         // switched off again before the checks, so a failed check cannot leave it on.
         rctx.restoreInoNum = true;
         int rc = createFile(h.path("chr").c_str(), ino["chr"]);
         // Later calls run after success alone, so rc keeps the first error and becomes the result
         // of the case.
         if (rc == 0) rc = createFile(h.path("blk").c_str(), ino["blk"]);
         if (rc == 0) rc = createFile(h.path("blk").c_str(), ino["blk"]);  // a repeated phase
         rctx.restoreInoNum = false;
         for (const char* rel : {"chr", "blk"}) {
             uint64_t n = 0, g = 0;
             EXPECT_EQ(vorqpath_fileidat(AT_FDCWD, h.path(rel).c_str(), AT_SYMLINK_NOFOLLOW, &n, &g), 0);
             // The snapshot copy shares the number that the device had before its removal, so the
             // number noted before the snapshot is the one to expect.
             EXPECT_EQ(n, ino[rel]) << rel << ": the snapshot's number";
             vorq_iattr64_t ia{};
             // Reads the snapshot's inode through the scan iscanFromP. The generation has to match
             // as well as the number, since the two together identify an object.
             EXPECT_EQ(statInodeLocked(iscanFromP, ino[rel], &ia), 0);
             EXPECT_EQ(g, ia.ia_gen) << rel << ": the snapshot's generation";
         }
         return rc;
     },
     0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("chr").c_str(), &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(3, 5));
         ASSERT_EQ(lstat(h.path("blk").c_str(), &st), 0);
         EXPECT_TRUE(S_ISBLK(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(8, 17));
     }},
    {"a directory is made 0700 and again accepted", baseTree, [](Handlers& h) { h.rmTree("d"); }, "",
     [](Handlers& h, auto& ino) {
         int rc = crDir(h.path("d").c_str(), ino["d"]);
         // The second call finds the directory of the first one and has to return 0, as happens
         // when a phase is repeated.
         return rc == 0 ? crDir(h.path("d").c_str(), ino["d"]) : rc;
     },
     0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("d").c_str(), &st), 0);
         EXPECT_TRUE(S_ISDIR(st.st_mode));
         // The bits must be 0700 exactly, also after the second call.
         EXPECT_EQ(st.st_mode & 07777, 0700u);
     }},
    {"a symbolic link is made and a repeat accepted", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto&) {
         // The repeat is accepted because the existing link carries the same text. The next row
         // has a link with the text "other" at that name and expects -1.
         int rc = symLinkFile(h.path("l").c_str(), 1, "target/text");
         return rc == 0 ? symLinkFile(h.path("l").c_str(), 1, "target/text") : rc;
     },
     0,
     [](Handlers& h) {
         char buf[64] = "";
         // readlink adds no terminating zero. The buffer starts zeroed and one byte is held back,
         // so the text can be compared as a string.
         ASSERT_GT(readlink(h.path("l").c_str(), buf, sizeof buf - 1), 0);
         EXPECT_STREQ(buf, "target/text");
     }},
    {"a symbolic link over another one fails", baseTree, [](Handlers& h) { h.symlink("other", "l"); }, "",
     [](Handlers& h, auto&) { return symLinkFile(h.path("l").c_str(), 1, "target/text"); }, -1,
     [](Handlers&) {}},
    {"a truncation takes the snapshot's size", baseTree,
     [](Handlers& h) { h.put("big", std::string(20000, 'c')); }, "",
     [](Handlers& h, auto& ino) { return truncFile(h.path("big").c_str(), ino["big"]); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("big").c_str(), &st), 0);
         // The live file had grown to 20000 bytes; the size to cut to comes from the snapshot's
         // inode, not from an argument.
         EXPECT_EQ(st.st_size, 10000);
     }},
    {"a directory of the snapshot is removed", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return delDir(h.path("sub").c_str(), ino["sub"]); }, 0,
     [](Handlers& h) { EXPECT_FALSE(h.exists("sub")); }},
    {"removal of a file as a directory fails", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return delDir(h.path("a").c_str(), ino["a"]); }, -1,
     [](Handlers& h) { EXPECT_TRUE(h.exists("a")); }},
    {"a plain directory refusing removal is reported", baseTree, [](Handlers&) {},
     "inject vorqpath_rmdir errno=1\n",
     [](Handlers& h, auto& ino) { return delDir(h.path("sub").c_str(), ino["sub"]); }, EPERM,
     [](Handlers& h) { EXPECT_TRUE(h.exists("sub")); }},
    {"a changed range is copied back", baseTree,
     [](Handlers& h) { h.writeAt(h.path("big"), 4096, std::string(100, 'z')); }, "",
     [](Handlers& h, auto& ino) { return restoreDelta(h.path("big").c_str(), ino["big"], 4096, 100, 0, 0); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.content("big"), std::string(10000, 'b')); }},
    {"only the asked range is written", baseTree,
     [](Handlers& h) { h.put("big", std::string(10000, 'z')); }, "",
     [](Handlers& h, auto& ino) { return restoreDelta(h.path("big").c_str(), ino["big"], 100, 50, 0, 0); }, 0,
     [](Handlers& h) {
         // Bytes 100 to 149 come from the snapshot and the rest stays as it is: 100 + 50 + 9850 =
         // 10000. The handler must not widen the range to whole blocks.
         EXPECT_EQ(h.content("big"), std::string(100, 'z') + std::string(50, 'b') + std::string(9850, 'z'));
     }},
    {"a hole range is punched", [](Handlers& h) {
         baseTree(h);
         h.writeAt(h.path("sp"), 0, "head");
         // Extends the file to 1 MiB behind the four bytes, so the snapshot has a hole over the
         // range from 65536 to 131072 that the live tree then fills.
         h.sizeTo(h.path("sp"), 1 << 20);
     },
     [](Handlers& h) { h.writeAt(h.path("sp"), 65536, std::string(65536, 'q')); }, "",
     [](Handlers& h, auto& ino) { return restoreDelta(h.path("sp").c_str(), ino["sp"], 65536, 65536, 1, 0); }, 0,
     [](Handlers& h) {
         std::string c = h.content("sp");
         ASSERT_EQ(c.size(), 1u << 20);
         // Shows that the range reads back without the new bytes, but written zeros would pass
         // this as well; the search for data below tells a hole from zeros.
         EXPECT_EQ(c.find('q'), std::string::npos);
         int fd = open(h.path("sp").c_str(), O_RDONLY);
         ASSERT_GE(fd, 0);
         // SEEK_DATA gives the next data at or after 65536, or fails when there is none. The
         // punched range ends at 65536 + 65536 = 131072, so a smaller offset means that blocks are
         // still allocated there.
         off_t data = lseek(fd, 65536, SEEK_DATA);
         close(fd);
         EXPECT_TRUE(data < 0 || data >= 131072) << data;
     }},
    {"a hole in the active file over the snapshot's data is filled from the snapshot", baseTree,
     [](Handlers& h) {
         int fd = open(h.path("big").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         // Empties the middle block of big without changing its size; punching a hole requires
         // FALLOC_FL_KEEP_SIZE. The record then carries the hole flag although the snapshot has
         // data at 4096, and the handler must copy that data instead of punching.
         ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, 4096), 0);
         close(fd);
     },
     "",
     [](Handlers& h, auto& ino) { return restoreDelta(h.path("big").c_str(), ino["big"], 4096, 4096, 1, 0); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.content("big"), std::string(10000, 'b')); }},
    {"a split of a directory or a symbolic link does nothing", [](Handlers& h) {
         baseTree(h);
         h.symlink("a", "l");
     },
     [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) {
         // Neither object can be a clone, so the handler returns 0 for both. The link points to a,
         // whose unchanged content is checked afterwards.
         int rc = cloneSplitFile(h.path("d").c_str(), ino["d"]);
         return rc != 0 ? rc : cloneSplitFile(h.path("l").c_str(), ino["l"]);
     },
     0, [](Handlers& h) { EXPECT_EQ(h.content("a"), "alpha"); }},
    {"a childless clone parent with one link is unsnapped", baseTree,
     [](Handlers& h) { ASSERT_EQ(vorq_clone_snap(h.path("a").c_str(), nullptr), 0); }, "",
     [](Handlers& h, auto& ino) { return cloneSplitFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) { EXPECT_LT(lgetxattr(h.path("a").c_str(), "user.vorq.CLONE", nullptr, 0), 0); }},
    {"a clone is split from its parent", baseTree,
     [](Handlers& h) {
         ASSERT_EQ(vorq_clone_snap(h.path("a").c_str(), nullptr), 0);
         // A snap makes a the clone parent and the copy makes c its child. c came after the
         // snapshot, so the call passes 0 for its number.
         ASSERT_EQ(vorq_clone_copy(h.path("a").c_str(), h.path("c").c_str()), 0);
     },
     "", [](Handlers& h, auto&) { return cloneSplitFile(h.path("c").c_str(), 0); }, 0,
     [](Handlers& h) {
         // A missing user.vorq.CLONE attribute means that the file is no longer part of a clone
         // relation; the data must still be there after the split.
         EXPECT_LT(lgetxattr(h.path("c").c_str(), "user.vorq.CLONE", nullptr, 0), 0);
         EXPECT_EQ(h.content("c"), "alpha");
     }},
    {"a clone is made of its parent", baseTree,
     [](Handlers& h) { ASSERT_EQ(vorq_clone_snap(h.path("a").c_str(), nullptr), 0); }, "",
     [](Handlers& h, auto& ino) { return cloneCopyFile(h.path("a").c_str(), h.path("sub/c").c_str(), ino["a"]); },
     0,
     [](Handlers& h) {
         EXPECT_EQ(h.content("sub/c"), "alpha");
         // The attribute is 16 bytes long. The first eight hold the parent's inode number with the
         // highest byte first.
         unsigned char v[16] = {};
         ASSERT_EQ(lgetxattr(h.path("sub/c").c_str(), "user.vorq.CLONE", v, sizeof v), 16);
         uint64_t parent = 0;
         // Builds the number by shifting: trailing bytes 1 and 2 give 1 * 256 + 2 = 258.
         for (int i = 0; i < 8; ++i) parent = parent << 8 | v[i];
         EXPECT_EQ(parent, h.realIno(h.path("a")));
         // This bit is clear in a child; the row that snaps an immutable file expects it set in a
         // parent.
         EXPECT_EQ(v[12] & 0x80, 0);
         EXPECT_EQ(v[15], 1);
     }},
    {"with -i a clone is made under its snapshot number and generation", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(vorq_clone_snap(h.path("a").c_str(), nullptr), 0);
         // The plain keep makes way for a clone of a, so the snapshot knows keep as a clone child
         // with a number of its own.
         h.rm("keep");
         ASSERT_EQ(vorq_clone_copy(h.path("a").c_str(), h.path("keep").c_str()), 0);
     },
     [](Handlers& h) { h.mv("keep", "sub/held"); }, "",
     [](Handlers& h, auto& ino) {
         // The snapshot's number is in use until the moved copy is gone.
         rctx.restoreInoNum = true;
         // The copy moved to sub/held still owns the number, so the first attempt must fail rather
         // than make keep under another one. Once sub/held is removed the same call succeeds.
         int taken = cloneCopyFile(h.path("a").c_str(), h.path("keep").c_str(), ino["keep"]);
         h.rm("sub/held");
         EXPECT_EQ(taken, -1);
         int rc = cloneCopyFile(h.path("a").c_str(), h.path("keep").c_str(), ino["keep"]);
         rctx.restoreInoNum = false;
         uint64_t n = 0, g = 0;
         // Checked inside the call, because the map of snapshot numbers is not passed to the check
         // function.
         EXPECT_EQ(vorqpath_fileidat(AT_FDCWD, h.path("keep").c_str(), AT_SYMLINK_NOFOLLOW, &n, &g), 0);
         EXPECT_EQ(n, ino["keep"]) << "the snapshot's number";
         return rc;
     },
     0,
     [](Handlers& h) {
         EXPECT_EQ(h.content("keep"), "alpha");
         unsigned char v[16] = {};
         ASSERT_EQ(lgetxattr(h.path("keep").c_str(), "user.vorq.CLONE", v, sizeof v), 16);
         // The same decoding as above: the new clone must name a as its parent, not merely have
         // equal content.
         uint64_t parent = 0;
         for (int i = 0; i < 8; ++i) parent = parent << 8 | v[i];
         EXPECT_EQ(parent, h.realIno(h.path("a")));
     }},
    {"with -i a deleted file whose number the snapshot gives to another holds it until that one is made",
     baseTree, [](Handlers& h) { h.setFlag("a", "gen=777"); }, "",
     [](Handlers& h, auto& ino) {
         // Lives until the lambda returns, so the delete, the creation and the checks between them
         // all run with number restoring on.
         HeldWorkspace w(h);
         EXPECT_EQ(holdFreeNumbers({}), 0);
         // The live file has the snapshot's number but another generation (gen=777), so it counts
         // as a different object. The name goes away, while the number stays taken at
         // heldNumberPath.
         int rc = deleteFile(h.path("a").c_str(), ino["a"]);
         EXPECT_FALSE(h.exists("a"));
         EXPECT_EQ(numberOf(heldNumberPath(ino["a"])), ino["a"]) << "the number stays taken";
         // createFile takes the number over: the holder disappears and a carries the number again.
         // The new file is empty, as creation brings no data.
         if (rc == 0) rc = createFile(h.path("a").c_str(), ino["a"]);
         EXPECT_EQ(numberOf(heldNumberPath(ino["a"])), 0u) << "the holder is gone";
         EXPECT_EQ(numberOf(h.path("a")), ino["a"]);
         return rc;
     },
     0, [](Handlers& h) { EXPECT_EQ(h.content("a"), ""); }},
    {"with -i a removed directory's number gets a placeholder until the directory under it is made", baseTree,
     [](Handlers& h) { h.setFlag("sub", "gen=777"); }, "",
     [](Handlers& h, auto& ino) {
         HeldWorkspace w(h);
         EXPECT_EQ(holdFreeNumbers({}), 0);
         // The removal frees the directory's number, so something else has to occupy it at
         // heldNumberPath until crDir makes the directory again.
         int rc = delDir(h.path("sub").c_str(), ino["sub"]);
         EXPECT_FALSE(h.exists("sub"));
         EXPECT_EQ(numberOf(heldNumberPath(ino["sub"])), ino["sub"]);
         if (rc == 0) rc = crDir(h.path("sub").c_str(), ino["sub"]);
         EXPECT_EQ(numberOf(heldNumberPath(ino["sub"])), 0u);
         // The directory must have its old number back, not just its name.
         EXPECT_EQ(numberOf(h.path("sub")), ino["sub"]);
         return rc;
     },
     0, [](Handlers&) {}},
    {"with -i a free number that a workspace file took is given up and held before the phases", baseTree,
     [](Handlers& h) { h.rmKept("a"); }, "",
     [](Handlers& h, auto& ino) {
         HeldWorkspace w(h);
         // The file system handed the free number to a list of the workspace:
         // the stand-in's alias gives it for certain, whatever files other
         // processes make meanwhile.
         std::string list = w.dir + "/opList.mod";
         // The temporary stream is destroyed at the end of this statement, so the line is written
         // and the file closed before its number is changed.
         std::ofstream(list) << "lines\n";
         // The list now reports the number that a had in the snapshot. The real inode of a was
         // kept alive by rmKept, so nothing else in the tree picks that number up.
         std::string kv = "ino=" + std::to_string(ino["a"]);
         const char* kvs[] = {kv.c_str()};
         EXPECT_EQ(vorq_standin_set(list.c_str(), 1, kvs), 0) << vorq_standin_error();
         EXPECT_EQ(numberOf(list), ino["a"]);
         // The wanted number belongs to a file of the workspace. The call must move the list to a
         // new inode with the same content and then hold the number itself.
         EXPECT_EQ(holdFreeNumbers({ino["a"]}), 0) << "no free number to hold at first";
         EXPECT_NE(numberOf(list), ino["a"]) << "the list carries a new number";
         std::ifstream in(list);
         std::string line;
         EXPECT_TRUE(std::getline(in, line));
         EXPECT_EQ(line, "lines") << "and its content";
         EXPECT_EQ(numberOf(heldNumberPath(ino["a"])), ino["a"]);
         // Creation takes the number from the holder, which shows that holding it did not block
         // its rightful use.
         int rc = createFile(h.path("a").c_str(), ino["a"]);
         EXPECT_EQ(numberOf(h.path("a")), ino["a"]);
         return rc;
     },
     0, [](Handlers&) {}},
    {"with -i a clone whose snapshot attributes are missing gives 2", baseTree,
     [](Handlers& h) { ASSERT_EQ(vorq_clone_snap(h.path("a").c_str(), nullptr), 0); }, "",
     [](Handlers& h, auto&) {
         rctx.restoreInoNum = true;
         // No inode of the snapshot has the number 424242, so the lookup fails with 2 (ENOENT) and
         // no clone may be left at the target.
         int rc = cloneCopyFile(h.path("a").c_str(), h.path("sub/c").c_str(), 424242);
         rctx.restoreInoNum = false;
         return rc;
     },
     2, [](Handlers& h) { EXPECT_FALSE(h.exists("sub/c")); }},
    {"a clone onto an existing name fails and leaves it", baseTree,
     [](Handlers& h) { ASSERT_EQ(vorq_clone_snap(h.path("a").c_str(), nullptr), 0); }, "",
     [](Handlers& h, auto& ino) { return cloneCopyFile(h.path("a").c_str(), h.path("keep").c_str(), ino["a"]); },
     -1, [](Handlers& h) { EXPECT_EQ(h.content("keep"), "keep"); }},
    {"a snap of an immutable file clears it, makes the parent, sets it again", [](Handlers& h) {
         baseTree(h);
         // Set before the snapshot, so the flag belongs to the state to be kept. The rule refuses
         // the first snap with 30 (EROFS), and its count of 1 lets the repeat through.
         h.setFlag("a", "immutable=1");
     },
     [](Handlers&) {}, "inject vorq_clone_snap errno=30 count=1\n",
     [](Handlers& h, auto& ino) { return cloneSnapFile(h.path("a").c_str(), ino["a"]); }, 0,
     [](Handlers& h) {
         unsigned char v[16] = {};
         ASSERT_EQ(lgetxattr(h.path("a").c_str(), "user.vorq.CLONE", v, sizeof v), 16);
         // The top bit of byte 12 marks the clone parent. The flag check after it shows that the
         // immutable state was set again once the snap was done.
         EXPECT_EQ(v[12] & 0x80, 0x80);
         EXPECT_NE(h.aflags("a") & VORQ_AFLAG_IMMUTABLE, 0u);
     }},
    {"an immutable file is cleared and copied once more", baseTree,
     [](Handlers& h) {
         // The write has to come before the flag, which would refuse it. The handler meets the
         // same refusal, clears the flag and copies the two bytes again.
         h.writeAt(h.path("big"), 0, "zz");
         h.setFlag("big", "immutable=1");
     },
     "", [](Handlers& h, auto& ino) { return restoreDelta(h.path("big").c_str(), ino["big"], 0, 2, 0, 0); }, 0,
     [](Handlers& h) { EXPECT_EQ(h.content("big").substr(0, 2), "bb"); }},
    {"a range past the snapshot's data fails", baseTree, [](Handlers&) {}, "",
     [](Handlers& h, auto& ino) { return restoreDelta(h.path("big").c_str(), ino["big"], 20000, 10, 0, 0) != 0; },
     1, [](Handlers&) {}},
    {"attributes: owner, mode and times of a file, flags again", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(chown(h.path("a").c_str(), 123, 456), 0);
         ASSERT_EQ(chmod(h.path("a").c_str(), 0604), 0);
         // The first entry is the access time, the second the modification time. The odd
         // nanoseconds 5 and 7 would expose a copy that keeps whole seconds only.
         struct timespec t[2] = {{1000000000, 5}, {1100000000, 7}};
         ASSERT_EQ(utimensat(AT_FDCWD, h.path("a").c_str(), t, 0), 0);
         // Comes last, because an immutable file would refuse the changes of owner, mode and times
         // above. For the same reason the later step starts by clearing it.
         h.setFlag("a", "immutable=1");
     },
     [](Handlers& h) {
         h.setFlag("a", "immutable=0");
         ASSERT_EQ(chown(h.path("a").c_str(), 1, 1), 0);
         ASSERT_EQ(chmod(h.path("a").c_str(), 0777), 0);
     },
     "", [](Handlers& h, auto& ino) { return restoreAttribute(h.path("a").c_str(), ino["a"], false, true); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("a").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 123u);
         EXPECT_EQ(st.st_gid, 456u);
         EXPECT_EQ(st.st_mode & 07777, 0604u);
         EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
         EXPECT_EQ(st.st_mtim.tv_nsec, 7);
         // The flag was cleared in the live tree, so finding it set shows that it came from the
         // snapshot along with the other attributes.
         EXPECT_NE(h.aflags("a") & VORQ_AFLAG_IMMUTABLE, 0u);
     }},
    {"attributes of a symbolic link: owner and times, not the mode", [](Handlers& h) {
         baseTree(h);
         h.symlink("a", "l");
         // lchown acts on the link itself; chown would change the owner of a.
         ASSERT_EQ(lchown(h.path("l").c_str(), 77, 88), 0);
     },
     [](Handlers& h) { ASSERT_EQ(lchown(h.path("l").c_str(), 1, 1), 0); }, "",
     [](Handlers& h, auto& ino) { return restoreAttribute(h.path("l").c_str(), ino["l"], false, true); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("l").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 77u);
         EXPECT_EQ(st.st_gid, 88u);
         // Linux reports 0777 for a symbolic link, whatever else is restored on it.
         EXPECT_EQ(st.st_mode & 07777, 0777u);
         EXPECT_EQ(h.content("a"), "alpha");
     }},
    {"attributes of a file missing from the snapshot: unchanged", baseTree,
     [](Handlers& h) {
         // The file is made after the snapshot and the number passed is not in the snapshot
         // either. The handler reports -1 and must leave the mode 0611 alone.
         h.put("new", "n");
         ASSERT_EQ(chmod(h.path("new").c_str(), 0611), 0);
     },
     "", [](Handlers& h, auto&) { return restoreAttribute(h.path("new").c_str(), 424242, false, true) == -1 ? 0 : 1; },
     0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("new").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0611u);
     }},
    {"attributes of a file missing from the snapshot by path give 0", baseTree,
     [](Handlers& h) {
         // The same situation as in the row above, but restoreAttr looks the file up by path and
         // takes a name missing from the snapshot as nothing to do.
         h.put("new", "n");
         ASSERT_EQ(chmod(h.path("new").c_str(), 0611), 0);
     },
     "", [](Handlers& h, auto&) { return restoreAttr(h.path("new").c_str()); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("new").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0611u);
     }},
    {"attributes: the change and creation times come back through the file system", [](Handlers& h) {
         baseTree(h);
         // The entries are access, modification, change and creation time, as the checks below
         // show. The ordinary system calls cannot set the last two, so they go through the file
         // system's own call.
         vorq_timestruc32_t t[4] = {{1000000000, 1}, {1100000000, 2}, {1500000000, 9}, {1400000000, 3}};
         ASSERT_EQ(vorq_set_times_path(h.path("a").c_str(), 31, t), 0);
     },
     [](Handlers& h) {
         // All four times differ from the snapshot's, so a time that the handler skips is noticed.
         vorq_timestruc32_t t[4] = {{5, 0}, {6, 0}, {7, 0}, {8, 0}};
         ASSERT_EQ(vorq_set_times_path(h.path("a").c_str(), 31, t), 0);
     },
     "", [](Handlers& h, auto& ino) { return restoreAttribute(h.path("a").c_str(), ino["a"], false, true); }, 0,
     [](Handlers& h) {
         // struct stat has no creation time, so change and creation time are read from the state
         // query and the other two through lstat.
         vorq_standin_state_t s{};
         ASSERT_EQ(vorq_standin_get_state(h.path("a").c_str(), &s), 0);
         EXPECT_EQ(s.ctime_sec, 1500000000);
         EXPECT_EQ(s.ctime_nsec, 9u);
         EXPECT_EQ(s.crtime_sec, 1400000000);
         EXPECT_EQ(s.crtime_nsec, 3u);
         struct stat st {};
         ASSERT_EQ(lstat(h.path("a").c_str(), &st), 0);
         EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
         EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
     }},
    {"attributes of a symbolic link: its own times, the target's left", [](Handlers& h) {
         baseTree(h);
         h.symlink("a", "l");
         struct timespec t[2] = {{1200000000, 0}, {1300000000, 4}};
         // AT_SYMLINK_NOFOLLOW sets the times of the link and not of the file behind it.
         ASSERT_EQ(utimensat(AT_FDCWD, h.path("l").c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
     },
     [](Handlers& h) {
         struct timespec t[2] = {{7, 0}, {8, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, h.path("l").c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
         // Gives the target a modification time of 8 in the live tree. If the handler followed the
         // link, it would overwrite that value.
         ASSERT_EQ(utimensat(AT_FDCWD, h.path("a").c_str(), t, 0), 0);
     },
     "", [](Handlers& h, auto& ino) { return restoreAttribute(h.path("l").c_str(), ino["l"], false, true); }, 0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("l").c_str(), &st), 0);
         EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
         EXPECT_EQ(st.st_mtim.tv_nsec, 4);
         ASSERT_EQ(stat(h.path("a").c_str(), &st), 0);
         EXPECT_EQ(st.st_mtim.tv_sec, 8) << "the link's target keeps its times";
     }},
    {"extended attributes: the snapshot's set replaces the active one, the clone ones stay", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers& h) {
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "red", 3, 0), 0);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.added", "x", 1, 0), 0);
         // Written after the snapshot like user.added, yet it must survive: the handler replaces
         // the set of attributes but leaves the clone ones alone.
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.vorq.CLONE", "0123456789abcdef", 16, 0), 0);
     },
     "", [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, 0,
     [](Handlers& h) {
         char v[64];
         ssize_t n = getxattr(h.path("a").c_str(), "user.color", v, sizeof v);
         // A failed getxattr gives -1, which would become a huge length as size_t; it is turned
         // into an empty string, so the comparison fails cleanly.
         EXPECT_EQ(std::string(v, n > 0 ? static_cast<size_t>(n) : 0), "blue");
         EXPECT_LT(getxattr(h.path("a").c_str(), "user.added", v, sizeof v), 0);
         EXPECT_EQ(getxattr(h.path("a").c_str(), "user.vorq.CLONE", v, sizeof v), 16);
     }},
    {"extended attributes: a snapshot file without any removes the active ones", baseTree,
     [](Handlers& h) { ASSERT_EQ(setxattr(h.path("a").c_str(), "user.added", "x", 1, 0), 0); }, "",
     [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, 0,
     [](Handlers& h) {
         char v[64];
         EXPECT_LT(getxattr(h.path("a").c_str(), "user.added", v, sizeof v), 0);
     }},
    {"extended attributes: a symbolic link planted at the name is not followed", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers& h) {
         // The snapshot's file moves aside and a link to keep takes its name. Following that link
         // would put the colour on keep, so the call has to fail.
         h.mv("a", "a.old");
         h.symlink(h.path("keep"), "a");
     },
     "", [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0) != 0 ? 1 : 0; }, 1,
     [](Handlers& h) {
         char v[64];
         EXPECT_LT(getxattr(h.path("keep").c_str(), "user.color", v, sizeof v), 0) << "the link's target is untouched";
     }},
    {"extended attributes: a vanished object is asked for again, up to 30 times", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers&) {}, "inject vorq_iputattrsx errno=2 count=30\n",
     [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, 0,
     [](Handlers& h) {
         // The rule refuses 30 calls with 2 (ENOENT), the highest number that the handler
         // tolerates, so the 31st call goes through and the result is 0.
         char v[64];
         EXPECT_EQ(getxattr(h.path("a").c_str(), "user.color", v, sizeof v), 4);
     }},
    {"extended attributes: a 31st ENOENT ends the copy", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers& h) { ASSERT_EQ(removexattr(h.path("a").c_str(), "user.color"), 0); }, "inject vorq_iputattrsx errno=2 count=31\n",
     [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, ENOENT,
     [](Handlers& h) {
         // With 31 refusals the handler gives up and returns ENOENT. The attribute was removed
         // from the live file beforehand, so its absence shows that nothing was written.
         char v[64];
         EXPECT_LT(getxattr(h.path("a").c_str(), "user.color", v, sizeof v), 0);
     }},
    {"extended attributes: an immutable file has its flags cleared once", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers& h) {
         // Removed before the file becomes immutable, since the flag would refuse the removal.
         ASSERT_EQ(removexattr(h.path("a").c_str(), "user.color"), 0);
         h.setFlag("a", "immutable=1");
     },
     "", [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, 0,
     [](Handlers& h) {
         char v[64];
         EXPECT_EQ(getxattr(h.path("a").c_str(), "user.color", v, sizeof v), 4);
         EXPECT_EQ(h.aflags("a") & VORQ_AFLAG_IMMUTABLE, 0u) << "the attribute phase sets it again";
     }},
    {"extended attributes: a compression request refused with reason 32 to 36 is ignored", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers&) {}, "inject vorq_fcntl path=*/a errno=38 reason=36\n",
     [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, 0,
     [](Handlers& h) {
         // Reason 36 is the upper end of the tolerated range, so the refusal with errno 38 does
         // not count and the result is 0.
         char v[64];
         EXPECT_EQ(getxattr(h.path("a").c_str(), "user.color", v, sizeof v), 4);
     }},
    {"extended attributes: a compression request refused for another reason ends the copy", [](Handlers& h) {
         baseTree(h);
         ASSERT_EQ(setxattr(h.path("a").c_str(), "user.color", "blue", 4, 0), 0);
     },
     [](Handlers& h) { ASSERT_EQ(removexattr(h.path("a").c_str(), "user.color"), 0); }, "inject vorq_fcntl path=*/a errno=38 reason=31\n",
     [](Handlers& h, auto& ino) { return restoreXAttr(h.path("a").c_str(), ino["a"], 0); }, 38,
     [](Handlers& h) {
         // Reason 31 lies just below the tolerated range: the handler returns the 38 and the
         // attribute, removed before the call, is not put back.
         char v[64];
         EXPECT_LT(getxattr(h.path("a").c_str(), "user.color", v, sizeof v), 0);
     }},
    {"phase 140 skips a record without its flag", baseTree,
     [](Handlers& h) { ASSERT_EQ(chmod(h.path("a").c_str(), 0600), 0); }, "",
     [](Handlers& h, auto& ino) {
         // In this phase the last argument decides. It is false here, so the call returns 0 and
         // the live mode 0600 stays.
         rctx.phase = 140;
         int rc = restoreAttribute(h.path("a").c_str(), ino["a"], false, false);
         rctx.phase = 0;
         return rc;
     },
     0,
     [](Handlers& h) {
         struct stat st {};
         ASSERT_EQ(lstat(h.path("a").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
     }},
};

TEST_P(HandlerTable, Case) { run(GetParam()); }

// A hand-made list in the engine's line form over every namespace
// operation: each success is checkpointed, a second run succeeds too, and a
// failing line stops the unit with a non-zero status, a fatal-error entry
// and no checkpoint for it or the lines after it.
class WorkUnit : public Handlers {
public:
    // Makes the class concrete; each TEST_F overrides it with its own body.
    void TestBody() override {}
    std::string enc(const std::string& p) {
        // The encoded text is allocated for the caller, so it is copied into a string and then
        // freed.
        char* e = allocAndEncode(p.c_str(), true, false);
        std::string out = e;
        free(e);
        return out;
    }
    std::string line(uint64_t ino, int code, const std::string& rel, const std::string& target = "") {
        // The record consists of the number, two zeros, the code with six zeros and the target
        // after PATH:, then " -- " and the fileset path followed by the encoded full path. line(1,
        // 12, "l", "t1") thus starts with "1 0 0 12,0,0,0,0,0,0,PATH:". Without a target the text
        // after PATH: is empty.
        std::string t = target.empty() ? "" : enc(target);
        return std::to_string(ino) + " 0 0 " + std::to_string(code) + ",0,0,0,0,0,0,PATH:" + t + " -- " +
               fs + "/" + enc(path(rel)) + "\n";
    }
    std::string slurp(const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string checkpoints() {
        std::string all;
        // Joins the checkpoint files of all units run so far. The directory gives them in no fixed
        // order, so with several files just the number of lines is meaningful.
        for (const auto& e : std::filesystem::directory_iterator(ws + "/checkpoint")) all += slurp(e.path());
        return all;
    }
};

TEST_F(WorkUnit, EveryNamespaceOperationCheckpointedAndRepeatable) {
    baseTree(*this);
    symlink("t1", "l");
    // These numbers are taken before the snapshot, those of extra and newdir after it, because the
    // two appear later and the snapshot does not have them.
    uint64_t a = realIno(path("a")), d = realIno(path("d")), f = realIno(path("d/f"));
    uint64_t sub = realIno(path("sub")), big = realIno(path("big")), keep = realIno(path("keep"));
    snap();
    // After the snapshot: a moved aside, d removed, sub made anew, big grown,
    // l gone, a new file "extra" and a new directory "newdir".
    mv("a", "moved");
    rmTree("d");
    put("big", std::string(30000, 'x'));
    rm("l");
    put("extra", "x");
    dir("newdir");
    uint64_t extra = realIno(path("extra")), newdir = realIno(path("newdir"));
    openWith();
    // The directory for the checkpoint files is made here, before the first unit runs.
    ASSERT_EQ(mkdir((ws + "/checkpoint").c_str(), 0755), 0);
    // These six operations can simply be repeated. The order matters: directory d is made before
    // the file d/f inside it.
    std::string again = line(extra, 7, "extra") + line(newdir, 6, "newdir") + line(d, 3, "d") +
                        line(f, 1, "d/f") + line(big, 11, "big") + line(1, 12, "l", "t1");
    std::string list = again + line(a, 4, "moved", path("a")) + line(keep, 8, "keep", path("sub/keep2"));
    writeFile(ws + "/list", list);
    EXPECT_EQ(doWorkUnit((ws + "/list").c_str(), 4242), 0);
    EXPECT_EQ(content("a"), "alpha");
    EXPECT_TRUE(exists("d/f"));
    EXPECT_FALSE(exists("extra"));
    EXPECT_FALSE(exists("newdir"));
    EXPECT_EQ(content("big").size(), 10000u);
    EXPECT_EQ(content("sub/keep2"), "keep");
    char text[16] = "";
    EXPECT_GT(readlink(path("l").c_str(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "t1");
    std::string ck = checkpoints();
    // Six repeatable lines plus the move and the link give eight checkpoint lines, one for each
    // operation.
    EXPECT_EQ(std::count(ck.begin(), ck.end(), '\n'), 8) << ck;
    char hex[64];
    // A checkpoint line holds the number in hexadecimal and the operation, without the path:
    // number 4660 would give "1234 7,0,0,0,0,0,0,PATH:". One unit has run so far, so the joined
    // text must start with the first line of the list.
    snprintf(hex, sizeof hex, "%llx 7,0,0,0,0,0,0,PATH:\n", static_cast<unsigned long long>(extra));
    EXPECT_EQ(ck.rfind(hex, 0), 0u) << ck;
    EXPECT_EQ(slurp(ws + "/fatal.error"), "");

    // The same operations again are judged done.
    writeFile(ws + "/list", again);
    EXPECT_EQ(doWorkUnit((ws + "/list").c_str(), 4243), 0);
    std::string twice = checkpoints();
    // Eight lines of the first unit and six of the second: work that is found done is still
    // checkpointed.
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 14);

    // The move and the link again (a unit that ended before their
    // checkpoint lines): their effect is there, so they are done too.
    writeFile(ws + "/list", line(a, 4, "moved", path("a")) + line(keep, 8, "keep", path("sub/keep2")));
    // Here moved is gone and a already has the right number, and sub/keep2 is already a name of
    // keep, so both lines count as done and the total rises to 16.
    EXPECT_EQ(doWorkUnit((ws + "/list").c_str(), 4244), 0);
    EXPECT_EQ(content("a"), "alpha");
    twice = checkpoints();
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 16);
    EXPECT_EQ(slurp(ws + "/fatal.error"), "");

    // A move whose source is gone and whose target holds another file fails
    // the unit at that line: its status and the fatal-error entry are not 0,
    // and neither it nor the line after it is checkpointed.
    writeFile(ws + "/list", line(big, 4, "moved", path("a")) + line(extra, 7, "extra"));
    int rc = doWorkUnit((ws + "/list").c_str(), 4245);
    EXPECT_NE(rc, 0);
    // The status returned by the unit is also the single line of the fatal-error file, which was
    // empty until now.
    EXPECT_EQ(slurp(ws + "/fatal.error"), std::to_string(rc) + "\n");
    std::string all = checkpoints();
    // Still 16: the failed line left no checkpoint, and the delete of extra behind it was not
    // reached.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 16);
    (void)sub;
}

TEST_F(WorkUnit, EmptyListGivesEmptyCheckpointFile) {
    snap();
    openWith();
    ASSERT_EQ(mkdir((ws + "/checkpoint").c_str(), 0755), 0);
    writeFile(ws + "/list", "");
    EXPECT_EQ(doWorkUnit((ws + "/list").c_str(), 1), 0);
    EXPECT_EQ(checkpoints(), "");
    // checkpoints() would give "" for an empty directory too, so the files are counted to show
    // that the unit did create one.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(ws + "/checkpoint")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(WorkUnit, ClearingFlagsStaysInsideTheFileset) {
    put("a", "x");
    snap();
    openWith();
    setFlag("a", "immutable=1");
    // With fs as /t/fs and base as /t this gives /t/x/t/fs/a. A search for the fileset path
    // anywhere in the text would accept it; it has to stand at the start.
    std::string outside = base + "/x" + fs + "/a";   // holds the fileset path, lies elsewhere
    EXPECT_EQ(clearImuAndApdFlags(outside.c_str()), -1);
    EXPECT_NE(aflags("a") & VORQ_AFLAG_IMMUTABLE, 0u);
    // The same file by its proper path, to show that the refusal above was due to the path alone.
    EXPECT_EQ(clearImuAndApdFlags(path("a").c_str()), 0);
    EXPECT_EQ(aflags("a") & VORQ_AFLAG_IMMUTABLE, 0u);
}

TEST_F(WorkUnit, ClearingFlagsDoesNotFollowALink) {
    put("a", "x");
    snap();
    openWith();
    setFlag("a", "immutable=1");
    symlink(path("a"), "l");
    // The link lies inside the fileset, so its path passes; the call must still fail and leave the
    // flag of the file behind it.
    EXPECT_NE(clearImuAndApdFlags(path("l").c_str()), 0);
    EXPECT_NE(aflags("a") & VORQ_AFLAG_IMMUTABLE, 0u);
}

TEST_F(WorkUnit, FlagsSetAgainFromTheSnapshot) {
    put("a", "x");
    put("b", "y");
    setFlag("a", "immutable=1");
    setFlag("b", "appendonly=1");
    snap();
    openWith();
    // Clears both flags in the live tree, so that whatever is set afterwards was read from the
    // snapshot.
    setFlag("a", "immutable=0");
    setFlag("b", "appendonly=0");
    EXPECT_EQ(restoreImuAndApdFlags(path("a").c_str()), 0);
    EXPECT_EQ(restoreImuAndApdFlags(path("b").c_str()), 0);
    // Both bits are masked and compared with one, so the test also fails if a file gets the
    // other's flag in addition to its own.
    EXPECT_EQ(aflags("a") & (VORQ_AFLAG_IMMUTABLE | VORQ_AFLAG_APPENDONLY), VORQ_AFLAG_IMMUTABLE);
    EXPECT_EQ(aflags("b") & (VORQ_AFLAG_IMMUTABLE | VORQ_AFLAG_APPENDONLY), VORQ_AFLAG_APPENDONLY);
}

// GoogleTest allows letters, digits and underscores here, so every other character becomes an
// underscore: "with -i a" turns into "with__i_a". Case names must stay distinct after this, since
// duplicates are rejected.
std::string caseName(const ::testing::TestParamInfo<HandlerCase>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

// Makes one test of each row of kCases; a new row needs no registration of its own.
INSTANTIATE_TEST_SUITE_P(Handlers, HandlerTable, ::testing::ValuesIn(kCases), caseName);

}  // namespace
