// ctest-label: standin
// The DMAPI stand-in: handles of paths carry their stand-in file system's device number,
// made handles carry what they were made from, and foreign handles are refused.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dmapi/dmapi.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Takes handles through a full round trip: one made from a path must yield the device number that
// the snapshot interface reports for fs1, and one made from a device number, inode and generation
// must give the last two back. Each accepted handle is freed with the length it came with. The
// second test offers a path outside the configured file system and bytes that no DMAPI call
// produced, and expects -1.
class DmapiTest : public StandinTest {};

TEST_F(DmapiTest, PathHandlesAndMadeHandles) {
    basicConf();
    void* h = nullptr;
    size_t len = 0;
    std::string p = fs;
    ASSERT_EQ(dm_path_to_handle(p.data(), &h, &len), 0);
    EXPECT_GT(len, 0u);
    dm_fsid_t fsid = 0;
    ASSERT_EQ(dm_handle_to_fsid(h, len, &fsid), 0);
    vorq_fssnap_handle* fh = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    vorq_fssnap_id id{};
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(fh, &id), 0);
    vorq_free_fssnaphandle(fh);
    EXPECT_EQ(fsid, id.fsid_devno);
    // The same h and len receive the next handle, so this one has to be released while they still
    // describe it.
    dm_handle_free(h, len);

    dm_ino_t ino = 77;
    dm_igen_t gen = 5;
    ASSERT_EQ(dm_make_handle(&fsid, &ino, &gen, &h, &len), 0);
    dm_ino_t i2 = 0;
    dm_igen_t g2 = 0;
    EXPECT_EQ(dm_handle_to_ino(h, len, &i2), 0);
    EXPECT_EQ(dm_handle_to_igen(h, len, &g2), 0);
    EXPECT_EQ(i2, 77u);
    EXPECT_EQ(g2, 5u);
    EXPECT_EQ(dm_handle_to_ino(h, len - 1, &i2), -1) << "a wrong length";
    EXPECT_EQ(errno, EINVAL);
    dm_handle_free(h, len);
}

TEST_F(DmapiTest, OutsideEveryFileSystemAndForeignHandles) {
    basicConf();
    void* h = nullptr;
    size_t len = 0;
    char outside[] = "/";
    EXPECT_EQ(dm_path_to_handle(outside, &h, &len), -1);
    EXPECT_EQ(errno, EINVAL);
    uint64_t junk[4] = {1, 2, 3, 4};
    dm_fsid_t fsid;
    EXPECT_EQ(dm_handle_to_fsid(junk, sizeof junk, &fsid), -1);
    EXPECT_EQ(dm_handle_to_fsid(nullptr, 0, &fsid), -1);
    dm_handle_free(junk, sizeof junk);  // refused, not freed
}

}  // namespace
