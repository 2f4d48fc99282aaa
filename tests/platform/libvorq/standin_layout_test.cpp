// ctest-label: standin
// The record layouts of vorq.h: sizes, and every offset of the 64-bit attribute record,
// the 32-bit record and the directory entry, as later readers of these records expect.
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/libvorq/include/vorq.h"

namespace {

// Compares sizes and field offsets of the public records with fixed numbers, so that a field
// added, moved or padded differently fails here before a reader picks up wrong bytes. No library
// function is called and no state is shared: the tests check whole sizes first, then the fields of
// one record after another, and finally the place of the control structures behind their header.
// The macro casts to int so that offsets compare with the int columns of the tables without mixing
// signedness.
#define OFF(T, f) static_cast<int>(offsetof(T, f))

TEST(VorqLayout, Sizes) {
    // A total size also covers padding and fields at the end that no offset test names.
    EXPECT_EQ(sizeof(vorq_iattr64_t), 264u);
    EXPECT_EQ(sizeof(vorq_iattr_t), 112u);
    EXPECT_EQ(sizeof(vorq_direntx64_t), 1056u);
    // The constant and the structure are declared separately, so both are held to the same 1056
    // bytes.
    EXPECT_EQ(sizeof(vorq_direntx64_t), static_cast<size_t>(VORQ_DIRENTX64_RECLEN));
    EXPECT_EQ(sizeof(vorq_statfspool_t), 88u);
    EXPECT_EQ(sizeof(vorq_fssnap_id), 48u);
    EXPECT_EQ(sizeof(vorq_acl_t), 24u);
    EXPECT_EQ(sizeof(vorq_acl_nfs4_ace_t), 20u);
    EXPECT_EQ(sizeof(vorq_fcntl_header_t), 16u);
    EXPECT_EQ(sizeof(vorq_fcntl_probe_t), 32u);
    EXPECT_EQ(sizeof(vorq_fcntl_compress_t), 24u);
    EXPECT_EQ(sizeof(vorq_fcntl_repl_t), 40u);
    EXPECT_EQ(sizeof(vorq_fcntl_pool_t), 24u);
    EXPECT_EQ(sizeof(vorq_fcntl_restripe_t), 48u);
}

// User and group ids take 8 bytes each here (16, 24, then ia_inode at 32). The four replica counts
// are single bytes, 116 to 119, directly behind ia_flags. The last row closes the record: eight
// 4-byte words from 232 end at 264, the size checked above.
TEST(VorqLayout, Iattr64Offsets) {
    // The field text serves as the label of a failure and takes no part in the comparison, so it
    // may describe a group of fields.
    struct Row {
        const char* field;
        int offset, expected;
    } rows[] = {
        {"ia_version", OFF(vorq_iattr64_t, ia_version), 0},
        {"ia_reclen", OFF(vorq_iattr64_t, ia_reclen), 4},
        {"ia_checksum", OFF(vorq_iattr64_t, ia_checksum), 8},
        {"ia_mode", OFF(vorq_iattr64_t, ia_mode), 12},
        {"ia_uid", OFF(vorq_iattr64_t, ia_uid), 16},
        {"ia_gid", OFF(vorq_iattr64_t, ia_gid), 24},
        {"ia_inode", OFF(vorq_iattr64_t, ia_inode), 32},
        {"ia_gen", OFF(vorq_iattr64_t, ia_gen), 40},
        {"ia_nlink", OFF(vorq_iattr64_t, ia_nlink), 48},
        {"ia_size", OFF(vorq_iattr64_t, ia_size), 56},
        {"ia_blocks", OFF(vorq_iattr64_t, ia_blocks), 64},
        {"ia_atime seconds", OFF(vorq_iattr64_t, ia_atime.tv_sec), 72},
        {"ia_atime nanoseconds", OFF(vorq_iattr64_t, ia_atime.tv_nsec), 80},
        {"ia_winflags", OFF(vorq_iattr64_t, ia_winflags), 88},
        {"ia_mtime seconds", OFF(vorq_iattr64_t, ia_mtime.tv_sec), 96},
        {"ia_mtime nanoseconds", OFF(vorq_iattr64_t, ia_mtime.tv_nsec), 104},
        {"ia_flags", OFF(vorq_iattr64_t, ia_flags), 112},
        {"metadata replicas", OFF(vorq_iattr64_t, ia_repl_meta), 116},
        {"maximum metadata replicas", OFF(vorq_iattr64_t, ia_maxrepl_meta), 117},
        {"data replicas", OFF(vorq_iattr64_t, ia_repl_data), 118},
        {"maximum data replicas", OFF(vorq_iattr64_t, ia_maxrepl_data), 119},
        {"ia_ctime seconds", OFF(vorq_iattr64_t, ia_ctime.tv_sec), 120},
        {"ia_ctime nanoseconds", OFF(vorq_iattr64_t, ia_ctime.tv_nsec), 128},
        {"ia_blocksize", OFF(vorq_iattr64_t, ia_blocksize), 136},
        {"ia_createtime seconds", OFF(vorq_iattr64_t, ia_createtime.tv_sec), 144},
        {"ia_createtime nanoseconds", OFF(vorq_iattr64_t, ia_createtime.tv_nsec), 152},
        {"ia_mask", OFF(vorq_iattr64_t, ia_mask), 160},
        {"four further words", OFF(vorq_iattr64_t, ia_xattrlen), 168},
        {"ia_xperm", OFF(vorq_iattr64_t, ia_xperm), 184},
        {"ia_dev", OFF(vorq_iattr64_t, ia_dev), 188},
        {"ia_rdev", OFF(vorq_iattr64_t, ia_rdev), 192},
        {"ia_pcacheflags", OFF(vorq_iattr64_t, ia_pcacheflags), 196},
        {"ia_modsnapid", OFF(vorq_iattr64_t, ia_modsnapid), 200},
        {"ia_filesetid", OFF(vorq_iattr64_t, ia_filesetid), 208},
        {"ia_datapoolid", OFF(vorq_iattr64_t, ia_datapoolid), 212},
        {"further 64-bit word", OFF(vorq_iattr64_t, ia_spare64), 216},
        {"eight further words", OFF(vorq_iattr64_t, ia_spare32b), 232},
    };
    // EXPECT lets the loop go on, so a single shifted field shows how far the shift reaches.
    for (const Row& r : rows) EXPECT_EQ(r.offset, r.expected) << r.field;
}

// The narrow record is no prefix of the wide one. Both agree up to ia_uid at 16, but here ia_gid
// follows after 4 bytes, at 20, and ia_inode after another 4, at 24. Link count and flags share
// one 4-byte word at 32 and 34, and the seconds of a time take 4 bytes, so ia_atime has its
// nanoseconds at 68.
TEST(VorqLayout, Iattr32Offsets) {
    struct Row {
        const char* field;
        int offset, expected;
    } rows[] = {
        {"ia_version", OFF(vorq_iattr_t, ia_version), 0},   {"ia_reclen", OFF(vorq_iattr_t, ia_reclen), 4},
        {"ia_checksum", OFF(vorq_iattr_t, ia_checksum), 8}, {"ia_mode", OFF(vorq_iattr_t, ia_mode), 12},
        {"ia_uid", OFF(vorq_iattr_t, ia_uid), 16},          {"ia_gid", OFF(vorq_iattr_t, ia_gid), 20},
        {"ia_inode", OFF(vorq_iattr_t, ia_inode), 24},      {"ia_gen", OFF(vorq_iattr_t, ia_gen), 28},
        {"ia_nlink", OFF(vorq_iattr_t, ia_nlink), 32},      {"ia_flags", OFF(vorq_iattr_t, ia_flags), 34},
        {"ia_blocksize", OFF(vorq_iattr_t, ia_blocksize), 36}, {"ia_mask", OFF(vorq_iattr_t, ia_mask), 40},
        {"ia_size", OFF(vorq_iattr_t, ia_size), 48},        {"ia_blocks", OFF(vorq_iattr_t, ia_blocks), 56},
        {"ia_atime", OFF(vorq_iattr_t, ia_atime), 64},      {"ia_atime ns", OFF(vorq_iattr_t, ia_atime.tv_nsec), 68},
        {"ia_mtime", OFF(vorq_iattr_t, ia_mtime), 72},      {"ia_ctime", OFF(vorq_iattr_t, ia_ctime), 80},
        {"ia_ctime ns", OFF(vorq_iattr_t, ia_ctime.tv_nsec), 84}, {"ia_rdev", OFF(vorq_iattr_t, ia_rdev), 88},
        {"ia_xperm", OFF(vorq_iattr_t, ia_xperm), 92},      {"ia_modsnapid", OFF(vorq_iattr_t, ia_modsnapid), 96},
        {"ia_filesetid", OFF(vorq_iattr_t, ia_filesetid), 100},
        {"ia_datapoolid", OFF(vorq_iattr_t, ia_datapoolid), 104},
    };
    for (const Row& r : rows) EXPECT_EQ(r.offset, r.expected) << r.field;
}

// Record length and type share the word at 4, two bytes apart. The name begins at 28, right behind
// the flags, and is not aligned to 8 bytes.
TEST(VorqLayout, DirentOffsets) {
    EXPECT_EQ(OFF(vorq_direntx64_t, d_version), 0);
    EXPECT_EQ(OFF(vorq_direntx64_t, d_reclen), 4);
    EXPECT_EQ(OFF(vorq_direntx64_t, d_type), 6);
    EXPECT_EQ(OFF(vorq_direntx64_t, d_ino), 8);
    EXPECT_EQ(OFF(vorq_direntx64_t, d_gen), 16);
    EXPECT_EQ(OFF(vorq_direntx64_t, d_flags), 24);
    EXPECT_EQ(OFF(vorq_direntx64_t, d_name), 28);
    // Room for a name of 255 bytes, the usual Linux limit, and its terminator.
    EXPECT_GE(sizeof(vorq_direntx64_t::d_name), 256u);
}

TEST(VorqLayout, ProbeRequestOffsets) {
    // The 48-byte support probe: header, then length 32, code and two result words.
    EXPECT_EQ(sizeof(vorq_fcntl_header_t) + sizeof(vorq_fcntl_probe_t), 48u);
    // A request is the 16-byte header followed by the structure, so an offset within the structure
    // is the one within the request less 16: result1 at 24 becomes 8.
    EXPECT_EQ(OFF(vorq_fcntl_probe_t, result1), 24 - 16);
    EXPECT_EQ(OFF(vorq_fcntl_probe_t, result2), 28 - 16);
    // Adding 4 steps over errReason itself: the field lies at 20 of the structure, so what follows
    // it starts at 24, which is 40 in the request.
    EXPECT_EQ(OFF(vorq_fcntl_setxattr_t, errReason) + 4, 40 - 16);  // the name starts at 40
}

}  // namespace
