// Listings for the scan, directory and snapshot tests: a whole scan of a handle as
// records, the directory entries of a number, and the numbers find would print for a
// tree (with the numbering rule's root swap), so tests compare sets in one line.
#pragma once

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"

namespace scantest {

struct Inode {
    uint64_t ino = 0, gen = 0, nlink = 0;
    uint32_t mode = 0, pool = 0, fileset = 0;
    int64_t size = 0;
    std::vector<std::string> xattrs;  // names in buffer order
    bool operator==(const Inode& o) const {
        return ino == o.ino && gen == o.gen && nlink == o.nlink && mode == o.mode && pool == o.pool &&
               fileset == o.fileset && size == o.size && xattrs == o.xattrs;
    }
};

inline std::vector<std::string> bufferNames(vorq_iscan_t* s, const char* buf, unsigned len) {
    std::vector<std::string> out;
    for (;;) {
        const char* name = nullptr;
        const char* value = nullptr;
        unsigned vlen = 0;
        if (vorq_next_xattr(s, &buf, &len, &name, &vlen, &value) != 0) {
            out.push_back("<broken>");
            break;
        }
        if (!name) break;
        out.emplace_back(name);
    }
    return out;
}

inline Inode record(const vorq_iattr64_t* ia) {
    Inode r;
    r.ino = ia->ia_inode;
    r.gen = ia->ia_gen;
    r.nlink = ia->ia_nlink;
    r.mode = ia->ia_mode;
    r.pool = ia->ia_datapoolid;
    r.fileset = ia->ia_filesetid;
    r.size = ia->ia_size;
    return r;
}

// Every inode of the handle's scan; *err gets the errno of a failing call (0 when none).
// nNames -1: with every attribute; 0: no attribute scan; else the named ones.
inline std::vector<Inode> scanAll(vorq_fssnap_handle* h, int* err, int nNames = 0,
                                  const char** names = nullptr, uint64_t* highest = nullptr) {
    std::vector<Inode> out;
    *err = 0;
    vorq_ino64_t maxIno = 0;
    bool withX = nNames != 0;
    vorq_iscan_t* s = withX ? vorq_open_inodescan_with_xattrs64(h, nullptr, nNames, names, &maxIno)
                            : vorq_open_inodescan64(h, nullptr, &maxIno);
    if (!s) {
        *err = errno;
        return out;
    }
    if (highest) *highest = maxIno;
    for (;;) {
        const vorq_iattr64_t* ia = nullptr;
        const char* buf = nullptr;
        unsigned len = 0;
        int rc = withX ? vorq_next_inode_with_xattrs64(s, maxIno, &ia, &buf, &len) : vorq_next_inode64(s, maxIno, &ia);
        if (rc != 0) {
            *err = errno;
            break;
        }
        if (!ia) break;
        Inode r = record(ia);
        if (withX) r.xattrs = bufferNames(s, buf, len);
        out.push_back(r);
    }
    vorq_close_inodescan(s);
    return out;
}

struct Entry {
    std::string name;
    uint64_t ino = 0, gen = 0;
    unsigned type = 0;
    uint32_t flags = 0;
};

// The entries of directory `ino` of the handle's tree, "." and ".." included.
inline std::vector<Entry> readDir(vorq_fssnap_handle* h, uint64_t ino, int* err) {
    std::vector<Entry> out;
    *err = 0;
    vorq_ifile_t* f = vorq_iopen64(h, ino, 0, nullptr, nullptr);
    if (!f) {
        *err = errno;
        return out;
    }
    for (;;) {
        const vorq_direntx64_t* d = nullptr;
        if (vorq_ireaddir64(f, &d) != 0) {
            *err = errno;
            break;
        }
        if (!d) break;
        out.push_back({d->d_name, d->d_ino, d->d_gen, d->d_type, d->d_flags});
    }
    vorq_iclose(f);
    return out;
}

// The numbers of every object below root as find shows them, the root's own number
// replaced by 3 (and a real 3 by the root's number).
inline std::set<uint64_t> findNumbers(const std::string& root) {
    static std::set<uint64_t>* acc;
    std::set<uint64_t> nums;
    acc = &nums;
    nftw(root.c_str(), [](const char*, const struct stat* st, int, struct FTW*) {
        acc->insert(st->st_ino);
        return 0;
    }, 32, FTW_PHYS | FTW_MOUNT);
    struct stat rs {};
    lstat(root.c_str(), &rs);
    bool hadThree = nums.erase(3) > 0;
    nums.erase(rs.st_ino);
    nums.insert(3);
    if (hadThree) nums.insert(rs.st_ino);
    return nums;
}

}  // namespace scantest
