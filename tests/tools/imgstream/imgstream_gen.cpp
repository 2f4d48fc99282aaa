// imgstream-gen: writes the message stream an image backup run feeds the archive writer.
//   imgstream-gen from FS [--snapshot S] [--data] [--v1] [--object NAME]
//     an image of a stand-in file system, read through libvorq in inode order;
//   imgstream-gen script FILE
//     hand-made and malformed streams from a small text form (see usage()).
// Output goes to standard output; the exit status is 0, or 2 with a message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "util/backup/dravo.h"
#include "util/backup/dravostream.h"

using namespace dravo;

namespace {

// The defaults in brackets are written a second time in scriptLine, as the fallback arguments of
// get and text, so a change to one needs the same change in the other.
const char* kUsage =
    "usage: imgstream-gen from FS [--snapshot S] [--data] [--v1] [--object NAME]\n"
    "       imgstream-gen script FILE\n"
    "script lines (numbers decimal or 0x; KEY=VALUE options after the fixed fields):\n"
    "  start [version=3] [flags=0x100] [magic=DRAvOHdr] [time=SEC] [node=N] [object=N]\n"
    "        [snapid=N] [fileset=N] [len=N]\n"
    "  iattr INO [mode=0100644] [uid=] [gid=] [nlink=1] [size=] [gen=] [xperm=]\n"
    "        [checksum=66|calc|N] [version=3] [len=264]\n"
    "  xattr INO SIZE | dmattr INO SIZE        a blob of SIZE pattern bytes\n"
    "  dirent DIR INO NAME [type=8] [gen=] [elen=28+name+1] [len=elen] [version=2]\n"
    "  sym INO TARGET [mode=0120777] [len=264+target]\n"
    "  data INO SIZE\n"
    "  end [INO|-1]\n"
    "  raw TYPE LEN INO [NBYTES]                a header as given, then NBYTES zero bytes\n"
    "  repeat N LINE                            the line N times\n";

// Leaves without flushing outBuf, so standard output holds just the part of the stream already
// written and the messages still waiting in the buffer are dropped.
[[noreturn]] void die(const std::string& msg) {
    fprintf(stderr, "imgstream-gen: %s\n", msg.c_str());
    exit(2);
}

std::string outBuf;
// Holds output back until 65536 bytes have gathered, unless force is set. Both runScript and
// runFrom end with a forced call; without it the tail of the stream would be lost.
void flushOut(bool force = false) {
    if (!force && outBuf.size() < (1u << 16)) return;
    if (writeFull(1, outBuf.data(), outBuf.size()) != 0) die(std::string("write: ") + strerror(errno));
    outBuf.clear();
}
void emit(const void* p, size_t n) {
    outBuf.append(static_cast<const char*>(p), n);
    flushOut();
}
// Frames one message: type at offset 0, len at 4 and ino at 8, then n payload bytes. The declared
// len is never compared with n, which is what lets a script announce one length and send another.
void message(uint32_t type, uint32_t len, uint64_t ino, const void* payload, size_t n) {
    uint8_t h[kMsgHdr];
    storeHost(h, 0, 4, type);
    storeHost(h, 4, 4, len);
    storeHost(h, 8, 8, ino);
    emit(h, sizeof h);
    if (n) emit(payload, n);
}

// Base 0 makes the prefix choose the radix: 0x is hexadecimal and a leading 0 is octal, so 0100644
// reads as 33188 and 010 as 8. The word -1 stands for all 64 bits set. Empty text, trailing
// characters and overflow end the program.
uint64_t num(const std::string& s) {
    if (s == "-1") return ~uint64_t{0};
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end || errno) die("not a number: " + s);
    return v;
}

// One script line taken apart: pos[0] is the keyword, the fixed fields follow it in order, and opt
// holds the KEY=VALUE words. When a key is repeated the last value wins.
struct Fields {
    std::vector<std::string> pos;
    std::map<std::string, std::string> opt;
    bool has(const std::string& k) const { return opt.count(k) != 0; }
    // The default applies only when the key is absent; a key with nothing after its equals sign
    // reaches num and is an error.
    uint64_t get(const std::string& k, uint64_t dflt) const {
        auto it = opt.find(k);
        return it == opt.end() ? dflt : num(it->second);
    }
    std::string text(const std::string& k, const std::string& dflt) const {
        auto it = opt.find(k);
        return it == opt.end() ? dflt : it->second;
    }
};

// A word with an equals sign is an option wherever it stands after the keyword, so a fixed field
// such as a name or target cannot contain one. The cut is at the first equals sign: object=a=b
// gives the value a=b. Words end at white space, so no value can hold a blank.
Fields split(const std::string& line) {
    Fields f;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos && !f.pos.empty()) f.opt[w.substr(0, eq)] = w.substr(eq + 1);
        else f.pos.push_back(w);
    }
    return f;
}

// h must have room for kHdrSize bytes. Clearing it first leaves zeros after a magic shorter than
// eight bytes and in the snapshot id when fssnapid is null; a longer magic is cut to eight.
void header(uint8_t* h, const std::string& magic, uint32_t version, uint32_t flags, uint64_t snapid, uint64_t stamp,
            const uint8_t* fssnapid, uint32_t fileset, const std::string& node, const std::string& object) {
    memset(h, 0, kHdrSize);
    memcpy(h, magic.data(), magic.size() < 8 ? magic.size() : 8);
    store32(h, kHdrVersion, version);
    store32(h, kHdrFlags, flags);
    store64(h, kHdrSnapId, snapid);
    store64(h, kHdrTime, stamp);
    if (fssnapid) memcpy(h + kHdrFsSnapId, fssnapid, kFsSnapIdSize);
    store32(h, kHdrFileset, fileset);
    storeText(h, kHdrNode, kHdrNodeSize, node);
    storeText(h, kHdrObject, kHdrObjectSize, object);
}

std::string nodeName() {
    // One byte more than gethostname is told about, so a name that fills the space still ends in
    // zero.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// Fills b with n bytes that depend only on position and seed, so the same script line gives the
// same blob each time. With seed 5 the bytes start 66, 73, 80; the sequence repeats after 256
// bytes.
void pattern(std::vector<uint8_t>& b, uint64_t n, uint64_t seed) {
    b.resize(n);
    for (uint64_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i * 7 + seed * 13 + 1) & 0xff);
}

// ---------------------------------------------------------------- script form
void scriptLine(const std::string& raw);

// Turns one line into one message, except that blank lines and lines whose first word starts with
// # give none, and repeat calls back into this function.
void scriptLine(const std::string& raw) {
    Fields f = split(raw);
    if (f.pos.empty() || f.pos[0][0] == '#') return;
    const std::string& w = f.pos[0];
    // n counts the fields after the keyword; pos also holds the keyword itself, hence the extra
    // one.
    auto need = [&](size_t n) {
        if (f.pos.size() < n + 1) die("too few fields: " + raw);
    };
    if (w == "repeat") {
        need(2);
        uint64_t n = num(f.pos[1]);
        // The repeated line is cut from the raw text, not rebuilt from the fields, so its options
        // stay with it. For "repeat 3 end 5" the rest is " end 5". Each pass parses it afresh, and
        // repeats nest: "repeat 2 repeat 3 end" gives six end messages.
        size_t at = raw.find(f.pos[1]) + f.pos[1].size();
        std::string rest = raw.substr(at);
        for (uint64_t i = 0; i < n; i++) scriptLine(rest);
    } else if (w == "start") {
        uint8_t h[kHdrSize];
        uint8_t id[kFsSnapIdSize];
        // A fixed id of 1, 2, 3 and so on, which with the fixed default time keeps script output
        // the same from run to run.
        for (size_t i = 0; i < sizeof id; i++) id[i] = static_cast<uint8_t>(i + 1);
        header(h, f.text("magic", kHdrMagic), static_cast<uint32_t>(f.get("version", 3)),
               static_cast<uint32_t>(f.get("flags", 0x100)), f.get("snapid", 7), f.get("time", 1700000000), id,
               static_cast<uint32_t>(f.get("fileset", 0)), f.text("node", "node1"), f.text("object", "obj"));
        message(kMsgStart, static_cast<uint32_t>(f.get("len", kHdrSize)), 0, h, sizeof h);
    } else if (w == "iattr" || w == "sym") {
        need(w == "sym" ? 2 : 1);
        uint64_t ino = num(f.pos[1]);
        vorq_iattr64_t ia{};
        ia.ia_version = static_cast<int32_t>(f.get("version", 3));
        ia.ia_reclen = 264;
        ia.ia_mode = static_cast<uint32_t>(f.get("mode", w == "sym" ? 0120777 : 0100644));
        ia.ia_uid = f.get("uid", 0);
        ia.ia_gid = f.get("gid", 0);
        // The number inside the record follows the message's own unless inode= makes the two
        // differ.
        ia.ia_inode = f.get("inode", ino);
        ia.ia_gen = f.get("gen", 1);
        ia.ia_nlink = f.get("nlink", 1);
        ia.ia_size = static_cast<int64_t>(f.get("size", 0));
        ia.ia_xperm = static_cast<uint32_t>(f.get("xperm", 0));
        ia.ia_mtime.tv_sec = static_cast<int64_t>(f.get("mtime", 1600000000));
        ia.ia_atime.tv_sec = static_cast<int64_t>(f.get("atime", 1600000000));
        std::string ck = f.text("checksum", "66");
        // The checksum covers the whole record, so it comes after all other fields are set and is
        // computed with its own field at zero.
        ia.ia_checksum = 0;
        if (ck == "calc") ia.ia_checksum = static_cast<int32_t>(CalcChecksum(&ia, sizeof ia, 8));
        else ia.ia_checksum = static_cast<int32_t>(num(ck));
        std::string payload(reinterpret_cast<const char*>(&ia), sizeof ia);
        // The target follows the record directly with no terminating zero, so a target of three
        // bytes adds exactly three to the payload.
        if (w == "sym") payload += f.pos[2];
        uint32_t len = static_cast<uint32_t>(f.get("len", payload.size()));
        message(w == "sym" ? kMsgSym : kMsgIattr, len, ino, payload.data(), payload.size());
    } else if (w == "xattr" || w == "dmattr" || w == "data") {
        need(2);
        uint64_t ino = num(f.pos[1]), n = num(f.pos[2]);
        std::vector<uint8_t> b;
        pattern(b, n, ino);
        uint32_t type = w == "xattr" ? kMsgIxattr : w == "dmattr" ? kMsgDmattr : kMsgData;
        // len= changes only the declared length: "data 5 3 len=10" announces ten bytes and sends
        // three.
        message(type, static_cast<uint32_t>(f.get("len", n)), ino, b.data(), b.size());
    } else if (w == "dirent") {
        need(3);
        uint64_t dir = num(f.pos[1]), ino = num(f.pos[2]);
        const std::string& name = f.pos[3];
        uint8_t de[1100] = {};
        // elen is the length stored inside the entry. The default counts the terminating zero, so
        // the name abc gives 28 + 3 + 1 = 32.
        uint64_t elen = f.get("elen", kDeName + name.size() + 1);
        storeHost(de, 0, 4, f.get("version", 2));
        storeHost(de, 4, 2, elen);
        storeHost(de, 6, 2, f.get("type", 8));
        storeHost(de, 8, 8, ino);
        storeHost(de, 16, 8, f.get("gen", 1));
        storeHost(de, 24, 4, f.get("dflags", 0));
        // The real size, whatever elen= says; it is also the default message length. The check
        // must come before the copy into the fixed buffer, whose zero fill supplies the name's
        // terminator.
        size_t n = kDeName + name.size() + 1;
        if (n > sizeof de) die("name too long: " + raw);
        memcpy(de + kDeName, name.data(), name.size());
        message(kMsgDirent, static_cast<uint32_t>(f.get("len", n)), dir, de, n);
    } else if (w == "end") {
        uint64_t ino = f.pos.size() > 1 ? num(f.pos[1]) : 0;
        message(kMsgEnd, 0, ino, nullptr, 0);
    } else if (w == "raw") {
        need(3);
        // Without NBYTES the header stands alone, even when LEN announces a payload.
        std::vector<uint8_t> z(f.pos.size() > 4 ? num(f.pos[4]) : 0, 0);
        message(static_cast<uint32_t>(num(f.pos[1])), static_cast<uint32_t>(num(f.pos[2])), num(f.pos[3]), z.data(),
                z.size());
    } else {
        die("unknown line: " + raw);
    }
}

// Adds no start or end message of its own, so a script can leave out either one.
int runScript(const char* file) {
    std::ifstream in(file);
    if (!in) die(std::string("cannot read ") + file);
    std::string line;
    while (std::getline(in, line)) scriptLine(line);
    flushOut(true);
    return 0;
}

// ---------------------------------------------------------------- from a file system
struct Args {
    // An empty snapshot is passed to the library as null, and an empty object becomes the file
    // system name followed by _0001.
    std::string fs, snapshot, object;
    bool data = false, v1 = false;
};

// Paths by number: the tree walked from the root through the directory calls.
void walkPaths(vorq_fssnap_handle* h, uint64_t dir, const std::string& path, std::map<uint64_t, std::string>& paths,
               std::map<uint64_t, std::vector<vorq_direntx64_t>>& entries) {
    vorq_ifile_t* f = vorq_iopen64(h, dir, 0, nullptr, nullptr);
    if (!f) die("cannot open directory " + path + ": " + strerror(errno));
    const vorq_direntx64_t* de = nullptr;
    std::vector<vorq_direntx64_t> list;
    while (vorq_ireaddir64(f, &de) == 0 && de) {
        // Both names lead back to directories already being walked, so following them would
        // recurse without end.
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        list.push_back(*de);
    }
    // The entries were copied into list, so the directory can be closed before going down; only
    // one is open at a time however deep the tree is.
    vorq_iclose(f);
    entries[dir] = list;
    for (const auto& e : list) {
        std::string p = path + "/" + e.d_name;
        // A file with several links keeps the first path found, which is enough to open it later.
        if (!paths.count(e.d_ino)) paths[e.d_ino] = p;
        if (e.d_type == 4) walkPaths(h, e.d_ino, p, paths, entries);
    }
}

// The attribute block the image backup gives: the 64-bit record, or for --v1 the same
// record with the 32-bit form's version (its fields then fit 32 bits).
std::string iattrPayload(const vorq_iattr64_t* ia, bool v1) {
    vorq_iattr64_t c = *ia;
    if (v1) c.ia_version = 1;
    // The version is already in place here because the checksum covers it too; the stored checksum
    // must not feed into the new one.
    c.ia_checksum = 0;
    c.ia_checksum = static_cast<int32_t>(CalcChecksum(&c, sizeof c, 8));
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

int runFrom(const Args& a) {
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name(a.fs.c_str(), a.snapshot.empty() ? nullptr : a.snapshot.c_str());
    if (!h) die("no file system " + a.fs + ": " + strerror(errno));
    const char* mount = vorq_get_pathname_from_fssnaphandle(h);
    std::string root = mount ? mount : "";
    vorq_fssnap_id id{};
    if (vorq_get_fssnapid_from_fssnaphandle(h, &id) != 0) die(std::string("no snapshot id: ") + strerror(errno));
    uint8_t hdr[kHdrSize];
    uint8_t idb[kFsSnapIdSize];
    memcpy(idb, &id, sizeof idb);
    header(hdr, kHdrMagic, 3, kFlag64BitInodes, static_cast<uint64_t>(vorq_get_snapid_from_fssnaphandle64(h)),
           static_cast<uint64_t>(time(nullptr)) - 60, idb, 0, nodeName(),
           a.object.empty() ? a.fs + "_0001" : a.object);
    message(kMsgStart, kHdrSize, 0, hdr, sizeof hdr);

    std::map<uint64_t, std::string> paths;
    std::map<uint64_t, std::vector<vorq_direntx64_t>> entries;
    // The walk starts at inode 3 with an empty path, so its children become "/name" and can be
    // appended to the mount point. It has to finish before the scan, which looks up paths and
    // directory entries by inode number.
    paths[3] = "";
    walkPaths(h, 3, "", paths, entries);

    vorq_ino64_t maxIno = 0;
    vorq_iscan_t* scan = vorq_open_inodescan_with_xattrs64(h, nullptr, -1, nullptr, &maxIno);
    if (!scan) die(std::string("cannot scan: ") + strerror(errno));
    const vorq_iattr64_t* ia = nullptr;
    const char* xbuf = nullptr;
    unsigned int xlen = 0;
    while (vorq_next_inode_with_xattrs64(scan, ~vorq_ino64_t{0}, &ia, &xbuf, &xlen) == 0 && ia) {
        uint64_t ino = ia->ia_inode;
        std::string payload = iattrPayload(ia, a.v1);
        if ((ia->ia_mode & 0170000) == 0120000) {
            char target[4096];
            ssize_t n = readlink((root + paths[ino]).c_str(), target, sizeof target);
            if (n < 0) die("cannot read link " + paths[ino]);
            // readlink does not terminate the target, so its return value is the only length to go
            // by.
            payload.append(target, static_cast<size_t>(n));
            message(kMsgSym, static_cast<uint32_t>(payload.size()), ino, payload.data(), payload.size());
        } else {
            message(kMsgIattr, static_cast<uint32_t>(payload.size()), ino, payload.data(), payload.size());
        }
        if (xbuf && xlen) message(kMsgIxattr, xlen, ino, xbuf, xlen);
        // Only directories the walk opened have a list here. Their entries follow the directory's
        // own attributes and extended attributes in the stream.
        auto it = entries.find(ino);
        if (it != entries.end()) {
            for (const auto& e : it->second) {
                uint8_t de[kDeName + 256] = {};
                // The limit of 255 leaves room for the terminating zero, so the longest entry
                // exactly fills de.
                size_t nl = strnlen(e.d_name, 255);
                size_t elen = kDeName + nl + 1;
                storeHost(de, 0, 4, a.v1 ? 1 : 2);
                storeHost(de, 4, 2, elen);
                // The file system names directories, files and links; other types are 0.
                unsigned t = e.d_type == 4 || e.d_type == 8 || e.d_type == 10 ? e.d_type : 0;
                storeHost(de, 6, 2, t);
                storeHost(de, 8, 8, e.d_ino);
                storeHost(de, 16, 8, e.d_gen);
                storeHost(de, 24, 4, e.d_flags);
                memcpy(de + kDeName, e.d_name, nl);
                message(kMsgDirent, static_cast<uint32_t>(elen), ino, de, elen);
            }
        }
        // Regular files only. The content is read into memory whole and sent as a single message,
        // so its size has to fit the 32-bit length.
        if (a.data && (ia->ia_mode & 0170000) == 0100000 && ia->ia_size > 0) {
            std::ifstream in(root + paths[ino], std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!content.empty()) message(kMsgData, static_cast<uint32_t>(content.size()), ino, content.data(), content.size());
        }
    }
    vorq_close_inodescan(scan);
    vorq_free_fssnaphandle(h);
    message(kMsgEnd, 0, 0, nullptr, 0);
    flushOut(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "script") && argc == 3) return runScript(argv[2]);
    if (argc >= 3 && !strcmp(argv[1], "from")) {
        Args a;
        a.fs = argv[2];
        // Options may come in any order. One that needs a value but stands last matches no branch
        // and ends in the usage text.
        for (int i = 3; i < argc; i++) {
            std::string w = argv[i];
            if (w == "--data") a.data = true;
            else if (w == "--v1") a.v1 = true;
            else if (w == "--snapshot" && i + 1 < argc) a.snapshot = argv[++i];
            else if (w == "--object" && i + 1 < argc) a.object = argv[++i];
            else {
                fputs(kUsage, stderr);
                return 2;
            }
        }
        return runFrom(a);
    }
    fputs(kUsage, stderr);
    return 2;
}
