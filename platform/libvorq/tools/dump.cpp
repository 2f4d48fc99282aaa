// "dump": a canonical, path-ordered listing of a file system, so that two trees can be
// compared line by line: a live one read through the library (scan, directories, links),
// a restore target from its inode store. Entries are walked from the root inode 3; a
// hard-linked object appears once per path.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "dump FS [--state] [--standin]";

// --standin: creation times and the immutable and append-only flags too (a restore
// target keeps none of them, so they are left out unless asked for).
bool withStandin = false;

struct Obj {
    vorq_iattr64_t attr{};
    std::string xattrs;     // attribute-buffer format
    bool isLink = false;
    std::string link;
    std::vector<std::pair<std::string, uint64_t>> entries;
};
using Objs = std::map<uint64_t, Obj>;

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// "name=hex" of each attribute of a buffer, sorted by name, joined by ','.
std::string xattrText(const std::string& buf) {
    std::map<std::string, std::string> all;
    size_t off = 0;
    while (off + VORQ_XATTR_REC_HDR <= buf.size()) {
        uint32_t nlen, vlen;
        memcpy(&nlen, buf.data() + off, 4);
        memcpy(&vlen, buf.data() + off + 4, 4);
        if (nlen == 0 || off + VORQ_XATTR_REC_HDR + nlen + 1 + vlen > buf.size()) break;
        const char* name = buf.data() + off + VORQ_XATTR_REC_HDR;
        all[std::string(name, nlen)] = std::string(name + nlen + 1, vlen);
        off += (VORQ_XATTR_REC_HDR + nlen + 1 + vlen + 7) & ~size_t{7};
    }
    std::string out;
    for (const auto& [k, v] : all) out += (out.empty() ? "" : ",") + k + "=" + hex(v);
    return out.empty() ? "-" : out;
}

const char* typeName(uint32_t mode) {
    switch (mode & 0170000) {
    case 0040000: return "dir";
    case 0100000: return "reg";
    case 0120000: return "lnk";
    case 0010000: return "fifo";
    case 0020000: return "chr";
    case 0060000: return "blk";
    case 0140000: return "sock";
    default: return "?";
    }
}

// onPath: the directories from the root down to this one; an entry leading back to one
// of them is printed but not walked again.
void printTree(const Objs& objs, uint64_t ino, const std::string& path, std::vector<uint64_t>& onPath) {
    auto it = objs.find(ino);
    if (it == objs.end()) {
        printf("%s ino=%llu missing\n", path.c_str(), static_cast<unsigned long long>(ino));
        return;
    }
    const Obj& o = it->second;
    const vorq_iattr64_t& a = o.attr;
    // Change and creation times as the file system reports them (kept overrides
    // applied); the clone attributes are among the attributes.
    char extra[96] = "";
    if (withStandin)
        snprintf(extra, sizeof extra, " crtime=%lld.%09u immutable=%d appendonly=%d",
                 static_cast<long long>(a.ia_createtime.tv_sec), a.ia_createtime.tv_nsec,
                 (a.ia_flags & VORQ_AFLAG_IMMUTABLE) ? 1 : 0, (a.ia_flags & VORQ_AFLAG_APPENDONLY) ? 1 : 0);
    printf("%s ino=%llu gen=%llu type=%s mode=0%o uid=%llu gid=%llu nlink=%llu size=%lld atime=%lld.%09u "
           "mtime=%lld.%09u ctime=%lld.%09u%s xattrs=%s link=%s\n",
           path.c_str(), static_cast<unsigned long long>(ino), static_cast<unsigned long long>(a.ia_gen),
           typeName(a.ia_mode), a.ia_mode & 07777, static_cast<unsigned long long>(a.ia_uid),
           static_cast<unsigned long long>(a.ia_gid), static_cast<unsigned long long>(a.ia_nlink),
           static_cast<long long>(a.ia_size), static_cast<long long>(a.ia_atime.tv_sec), a.ia_atime.tv_nsec,
           static_cast<long long>(a.ia_mtime.tv_sec), a.ia_mtime.tv_nsec, static_cast<long long>(a.ia_ctime.tv_sec),
           a.ia_ctime.tv_nsec, extra, xattrText(o.xattrs).c_str(), o.isLink ? hex(o.link).c_str() : "-");
    if (std::find(onPath.begin(), onPath.end(), ino) != onPath.end()) return;
    onPath.push_back(ino);
    std::vector<std::pair<std::string, uint64_t>> sorted = o.entries;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, child] : sorted) {
        std::string p = path == "/" ? "/" + name : path + "/" + name;
        printTree(objs, child, p, onPath);
    }
    onPath.pop_back();
}

void fromTarget(void* ctx, const vorq_standin_inode_t* in) {
    Objs& objs = *static_cast<Objs*>(ctx);
    Obj& o = objs[in->iattr->ia_inode];
    o.attr = *in->iattr;
    if (in->xattrs) o.xattrs.assign(in->xattrs, in->xattr_len);
    if (in->link) {
        o.isLink = true;
        o.link = in->link;
    }
    for (int i = 0; i < in->nentries; i++) o.entries.emplace_back(in->entries[i].d_name, in->entries[i].d_ino);
}

// A live file system: attributes from a scan, entries from the directories.
int readLive(const std::string& fs, Objs& objs) {
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name(fs.c_str(), nullptr);
    if (!h) return standin::failure("no file system " + fs + ": " + strerror(errno));
    std::string mount = vorq_get_pathname_from_fssnaphandle(h) ? vorq_get_pathname_from_fssnaphandle(h) : "";
    vorq_ino64_t maxIno = 0;
    vorq_iscan_t* scan = vorq_open_inodescan_with_xattrs64(h, nullptr, -1, nullptr, &maxIno);
    if (!scan) return standin::failure(std::string("cannot scan: ") + strerror(errno));
    const vorq_iattr64_t* ia = nullptr;
    const char* xb = nullptr;
    unsigned xl = 0;
    while (vorq_next_inode_with_xattrs64(scan, ~vorq_ino64_t{0}, &ia, &xb, &xl) == 0 && ia) {
        Obj& o = objs[ia->ia_inode];
        o.attr = *ia;
        if (xb) o.xattrs.assign(xb, xl);
    }
    vorq_close_inodescan(scan);
    std::vector<std::pair<uint64_t, std::string>> todo{{3, ""}};
    while (!todo.empty()) {
        auto [dir, rel] = todo.back();
        todo.pop_back();
        vorq_ifile_t* f = vorq_iopen64(h, dir, 0, nullptr, nullptr);
        if (!f) continue;
        const vorq_direntx64_t* de = nullptr;
        while (vorq_ireaddir64(f, &de) == 0 && de) {
            if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
            objs[dir].entries.emplace_back(de->d_name, de->d_ino);
            std::string p = rel + "/" + de->d_name;
            if (de->d_type == 4) todo.emplace_back(de->d_ino, p);
            if (de->d_type == 10) {
                char buf[4096];
                ssize_t n = readlink((mount + p).c_str(), buf, sizeof buf);
                Obj& o = objs[de->d_ino];
                o.isLink = true;
                if (n > 0) o.link.assign(buf, static_cast<size_t>(n));
            }
        }
        vorq_iclose(f);
    }
    vorq_free_fssnaphandle(h);
    return 0;
}

int run(int argc, char** argv) {
    using namespace standin;
    bool withState = false;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--state")) withState = true;
        else if (!strcmp(argv[i], "--standin")) withStandin = true;
        else return usageError("dump", "unknown option");
    }
    if (argc < 2 || argc > 4) return usageError("dump", "FS and the optional --state and --standin are needed");
    std::string fs = argv[1];
    Objs objs;
    char state[512] = "";
    if (vorq_standin_target_read(fs.c_str(), fromTarget, &objs, state, sizeof state) == 0) {
        if (withState) printf("state %s\n", state);
    } else if (errno == VORQ_E_NOT_CLEAN) {
        if (int rc = readLive(fs, objs)) return rc;
        if (withState) printf("state restore-target=no\n");
    } else {
        return failure("no file system " + fs + ": " + strerror(errno));
    }
    std::vector<uint64_t> onPath;
    printTree(objs, 3, "/", onPath);
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(dump, "dump", kUsage, run);
