// The image restorer's archive walk: finds the records of pieces of the archive (also
// those straddling pieces, which are assembled in an area of their own), checks each
// record within its own bytes and applies it through the restore calls of libvorq.
// One inode is open at a time: records of that inode reuse its handle.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"

namespace dravo {

// Any nonzero value turns on tracing to stderr, and a value above 5 also makes process_iattr dump
// the host attributes before it creates an inode.
unsigned Debug = 0;
unsigned TestDebug = 0;
int Verbose = 0;
// Each inode is opened through this handle, so it has to be set before the first record that
// restores an inode is applied.
vorq_fssnap_handle* toFsP = nullptr;
// finishRecord raises this after process_record has returned 0, so a record that fails is not
// counted.
long long records_processed = 0;
long long restored_inode_cnt = 0;
StubModule stubs;

namespace {

// The handle and the inode number change together: a null handle goes with the number ~0, which
// means no inode is open. A handler whose record carries recent_inum writes through recent_fileP
// without opening anything.
vorq_ifile_t* recent_fileP = nullptr;
uint64_t recent_inum = ~uint64_t{0};
// Version of the last attribute block buildAttrs accepted, 1 or 3, and 0 before the first. It
// tells which of the two host buffers below is current, and process_record falls back on it for a
// directory record without entries.
int rec_ivers = 0;
uint8_t rec_nattr[kIattr32Size];
// Filled from two sources: buildAttrs converts a version 3 block into it, and openExisting64 lets
// the library overwrite it with the attributes of the inode it opens. makeStub reads whichever
// came last.
vorq_iattr64_t rec_nattr64{};

// The record under assembly: its bytes so far and its extent (0 while the header is
// still incomplete).
std::vector<uint8_t> assembly;
uint64_t assemblyExtent = 0;
int lastError = 0;

// Turns a positive or negative code into the -1 that process_buffer returns, leaving the code
// itself in both lastError and errno.
int fail(int code) {
    lastError = code;
    errno = code;
    return -1;
}

// Loaded the same way as the expected value below, so the two numbers in the error message can be
// compared directly.
uint64_t bswapMagic(const uint8_t* p) { return load64(p, 0); }
uint64_t expectedRecMagic() { return load64(reinterpret_cast<const uint8_t*>(kRecMagic), 0); }

// The extent of the record whose header is at h, after the checks that keep every later
// read inside it; 0 with the code in *code.
uint64_t checkHeader(const uint8_t* h, int* code, const char* where) {
    // The magic is tested first because the length and type mean nothing in bytes that are not a
    // header. EIO marks this case, and process_buffer uses it to tell a lost position from a bad
    // length.
    if (memcmp(h, kRecMagic, 8) != 0) {
        fprintf(stderr, "[E] process_buffer: Record contents %s: magic=0x%lx != 0x%lx\n", where,
                static_cast<unsigned long>(bswapMagic(h)), static_cast<unsigned long>(expectedRecMagic()));
        *code = EIO;
        return 0;
    }
    uint64_t len = load32(h, kRecLength);
    uint32_t type = load32(h, kRecType);
    // The lower bound lets the handlers subtract without wrapping: process_ixattr computes length
    // - kRecHdrSize and process_sym computes length - kIattrRecLen, both unsigned. It also means
    // an attribute or symbolic-link record reaches at least kIattrRecLen bytes.
    uint64_t least = (type == kRecIattr || type == kRecSym) ? kIattrRecLen : kRecHdrSize;
    // The upper bound also limits how many bytes the assembly area may have to collect for one
    // record.
    if (len < least || len > kMaxRecord) {
        fprintf(stderr, "[E] Record of type %u for inode %llu has the length %llu outside %llu to %llu bytes\n", type,
                static_cast<unsigned long long>(load64(h, kRecIno)), static_cast<unsigned long long>(len),
                static_cast<unsigned long long>(least), static_cast<unsigned long long>(kMaxRecord));
        *code = EINVAL;
        return 0;
    }
    // The walk advances by this rounded extent, while the handlers stay within the unrounded
    // length field. An extent of 0 is free to signal failure because lengths below the header size
    // were refused above.
    return round8(len);
}

// Adds the record's checksum back and builds the host record of a block: the version,
// or 0 for an unknown one.
int buildAttrs(const uint8_t* block, bool symlink) {
    // The first word of the block selects the layout. An unknown version returns before rec_ivers
    // is touched, so the earlier version stays in force.
    uint32_t version = load32(block, 0);
    uint8_t* host;
    size_t size;
    if (version == 1) {
        beToIattr32(block, rec_nattr);
        host = rec_nattr;
        size = kIattr32Size;
    } else if (version == 3) {
        beToIattr64(block, reinterpret_cast<uint8_t*>(&rec_nattr64));
        host = reinterpret_cast<uint8_t*>(&rec_nattr64);
        size = kIattr64Size;
    } else {
        return 0;
    }
    rec_ivers = static_cast<int>(version);
    // In both layouts the checksum is the four bytes at offset 8, and CalcChecksum is given that
    // same offset. The sum is taken over the converted host record, so the conversion has to come
    // first.
    uint32_t stored = static_cast<uint32_t>(loadHost(host, 8, 4));
    uint32_t calc = CalcChecksum(host, static_cast<int>(size), 8);
    // A wrong attribute checksum does not stop the restore: the computed value replaces the stored
    // one in the host record that goes to the library. A stored kNoIattrChecksum is left as it is
    // and not compared.
    if (stored != kNoIattrChecksum && stored != calc) {
        // The warning for a symbolic link needs only Verbose, the one for other inodes needs Debug
        // as well. The replacement below happens whether or not a warning is printed.
        if (symlink ? Verbose : (Verbose && Debug))
            fprintf(stderr, symlink ? "[W] ia_checksum incorrect: %u != %u continuing\n"
                                    : "WARNING ia_checksum incorrect: %u != %u continuing\n",
                    stored, calc);
        storeHost(host, 8, 4, calc);
    }
    return static_cast<int>(version);
}

// Reads the four-byte inode number at offset 24 of the version 1 bytes, or the version 3 field.
// Both helpers rely on rec_ivers, so call them directly after a successful buildAttrs:
// openExisting64 can refill rec_nattr64 without changing rec_ivers.
uint64_t builtInode() { return rec_ivers == 1 ? loadHost(rec_nattr, 24, 4) : rec_nattr64.ia_inode; }
uint64_t builtNlink() { return rec_ivers == 1 ? loadHost(rec_nattr, 32, 2) : rec_nattr64.ia_nlink; }

void dump_attrs(int version) {
    if (version == 1) {
        // The version 1 record is kept as plain bytes, so it is copied into a real structure
        // before its fields are used; the byte array promises no alignment for them.
        vorq_iattr_t a;
        memcpy(&a, rec_nattr, sizeof a);
        fprintf(stderr, "\tDumping vorq_iattr_t contents...\n");
        fprintf(stderr, "\tia_version %d ia_reclen %d ia_checksum %u ia_mode 0%o ia_uid %u ia_gid %u ia_inode %u\n",
                a.ia_version, a.ia_reclen, static_cast<unsigned>(a.ia_checksum), a.ia_mode, a.ia_uid, a.ia_gid,
                a.ia_inode);
        fprintf(stderr, "\tia_gen %u ia_nlink %u ia_flags 0x%x ia_size %lld ia_blocks %lld\n", a.ia_gen, a.ia_nlink,
                a.ia_flags, static_cast<long long>(a.ia_size), static_cast<long long>(a.ia_blocks));
        fprintf(stderr, "\tia_mtime %s", calendarText(static_cast<uint64_t>(a.ia_mtime.tv_sec)).c_str());
    } else if (version == 3) {
        const vorq_iattr64_t& a = rec_nattr64;
        fprintf(stderr, "\tDumping vorq_iattr64_t contents...\n");
        fprintf(stderr, "\tia_version %d ia_reclen %d ia_checksum %u ia_mode 0%o ia_uid %llu ia_gid %llu ia_inode %llu\n",
                a.ia_version, a.ia_reclen, static_cast<unsigned>(a.ia_checksum), a.ia_mode,
                static_cast<unsigned long long>(a.ia_uid), static_cast<unsigned long long>(a.ia_gid),
                static_cast<unsigned long long>(a.ia_inode));
        fprintf(stderr, "\tia_gen %llu ia_nlink %llu ia_flags 0x%x ia_size %lld ia_blocks %lld ia_xperm 0x%x\n",
                static_cast<unsigned long long>(a.ia_gen), static_cast<unsigned long long>(a.ia_nlink), a.ia_flags,
                static_cast<long long>(a.ia_size), static_cast<long long>(a.ia_blocks), a.ia_xperm);
        fprintf(stderr, "\tia_mtime %s", calendarText(static_cast<uint64_t>(a.ia_mtime.tv_sec)).c_str());
    } else {
        fprintf(stderr, "Cannot print attribute structure version: %d\n", version);
    }
}

// Prints rows of 16 bytes in hexadecimal, led by their offset. The length must be at least
// kRecHdrSize, or n would wrap; checkHeader has ensured that for records reached through the walk,
// even those that later fail their checksum.
void printXAttr(uint64_t ino, uint32_t length, const uint8_t* payload) {
    uint32_t n = length - kRecHdrSize;
    printf("XAttr for ino%12llu attrSize %d recSize %d\n", static_cast<unsigned long long>(ino), static_cast<int>(n),
           static_cast<int>(length));
    for (uint32_t i = 0; i < n; i++) {
        if (i % 16 == 0) printf("0x%04x: ", i);
        printf("%02x ", payload[i]);
        // The text column follows when a row is full, covering bytes i - 15 to i. For a payload of
        // 20 bytes, i = 15 prints the text of bytes 0 to 15, and the last four appear in
        // hexadecimal only.
        if (i % 16 == 15) {
            printf("\t");
            for (uint32_t k = i - 15; k <= i; k++) putchar(payload[k] >= 32 && payload[k] < 127 ? payload[k] : '.');
            printf("\n");
        }
    }
    printf("\nEnd of X-attr data.\n");
}

// Opens an existing inode for writing with the 64-bit call; its attributes must come back
// in version 3. 0 or a code.
int openExisting64(uint64_t ino, const char* what) {
    // The previous inode is closed before the open, so that at most one handle is held and
    // recent_inum cannot name an inode whose handle was replaced.
    closeOpenInode();
    vorq_ifile_t* f = vorq_iopen64(toFsP, ino, VORQ_IOPEN_WRITE, &rec_nattr64, nullptr);
    if (!f) {
        // If the library failed without setting errno, -1 stands in, so that a failed open is not
        // mistaken for the success value 0.
        int e = errno ? errno : -1;
        fprintf(stderr, "[E] %s to %12llu vorq_iopen64 error %d\n", what, static_cast<unsigned long long>(ino), e);
        return e;
    }
    // The handle is recorded before the version check below. If that check fails, closeOpenInode
    // can still find the handle and close it.
    recent_fileP = f;
    recent_inum = ino;
    if (rec_nattr64.ia_version != VORQ_IATTR64_VERSION) {
        fprintf(stderr, "[E] %s to %12llu: the library returned attributes of version %d\n", what,
                static_cast<unsigned long long>(ino), rec_nattr64.ia_version);
        return EINVAL;
    }
    return 0;
}

// Converts the block, makes sure it describes the inode named in the header, then creates the
// inode. On success the handle stays open, so that extended-attribute and directory records of the
// same inode can follow without another open.
int process_iattr(uint64_t ino, uint32_t length, const uint8_t* block) {
    (void)length;
    if (Debug)
        fprintf(stderr, "Restoring iattr, node:%12llu vers: %d size:%d\n", static_cast<unsigned long long>(ino),
                static_cast<int>(load32(block, 0)), static_cast<int>(length));
    int version = buildAttrs(block, false);
    if (!version) {
        fprintf(stderr, "[E] Attribute record of inode %llu has the unknown version %u\n",
                static_cast<unsigned long long>(ino), load32(block, 0));
        return EINVAL;
    }
    // The version 1 field has only four bytes, so the header's 64-bit number is cut to its low 32
    // bits before the comparison. Version 3 compares the full number.
    if (builtInode() != (version == 1 ? (ino & 0xffffffffu) : ino)) {
        fprintf(stderr, "[E] Attribute record of inode %llu describes inode %llu\n",
                static_cast<unsigned long long>(ino), static_cast<unsigned long long>(builtInode()));
        return EINVAL;
    }
    if (Verbose) {
        if (Debug)
            fprintf(stderr, "  Attributes:\tversion: %d reclen: %d chksm: %u\n", version,
                    static_cast<int>(loadHost(version == 1 ? rec_nattr : reinterpret_cast<uint8_t*>(&rec_nattr64), 4, 4)),
                    static_cast<unsigned>(loadHost(version == 1 ? rec_nattr : reinterpret_cast<uint8_t*>(&rec_nattr64), 8, 4)));
        fprintf(stderr, "  mode: o%0o  uid: %llu  gid: %llu inode: %llu\n",
                version == 1 ? static_cast<unsigned>(loadHost(rec_nattr, 12, 4)) : rec_nattr64.ia_mode,
                static_cast<unsigned long long>(version == 1 ? loadHost(rec_nattr, 16, 4) : rec_nattr64.ia_uid),
                static_cast<unsigned long long>(version == 1 ? loadHost(rec_nattr, 20, 4) : rec_nattr64.ia_gid),
                static_cast<unsigned long long>(ino));
    }
    int rc = 0;
    // A second attribute record for the open inode is accepted when its link count is above 1, and
    // then nothing is created or reopened. With a count of 0 or 1 it is an error, and the open
    // handle is left alone.
    if (ino == recent_inum) {
        if (builtNlink() <= 1) {
            fprintf(stderr, "[E] Not expecting additional iattr record for already opened inode %12llu\n",
                    static_cast<unsigned long long>(ino));
            return EINVAL;
        }
    } else {
        closeOpenInode();
        if (Debug > 5) dump_attrs(version);
        vorq_ifile_t* f;
        if (version == 1) {
            vorq_iattr_t a;
            memcpy(&a, rec_nattr, sizeof a);
            f = vorq_iopen(toFsP, static_cast<uint32_t>(ino), VORQ_IOPEN_CREATE, &a, nullptr);
        } else {
            f = vorq_iopen64(toFsP, ino, VORQ_IOPEN_CREATE, &rec_nattr64, nullptr);
        }
        if (!f) {
            // errno is saved before the fprintf and the dump, since either may change it.
            rc = errno ? errno : -1;
            fprintf(stderr, "[E]\tRestore to %12llu vorq_iopen%d error %d\n", static_cast<unsigned long long>(ino),
                    version == 1 ? 32 : 64, rc);
            // After a failed create the attributes are dumped whatever the debug level, because
            // they are what the library refused.
            dump_attrs(version);
        } else {
            // These are set only for a successful open. After a failure the pair stays in the
            // closed state that closeOpenInode left, so a later record of this inode opens it
            // again.
            recent_fileP = f;
            recent_inum = ino;
        }
    }
    if (Debug) fprintf(stderr, "  process_iattr: finished with inode %12llu rc = %d\n", static_cast<unsigned long long>(ino), rc);
    if (rc == 0) restored_inode_cnt++;
    return rc;
}

// Applies only when the stub module is ready, the mode says regular file (0100000 under the mask
// 0170000) and bit 0x4 of ia_xperm is set. It returns nothing: a failure is logged and the restore
// goes on.
void makeStub(uint64_t ino) {
    if (!stubs.ready || (rec_nattr64.ia_mode & 0170000) != 0100000 || !(rec_nattr64.ia_xperm & 0x4)) return;
    dm_fsid_t fsid = stubs.fsid;
    dm_ino_t dino = ino;
    dm_igen_t gen = static_cast<dm_igen_t>(rec_nattr64.ia_gen);
    void* hanp = nullptr;
    size_t hlen = 0;
    int err = 0;
    if (dm_make_handle(&fsid, &dino, &gen, &hanp, &hlen) != 0) {
        // Taken before the message is printed, because fprintf may change errno.
        err = errno;
        fprintf(stderr, "[E] Error creating dm_handle for inode: %12llu\n", static_cast<unsigned long long>(ino));
    } else {
        if (stubs.makeStub(hanp, hlen, Verbose ? 1 : 0) != 0) {
            err = errno;
            fprintf(stderr, "[E] Error setting stub DM attributes on inode: %12llu\n", static_cast<unsigned long long>(ino));
        } else if (Verbose) {
            fprintf(stderr, "[I] DM Managed region set for current restored inode\n");
        }
        // The handle is freed whether or not the stub call succeeded, and only on this branch,
        // where dm_make_handle has produced one.
        dm_handle_free(hanp, hlen);
    }
    if (err)
        fprintf(stderr, "[E] Failed to create stub for inode %12llu err %d continuing\n", static_cast<unsigned long long>(ino),
                err);
}

// The attribute-buffer records ([u32 name length][u32 value length][name, NUL][value],
// each padded to 8) lie inside n bytes; a record of name length 0 ends them.
bool xattrBlobFits(const uint8_t* p, size_t n) {
    size_t off = 0;
    while (off + 8 <= n) {
        // The two 32-bit lengths are held in 64 bits, so the sum below cannot wrap and slip under
        // n. With name length 5 and value length 3 at offset 0, end is 0 + 8 + 5 + 1 + 3 = 17 and
        // the next record starts at 24.
        uint64_t nlen = loadHost(p, off, 4), vlen = loadHost(p, off + 4, 4);
        if (nlen == 0) return true;
        uint64_t end = off + 8 + nlen + 1 + vlen;
        // The bound is tested first, which puts the terminator position inside the payload before
        // it is read. In the example above that byte is at 13, and it must be NUL so that the name
        // ends where its length says.
        if (end > n || p[off + 8 + nlen] != 0) return false;
        off = static_cast<size_t>((end + 7) & ~uint64_t{7});
    }
    // Without a terminating record the copy's zero padding ends the buffer.
    return off >= n || n - off < 8;
}

int process_ixattr(uint64_t ino, uint32_t length, const uint8_t* payload) {
    if (Debug) fprintf(stderr, "Restoring Xattrs, node:%12llu size:%d\n", static_cast<unsigned long long>(ino), static_cast<int>(length));
    // When the attribute record came just before, its handle is still open and is used as it is.
    // Otherwise the inode must already exist, since it is opened for writing and not created.
    if (ino != recent_inum) {
        if (int rc = openExisting64(ino, "Restore xattr")) {
            if (Verbose) fprintf(stderr, "process_ixattr: finished with inode %12llu rc = %d\n", static_cast<unsigned long long>(ino), rc);
            return rc;
        }
    }
    // The library reads the blob up to a record of zero name length, without its length:
    // every record must lie inside the payload, and a terminator after our copy ends it.
    if (!xattrBlobFits(payload, length - kRecHdrSize)) {
        fprintf(stderr, "[E] Restore xattr - the attribute buffer of inode %llu runs past its record\n",
                static_cast<unsigned long long>(ino));
        return EINVAL;
    }
    std::vector<uint8_t> blob(length - kRecHdrSize + 8, 0);
    memcpy(blob.data(), payload, length - kRecHdrSize);
    // The attributes go in through the open handle, and a nonzero result is returned unchanged,
    // while errno appears only in the message.
    int rc = vorq_iputattrsx(recent_fileP, 8, blob.data(), nullptr);
    if (rc != 0) {
        fprintf(stderr, "[E] Restore xattr - iputattrs failed rc=%d err=%d\n", rc, errno);
        if (Verbose) printXAttr(ino, length, payload);
        return rc;
    }
    // Runs only once the attributes have been stored. Its outcome does not affect the return
    // value, so a record whose stub failed still counts as processed.
    makeStub(ino);
    if (Verbose) fprintf(stderr, "process_ixattr: finished with inode %12llu rc = %d\n", static_cast<unsigned long long>(ino), rc);
    return 0;
}

// Creates the link in a single open call that carries both attributes and target, then closes it.
// The whole record is passed rather than the payload, because the target starts at kIattrRecLen
// from the record's beginning.
int process_sym(uint64_t ino, uint32_t length, const uint8_t* rec) {
    const uint8_t* block = rec + kRecHdrSize;
    size_t max = length - kIattrRecLen;
    // strnlen stops at the first NUL or at the end of the record, so an unterminated target cannot
    // be read past its bytes. The string adds the terminator that the library call needs.
    std::string target(reinterpret_cast<const char*>(rec + kIattrRecLen),
                       strnlen(reinterpret_cast<const char*>(rec + kIattrRecLen), max));
    if (Debug)
        fprintf(stderr, "Restoring symlink, node:%12llu vers: %d size:%d lnk:%s[%d]\n", static_cast<unsigned long long>(ino),
                static_cast<int>(load32(block, 0)), static_cast<int>(length), target.c_str(), static_cast<int>(target.size()));
    // Closing comes before the checks, so no inode is left open even when the link record is then
    // refused.
    closeOpenInode();
    int version = buildAttrs(block, true);
    if (!version) {
        fprintf(stderr, "[E] Symbolic-link record of inode %llu has the unknown attribute version %u\n",
                static_cast<unsigned long long>(ino), load32(block, 0));
        return EINVAL;
    }
    // The same cross-check as in process_iattr, with the same 32-bit cut for version 1.
    if (builtInode() != (version == 1 ? (ino & 0xffffffffu) : ino)) {
        fprintf(stderr, "[E] Symbolic-link record of inode %llu describes inode %llu\n",
                static_cast<unsigned long long>(ino), static_cast<unsigned long long>(builtInode()));
        return EINVAL;
    }
    vorq_ifile_t* f;
    if (version == 1) {
        vorq_iattr_t a;
        memcpy(&a, rec_nattr, sizeof a);
        f = vorq_iopen(toFsP, static_cast<uint32_t>(ino), VORQ_IOPEN_CREATE, &a, target.c_str());
    } else {
        f = vorq_iopen64(toFsP, ino, VORQ_IOPEN_CREATE, &rec_nattr64, target.c_str());
    }
    if (!f) {
        int rc = errno ? errno : -1;
        fprintf(stderr, "\n[E]\tRestore symlink to %12llu vorq_iopen%d error %d\n", static_cast<unsigned long long>(ino),
                version == 1 ? 32 : 64, rc);
        return rc;
    }
    // The handle is never stored in recent_fileP, so a later record carrying this inode number has
    // to open it anew.
    vorq_iclose(f);
    return 0;
}

const char* typeText(unsigned t) {
    switch (t) {
    case 8: return "REG";
    case 4: return "DIR";
    case 10: return "LNK";
    case 0: return "OTHER";
    default: return "UNKNOWN";
    }
}

// Directory records: every entry and its name are checked to lie inside the record first.
int process_dir(uint64_t ino, uint32_t length, uint32_t count, const uint8_t* rec, int version) {
    // process_record passes only 1 or 2 here: 1 selects the 32-bit entries and calls, 2 the 64-bit
    // ones.
    bool wide = version != 1;
    if (Debug)
        fprintf(stderr, "Restore %s-bit dir at inode:%12llu size:%d count:%d\n", wide ? "64" : "32",
                static_cast<unsigned long long>(ino), static_cast<int>(length), static_cast<int>(count));
    if (ino != recent_inum) {
        if (wide) {
            if (int rc = openExisting64(ino, "Restore dirent64")) return rc;
        } else {
            closeOpenInode();
            // No attribute buffer is passed, so unlike the 64-bit path this open leaves
            // rec_nattr64 as it was.
            vorq_ifile_t* f = vorq_iopen(toFsP, static_cast<uint32_t>(ino), VORQ_IOPEN_WRITE, nullptr, nullptr);
            if (!f) {
                int rc = errno ? errno : -1;
                fprintf(stderr, "[E] Restore dirent32 to %12llu vorq_iopen error %d\n", static_cast<unsigned long long>(ino), rc);
                return rc;
            }
            recent_fileP = f;
            recent_inum = ino;
        }
    }
    if (wide && Debug)
        fprintf(stderr, "  dirent64 parent: ino:%12llu gen:%lld size:%d fsetid:%d\n",
                static_cast<unsigned long long>(rec_nattr64.ia_inode), static_cast<long long>(rec_nattr64.ia_gen),
                static_cast<int>(rec_nattr64.ia_size), static_cast<int>(rec_nattr64.ia_filesetid));
    // Offsets count from the start of the record, header included, so they can be compared
    // directly with length.
    uint64_t off = kRecHdrSize;
    // Checking and writing alternate: each entry is checked just before it is written. If entry 3
    // is damaged, entries 0 to 2 have already gone to the library when EINVAL is returned.
    for (uint32_t i = 0; i < count; i++) {
        // The fixed part must lie inside the record before its version, type and length are read.
        // The limit is the length field, not the rounded extent.
        if (off + kDeFixed > length) {
            fprintf(stderr, "[E] Directory record of inode %llu: entry %u lies outside the record\n",
                    static_cast<unsigned long long>(ino), i);
            return EINVAL;
        }
        const uint8_t* e = rec + off;
        uint32_t ev = load32(e, kDeVersion);
        unsigned type = load16(e, kDeType);
        uint64_t step = entryStep(load16(e, kDeLength));
        // Every entry must repeat the version chosen for the record, because one converter and one
        // write call serve them all. The lower limit on step keeps the loop moving forward, and
        // the upper one keeps the name area inside the record.
        if (ev != static_cast<uint32_t>(version) || (type != 0 && type != 4 && type != 8 && type != 10) ||
            step < kDeFixed || off + step > length) {
            fprintf(stderr, "[E] Directory record of inode %llu: entry %u is damaged (version %u type %u step %llu)\n",
                    static_cast<unsigned long long>(ino), i, ev, type, static_cast<unsigned long long>(step));
            return EINVAL;
        }
        size_t nameMax = static_cast<size_t>(step - kDeName);
        size_t nameLen = strnlen(reinterpret_cast<const char*>(e + kDeName), nameMax);
        // A result equal to the size of the name area means no NUL was found in it. Past this
        // point name can be printed as a C string, and nameLen excludes the terminator.
        if (nameLen == nameMax) {
            fprintf(stderr, "[E] Directory record of inode %llu: the name of entry %u is not terminated\n",
                    static_cast<unsigned long long>(ino), i);
            return EINVAL;
        }
        const char* name = reinterpret_cast<const char*>(e + kDeName);
        int rc;
        if (wide) {
            // The structure is cleared first, so any byte the converter does not set is zero when
            // the library gets it.
            vorq_direntx64_t d{};
            beToDirent64(e, nameLen, reinterpret_cast<uint8_t*>(&d));
            if (Verbose)
                fprintf(stderr, "  dirent %d to ino %12llu type %5s len:%3d dino:%12llu gen:%lld name:%s\n", static_cast<int>(i),
                        static_cast<unsigned long long>(ino), typeText(type), d.d_reclen,
                        static_cast<unsigned long long>(d.d_ino), static_cast<long long>(d.d_gen), d.d_name);
            rc = vorq_iwritedir64(recent_fileP, &d);
            if (rc) fprintf(stderr, "[E] Restore dirent64 %d to %12llu failed. vorq_iwritedir64 error %d\n", static_cast<int>(i),
                            static_cast<unsigned long long>(ino), errno);
        } else {
            vorq_dirent_t d{};
            beToDirent32(e, nameLen, reinterpret_cast<uint8_t*>(&d));
            if (Verbose)
                fprintf(stderr, "  dirent %d to ino %12llu type %5s len:%3d dino:%12llu name:%s\n", static_cast<int>(i),
                        static_cast<unsigned long long>(ino), typeText(type), d.d_reclen,
                        static_cast<unsigned long long>(d.d_ino), name);
            rc = vorq_iwritedir(recent_fileP, &d);
            if (rc) fprintf(stderr, "[E] Restore dirent32 %d to %12llu failed. vorq_iwritedir error %d\n", static_cast<int>(i),
                            static_cast<unsigned long long>(ino), errno);
        }
        if (rc) return errno ? errno : rc;
        off += step;
    }
    return 0;
}

// Processes a complete record and counts it; 0 or the code.
int finishRecord(const uint8_t* rec) {
    int rc = process_record(rec);
    if (rc == 0) {
        records_processed++;
        countRecord(rec);
    }
    return rc;
}

}  // namespace

// Holds the code of the last failed process_buffer call. A later success does not clear it, so ask
// only after a return of -1; walkReset sets it to 0.
int walkError() { return lastError; }
// Tells apart the two meanings of a 0 from process_buffer: the piece ended on a record boundary,
// or its last bytes were taken into the assembly area and more must follow.
bool walkAssembling() { return !assembly.empty(); }

// Calling this with nothing open is harmless. pumpArchive does not call it on return, so the last
// inode stays open until this or walkReset is called.
void closeOpenInode() {
    if (recent_fileP) vorq_iclose(recent_fileP);
    recent_fileP = nullptr;
    recent_inum = ~uint64_t{0};
}

// Needed between archives. Without clearing rec_ivers, for instance, a directory record without
// entries could take its version from the previous archive.
void walkReset() {
    closeOpenInode();
    assembly.clear();
    assembly.shrink_to_fit();
    assemblyExtent = 0;
    rec_ivers = 0;
    rec_nattr64 = vorq_iattr64_t{};
    lastError = 0;
    countReset();
}

// The header must have passed checkHeader and all bytes up to its length must be in memory,
// because the checksum reads them before any handler runs. process_buffer reaches this through
// finishRecord once both hold.
int process_record(const uint8_t* r) {
    uint32_t length = load32(r, kRecLength);
    uint32_t type = load32(r, kRecType);
    uint32_t dircnt = load32(r, kRecDirCnt);
    uint64_t ino = load64(r, kRecIno);
    // Data records are exempt from the checksum. For the others the sum covers the length field's
    // count of bytes, not the padding up to the extent, and a mismatch is refused before anything
    // is restored.
    if (type != kRecData) {
        uint32_t calc = CalcChecksum(r, static_cast<int>(length), static_cast<int>(kRecChecksum));
        uint32_t saved = load32(r, kRecChecksum);
        if (calc != saved) {
            fprintf(stderr, "[E] Corrupt record. Cksum mismatch (calc!=saved) 0x%x!=0x%x\n", calc, saved);
            if (Debug) {
                fprintf(stderr, "process_record: recsize: %d rectype: %d dircnt: %d inode: %12llu\n", static_cast<int>(length),
                        static_cast<int>(type), static_cast<int>(dircnt), static_cast<unsigned long long>(ino));
                fprintf(stderr, "process_record: recsize:%d  calc:0x%x  saved:0x%x\n", static_cast<int>(length), calc, saved);
            }
            if (Verbose && type == kRecXattr) printXAttr(ino, length, r + kRecHdrSize);
            return EINVAL;
        }
    }
    switch (type) {
    case kRecSetStart:
        if (Debug) fprintf(stderr, "Backup set, start-inode:%12llu size:%d\n", static_cast<unsigned long long>(ino), static_cast<int>(length));
        return 0;
    case kRecIattr: return process_iattr(ino, length, r + kRecHdrSize);
    case kRecXattr: return process_ixattr(ino, length, r + kRecHdrSize);
    case kRecDir: {
        // Directory versions are 1 and 2, while attribute versions are 1 and 3, so anything but
        // attribute version 1 maps to 2. This guess serves only records without entries; otherwise
        // the first entry's own version replaces it.
        int version = rec_ivers == 1 ? 1 : 2;
        if (dircnt > 0) {
            // The version word can be read only if one whole fixed part follows the header.
            if (length < kRecHdrSize + kDeFixed) {
                fprintf(stderr, "[E] Directory record of inode %llu holds no whole entry\n", static_cast<unsigned long long>(ino));
                return EINVAL;
            }
            version = static_cast<int>(load32(r, kRecHdrSize + kDeVersion));
        }
        if (version != 1 && version != 2) {
            fprintf(stderr, "[E] Restore dirent - unknown version %d\n", version);
            return -1;
        }
        return process_dir(ino, length, dircnt, r, version);
    }
    case kRecSym: return process_sym(ino, length, r);
    // Data and misc records are only traced. The 0 returned lets the walk move past them and count
    // them.
    case kRecData:
        if (Debug) fprintf(stderr, "Restoring file data, node:%12llu size:%d\n", static_cast<unsigned long long>(ino), static_cast<int>(length));
        return 0;
    case kRecMisc:
        if (Debug) fprintf(stderr, "Restoring misc data, node:%12llu size:%d\n", static_cast<unsigned long long>(ino), static_cast<int>(length));
        return 0;
    default:
        fprintf(stderr, "[E] Invalid header record type: %d\n", static_cast<int>(type));
        return EINVAL;
    }
}

// Returns 0 when all bytes of the piece were consumed, -1 on failure, or the number of unconsumed
// bytes at its end. The caller must hand that tail back as carried, together with the next piece.
int process_buffer(uint8_t* buffer, uint8_t* carried, int length, int carriedLength) {
    size_t len = length > 0 ? static_cast<size_t>(length) : 0;
    size_t pos = 0;
    int code = 0;
    // The tail is copied, so the caller may release the earlier piece once this call returns.
    // Overwriting the area loses nothing: a positive return is reached only after the first loop
    // has left it empty.
    if (carried && carriedLength > 0) {
        if (Debug) fprintf(stderr, "process_buffer: pull %d bytes from previous buffer premain=%d\n", carriedLength, carriedLength);
        assembly.assign(carried, carried + carriedLength);
        assemblyExtent = 0;
    }
    // 1, 2: a record that started in an earlier piece.
    while (!assembly.empty()) {
        if (assemblyExtent == 0) {
            // If the held bytes already contain a whole header, want is 0 and the header is
            // checked at once. Otherwise only the missing header bytes are taken, since the extent
            // is not yet known.
            size_t want = assembly.size() < kRecHdrSize ? kRecHdrSize - assembly.size() : 0;
            size_t amt = want < len - pos ? want : len - pos;
            if (Debug && amt) fprintf(stderr, "process_buffer: pulling balance of header from new buf %d\n", static_cast<int>(amt));
            assembly.insert(assembly.end(), buffer + pos, buffer + pos + amt);
            pos += amt;
            // The piece ran out inside the header. The bytes stay in the area with extent 0, and
            // the next call resumes here.
            if (assembly.size() < kRecHdrSize) return 0;
            uint64_t extent = checkHeader(assembly.data(), &code, "error1");
            if (!extent) goto failed;
            assemblyExtent = extent;
            if (Debug) fprintf(stderr, "process_buffer: saving header: magic 0x%lx reclen %d\n",
                               static_cast<unsigned long>(load64(assembly.data(), 0)), static_cast<int>(load32(assembly.data(), kRecLength)));
            // Carried bytes beyond this record's extent start the next record.
            if (assembly.size() > extent) {
                // The surplus is saved before the resize drops it. With 120 bytes held and an
                // extent of 96, the first 96 are processed, then the loop restarts with the other
                // 24 as the beginning of a new record.
                std::vector<uint8_t> rest(assembly.begin() + static_cast<long>(extent), assembly.end());
                assembly.resize(extent);
                code = finishRecord(assembly.data());
                if (code) goto failedRecord;
                assembly = std::move(rest);
                assemblyExtent = 0;
                continue;
            }
        }
        // With an extent of 4096 and 1000 bytes held, a piece of 2000 bytes is taken whole, making
        // 3000, and the call returns 0. The next piece supplies 1096 bytes, and the walk in place
        // then begins at its offset 1096.
        size_t want = static_cast<size_t>(assemblyExtent) - assembly.size();
        size_t amt = want < len - pos ? want : len - pos;
        if (Debug)
            fprintf(stderr, "process_buffer: oversize.. recsize=%d resid=%d amt=%d avail=%d\n", static_cast<int>(assemblyExtent),
                    static_cast<int>(want), static_cast<int>(amt), static_cast<int>(len - pos));
        assembly.insert(assembly.end(), buffer + pos, buffer + pos + amt);
        pos += amt;
        if (assembly.size() < assemblyExtent) return 0;
        if (Debug) fprintf(stderr, "process_buffer: oversize.. finished filling rec. reclen=%d\n", static_cast<int>(assemblyExtent));
        code = finishRecord(assembly.data());
        if (code) {
            fprintf(stderr, "[E] process_buffer: failed on oversized record buffer[%d]\n", static_cast<int>(assemblyExtent));
            goto failedRecord;
        }
        // Emptying the area ends this loop, and extent 0 prepares it for the next straddling
        // record. This must follow finishRecord, which reads the record from here.
        assembly.clear();
        assemblyExtent = 0;
    }
    // 3: records lying whole in this piece are walked in place.
    while (len - pos >= kRecHdrSize) {
        uint8_t* h = buffer + pos;
        uint64_t extent = checkHeader(h, &code, "error2");
        if (!extent) {
            if (code == EIO)
                fprintf(stderr, "  hdrp=0x%llx, bytesLeft = %d, recsize = %d\n", static_cast<unsigned long long>(pos),
                        static_cast<int>(len - pos), static_cast<int>(load32(h, kRecLength)));
            goto failed;
        }
        if (Debug) fprintf(stderr, "process_buffer: current recsize=%d bytes left=%d\n", static_cast<int>(load32(h, kRecLength)), static_cast<int>(len - pos));
        // The header is sound but the record continues in the next piece, so pos stays at its
        // start and the whole part becomes the returned tail.
        if (extent > len - pos) break;
        code = finishRecord(h);
        if (code) goto failedRecord;
        pos += static_cast<size_t>(extent);
        // With this bit set the walk stops with EINVAL once more than 20 records have been
        // counted, so after the 21st. Records finished in the assembly area count too, but the
        // test is made only here.
        if ((TestDebug & 0x2000) && records_processed > 20) {
            if (Debug) fprintf(stderr, "process_buffer: --- Test debug condition invoked records=%lld \n", records_processed);
            code = EINVAL;
            goto failed;
        }
    }
    if (len - pos == 0) {
        if (Verbose) fprintf(stderr, "[I] Completed processing %4lld records in buffer\n", records_processed);
        return 0;
    }
    // Reached with a partial header or a record cut by the end of the piece. With len 1000 and pos
    // 900 the result is 100.
    return static_cast<int>(len - pos);

failedRecord:
failed:
    // Dropping the unfinished record makes walkAssembling false after a failure. The open inode is
    // not closed here.
    assembly.clear();
    assemblyExtent = 0;
    if (Verbose) fprintf(stderr, "[E] process_buffer: failed.  Returning error, rc = %d\n", code);
    return fail(code);
}

// Expects pull to return a byte count, 0 at the end or a negative value with errno set. A buffer
// obtained with a positive count belongs to this function until it is released once. Returns 0 or
// the error code.
int pumpArchive(PullFn pull, ReleaseFn release) {
    uint8_t* prev = nullptr;
    uint8_t* carried = nullptr;
    int carriedLen = 0;
    int err = 0;
    for (;;) {
        uint8_t* buf = nullptr;
        int n = pull(&buf);
        if (n == 0) break;
        if (n < 0) {
            err = errno ? errno : EIO;
            break;
        }
        if (Debug) fprintf(stderr, "main: begin processing new buffer(0x%lx, 0x%lx)\n", reinterpret_cast<unsigned long>(buf),
                           reinterpret_cast<unsigned long>(carried));
        int rc = process_buffer(buf, carried, n, carriedLen);
        // The earlier piece can go only now, because carried pointed into it until process_buffer
        // had copied those bytes.
        if (prev) {
            if (Debug) fprintf(stderr, "main: freeing prev buffer 0x%lx\n", reinterpret_cast<unsigned long>(prev));
            release(prev);
            prev = nullptr;
        }
        carried = nullptr;
        carriedLen = 0;
        if (rc < 0) {
            // The code is taken from walkError because the release of the earlier piece may have
            // changed errno.
            err = walkError();
            release(buf);
            break;
        }
        // Nothing refers to the piece any more: a record still being assembled lives in its own
        // copy.
        if (rc == 0) {
            if (Debug) fprintf(stderr, "main: freeing current buffer 0x%lx\n", reinterpret_cast<unsigned long>(buf));
            release(buf);
        } else {
            if (Debug) fprintf(stderr, "main: Preserving current buffer in prevBufP\n");
            prev = buf;
            // The tail is the last rc bytes of the piece: with n = 65536 and rc = 100, carried
            // starts at offset 65436. The piece must be kept in prev until the next call has read
            // it.
            carried = buf + n - rc;
            carriedLen = rc;
        }
    }
    // An incomplete last record can be waiting in either place, as a tail in prev or in the
    // assembly area, so both are tested. An earlier error takes precedence and is not replaced.
    if (!err && (carriedLen > 0 || walkAssembling())) {
        // Every record occupies its whole extent and nothing follows the last one, so
        // bytes left over mean the archive was cut short.
        fprintf(stderr, "[E] process_buffer: truncated archive: the last record is incomplete (%d bytes)\n",
                carriedLen > 0 ? carriedLen : static_cast<int>(assembly.size()));
        err = EIO;
    }
    // Still held when pull reported the end or an error after a piece that left a tail.
    if (prev) release(prev);
    assembly.clear();
    assemblyExtent = 0;
    return err;
}

}  // namespace dravo
