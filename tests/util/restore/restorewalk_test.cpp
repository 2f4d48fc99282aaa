// ctest-label: restore
// The directory comparison's stack and workers over an in-memory tree: one
// worker walks depth first, any number of workers walk every directory once,
// a failing worker leaves the rest of the stack to the others and the walk
// then fails; the item paths, the junction kinds of entries and the cut to
// the parent path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"

namespace {

// Children of each directory (inode -> inodes), named "d<ino>".
std::map<uint64_t, std::vector<uint64_t>> tree;
std::mutex visitMutex;
std::vector<uint64_t> visited;
std::vector<std::string> visitedPaths;
uint64_t failIno = 0;

int fakeTraversal(dirWorkItem* item) {
    {
        std::lock_guard lock(visitMutex);
        visited.push_back(item->ino);
        visitedPaths.push_back(item->path);
    }
    auto children = tree.find(item->ino);   // read-only: workers share the tree
    if (children == tree.end()) return item->ino == failIno ? 5 : 0;
    for (uint64_t child : children->second) {
        std::string name = "d";
        name += std::to_string(child);
        int rc = enqueueDirItem(item->path, name.c_str(), 0, child, COM_DIR, item->depth + 1,
                                item->moved);
        if (rc) return rc;
    }
    return item->ino == failIno ? 5 : 0;
}

// A tree of n directories below inode 1, each with up to fanout children.
void makeTree(int n, int fanout) {
    tree.clear();
    for (int i = 2; i <= n; i++) tree[static_cast<uint64_t>((i - 2) / fanout + 1)].push_back(i);
}

class DirWalk : public ::testing::Test {
protected:
    void SetUp() override {
        resetRestoreCtx();
        visited.clear();
        visitedPaths.clear();
        failIno = 0;
        setDirTraversal(COM_DIR, fakeTraversal);
    }
    int walk(int threads) {
        EXPECT_EQ(enqueueDirItem("/vorq/fs1", "", 0, 1, COM_DIR, 0, 0), 0);
        return runDirWalk(threads);
    }
};

TEST_F(DirWalk, OneWorkerGoesDepthFirst) {
    tree = {{1, {2, 3}}, {2, {4}}, {3, {5, 6}}};
    ASSERT_EQ(walk(1), 0);
    // Last pushed, first taken: 3 before 2, and 3's subtree before 2.
    EXPECT_EQ(visited, (std::vector<uint64_t>{1, 3, 6, 5, 2, 4}));
    EXPECT_EQ(visitedPaths[2], "/vorq/fs1/d3/d6");
}

TEST_F(DirWalk, EveryDirectoryOnceForAnyNumberOfWorkers) {
    makeTree(600, 3);
    for (int threads : {1, 2, 24, 200, 500}) {
        visited.clear();
        ASSERT_EQ(walk(threads), 0) << threads;
        std::vector<uint64_t> sorted = visited;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), 600u) << threads;
        for (uint64_t i = 0; i < 600; i++) ASSERT_EQ(sorted[i], i + 1) << threads;
    }
}

TEST_F(DirWalk, AFailingWorkerLeavesTheStackToTheOthers) {
    // A wide tree, so that items stay on the stack when one worker fails.
    makeTree(400, 20);
    failIno = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(walk(8), 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to scan directories."), std::string::npos);
    // The failing worker pushed its children before failing: all are walked.
    EXPECT_EQ(visited.size(), 400u);
    int failures = 0;
    for (int i = 0; i < 8; i++) failures += threadErr[i] != 0;
    EXPECT_EQ(failures, 1);
}

TEST_F(DirWalk, TheLastWorkerFailingLeavesAnEmptyStackForTheNextWalk) {
    tree = {{1, {2, 3}}};
    failIno = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(walk(1), 5);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(visited, (std::vector<uint64_t>{1}));
    failIno = 0;
    visited.clear();
    tree = {};
    ASSERT_EQ(walk(1), 0);
    EXPECT_EQ(visited, (std::vector<uint64_t>{1}));
}

TEST_F(DirWalk, ItemPaths) {
    struct Case {
        const char* name;
        std::string path, entry;
        int rc;
        const char* expected;
    } cases[] = {
        {"path and name", "/vorq/fs1", "a", 0, "/vorq/fs1/a"},
        {"path only", "/vorq/fs1", "", 0, "/vorq/fs1"},
        {"name only", "", "a", 0, "a"},
        {"4095 bytes fit", "/" + std::string(4092, 'p'), "n", 0, nullptr},
        {"4096 bytes do not", "/" + std::string(4093, 'p'), "n", 36, nullptr},
    };
    tree = {};
    for (const auto& c : cases) {
        visitedPaths.clear();
        rctx.path2long = false;
        ASSERT_EQ(enqueueDirItem(c.path.c_str(), c.entry.c_str(), 0, 9, COM_DIR, 0, 0), c.rc)
            << c.name;
        EXPECT_EQ(rctx.path2long.load(), c.rc == 36) << c.name;
        ASSERT_EQ(runDirWalk(1), 0) << c.name;
        if (c.rc) {
            EXPECT_TRUE(visitedPaths.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(visitedPaths.size(), 1u) << c.name;
        EXPECT_EQ(visitedPaths[0], c.expected ? c.expected : c.path + "/" + c.entry) << c.name;
    }
}

TEST_F(DirWalk, AKindWithoutTraversalFailsItsWorker) {
    ASSERT_EQ(enqueueDirItem("/vorq/fs1", "x", 0, 1, 3, 0, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runDirWalk(2), 22);
    testing::internal::GetCapturedStderr();
}

TEST(Junction, EntryFlags) {
    struct Case {
        const char* name;
        uint32_t flags;
        int kind;
    } cases[] = {
        {"no junction", 0, 0},
        {"fileset junction", 0x1, 1},
        {"inode-space junction", 0x2, 2},
        {"both bits count as a fileset junction", 0x3, 1},
        {"other flags only", 0x4, 0},
    };
    for (const auto& c : cases) {
        vorq_direntx64_t e{};
        e.d_flags = c.flags;
        EXPECT_EQ(checkJunction(nullptr, nullptr, &e), c.kind) << c.name;
    }
    EXPECT_EQ(checkJunction(nullptr, "/nonexistent-restore-dir/x", nullptr), -1);
    EXPECT_EQ(checkJunction(nullptr, "/etc/passwd/x", nullptr), -1) << "parent no directory";
}

TEST(TrimPath, CutsToTheParent) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}, {"/a", "/a"},
        {"/", "/"},         {"name", "name"},  {"", ""},
        {"a/b", "a"},
    };
    for (const auto& c : cases) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.path);
        EXPECT_STREQ(trimPath(buf), c.expected) << c.path;
    }
    EXPECT_EQ(trimPath(nullptr), nullptr);
}

}  // namespace
