// The inode-name list visitors.
#include "util/scan/listmtdr.h"

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/dirscan.h"

// Writes the inode, generation, name and directory of walked objects as text records, into one
// list or into one list per bucket. A visit counts the object's type, skips a path that is too
// long, formats the record in per-thread buffers and takes the list's lock just for the write. In
// the bucketed visitor the inode number is shifted down to its chunk number, and hash, which
// init_hash must have prepared, picks the bucket. SAMFactory builds that visitor and calls
// init_hash before handing it out. The bit helpers close gaps in a number: under mask 0xc, 0xa
// packs to 2.
unsigned long long bits_pack(unsigned long long v, unsigned long long mask) {
    unsigned long long out = 0;
    int k = 0;
    for (int i = 0; i < 64; i++) {
        if (mask & (1ULL << i)) {
            if (v & (1ULL << i)) out |= 1ULL << k;
            k++;
        }
    }
    return out;
}

// Bit 0 of p goes to the lowest set bit of mask, bit 1 to the next, and bits beyond the mask's
// count are dropped. With p 2, mask 0xc and base 5 the result starts as 1, gains bit 3 and ends as
// 9.
unsigned long long bits_unpack(unsigned long long p, unsigned long long mask, unsigned long long base) {
    unsigned long long out = base & ~mask;
    int k = 0;
    for (int i = 0; i < 64; i++) {
        if (mask & (1ULL << i)) {
            if (k < 64 && (p & (1ULL << k))) out |= 1ULL << i;
            k++;
        }
    }
    return out;
}

namespace {
// The too-long test on the unescaped texts; prints and counts.
bool too_long(const char* name, const char* dir, e_impact_code cls) {
    size_t n = strlen(name ? name : ""), d = strlen(dir ? dir : "");
    if (n + d < DirScan::maxPath) return false;
    fprintf(siderr, CATMSG(27, 472), dir ? dir : "", name ? name : "");
    impact(cls, 1);
    set_warn(36);
    return true;
}
// The whole record with its end-of-record character, formatted before the
// file's lock is taken; false when the end-of-record character is NUL (the
// record is then written by the list writer itself).
bool format_record(fcString& out, const SimpFileListWriter& w, unsigned long long ino, unsigned long long gen,
                   const char* name, const char* dir) {
    const char* spec = w.spec();
    if (!w.eor()) return false;
    thread_local fcString nameEsc, dirEsc;
    const char* n = name ? name : "";
    const char* d = dir ? dir : "";
    int nl = static_cast<int>(strlen(n)), dl = static_cast<int>(strlen(d));
    // Without a second character in spec there is no escaping. A positive result is stored
    // negated, so 12 becomes -12 and the record marks that text as escaped.
    if (spec[1]) {
        int e = WorkFile::escapeIfReq(n, nameEsc, n, spec, false);
        if (e > 0) nl = -e;
        e = WorkFile::escapeIfReq(d, dirEsc, d, spec, false);
        if (e > 0) dl = -e;
    }
    out = "";
    out.appendf("%016llx:%llx:%d!%s:%d!%s%c", ino, gen, nl, n, dl, d, w.eor());
    return true;
}

// One record into w: formatted outside the lock, written under it.
int write_record(SimpFileListWriter& w, MutexThing* lock, ThreadThing* tt, unsigned long long ino,
                 unsigned long long gen, const char* name, const char* dir) {
    static CodePlace cp("listRecord");
    thread_local fcString line;
    // The line stays in this thread's buffer, so no other thread can change it before the write. A
    // NUL end character cannot go this way, because fputs gets a plain C string.
    bool formatted = format_record(line, w, ino, gen, name, dir);
    if (lock) lock->lock(cp, tt);
    int rc;
    if (formatted) {
        rc = w.fputs(line.c_str(), false);
        if (rc == 0) w.recordsWritten++;
    } else {
        rc = w.write(ino, gen, name, dir);
    }
    if (lock) lock->unlock(cp, tt);
    return rc;
}
}  // namespace

SimpFileListMTDR::SimpFileListMTDR(const char* root, const char* listPath, const char* mode, bool autoRemove,
                                   bool exitOnError, bool sh)
    : SimpleMTDR(root), SimpFileListWriter(listPath, escbadsubSort, exitOnError, mode, autoRemove), shared(sh) {
    // The file's error handling releases this lock before it ends the process.
    if (shared) setLock(&lock);
}

SimpFileListMTDR::~SimpFileListMTDR() {
    Cleanable2::remove();  // before any part goes: an interrupt may be cleaning it
    // The work-file part is destroyed after the lock: it must not use it.
    setLock(nullptr);
}

int SimpFileListMTDR::visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
                            const char* dirpath, TACS* ctx) {
    ThreadThing* tt = ctx ? ctx->tt : nullptr;
    countType(type);
    if (too_long(name, dirpath, IMPACT_DIRSCAN)) return 36;
    return write_record(*this, shared ? &lock : nullptr, tt, ino, gen, name, dirpath);
}

int SimpFileListMTDR::close(int) { return WorkFile::close(nullptr); }

// A count of 0 buckets becomes 1, because bucketOf takes the remainder by it. The buckets get
// their locks even when the visitor is not shared, but the writers are told of them just when it
// is.
SAMFileListMTDR::SAMFileListMTDR(const char* root, const char* prefix, bool sh, char* spec, unsigned buckets,
                                 unsigned bits, unsigned, unsigned clientId)
    : SimpleMTDR(root), hashMask(0), hashShift(0), key1(0), key2(0), worstErr(0), worstBucket(0),
      nBuckets(buckets ? buckets : 1), chunkBits(bits), bucket(nullptr), bucketLock(nullptr), shared(sh) {
    // The hash itself is set by the factory, after construction, through
    // init_hash (a virtual call does not reach the derived class here).
    bucket = new SimpFileListWriter*[nBuckets];
    bucketLock = new MutexThing*[nBuckets];
    for (unsigned b = 0; b < nBuckets; b++) {
        fcString name;
        fab_pilname(name, prefix ? prefix : "", 0, b, clientId, nullptr);
        bucket[b] = new SimpFileListWriter(name.c_str(), spec ? spec : escbadsubSort, true, "w", false);
        bucketLock[b] = new MutexThing("wfi");
        if (shared) bucket[b]->setLock(bucketLock[b]);
        // Keeps the greatest error met at construction and the bucket it came from, for errors and
        // strerror. On a tie the first bucket stays.
        if (bucket[b]->sticky_error > worstErr) {
            worstErr = bucket[b]->sticky_error;
            worstBucket = b;
        }
    }
}

SAMFileListMTDR::~SAMFileListMTDR() {
    for (unsigned b = 0; b < nBuckets; b++) {
        // The writer goes first, since setLock may have given it a pointer to the lock.
        delete bucket[b];
        delete bucketLock[b];
    }
    delete[] bucket;
    delete[] bucketLock;
}

// Splits the chunk number into two halves for hash. With 20 chunk bits the factory passes 44, so h
// and hashShift are 22 and hashMask is 0x3fffff.
void SAMFileListMTDR::init_hash(unsigned bits) {
    unsigned h = (bits < 64 ? bits : 64) / 2;
    hashShift = h;
    // The remainder keeps the shift below 32: h 0 would otherwise shift by 32, which is undefined.
    hashMask = 0xffffffffu >> ((32 - h) % 32);
    UInt32 k1 = 0, k2 = 0;
    for (int i = 3; i >= 0; i--) {
        k1 = (k1 << 8) | sharedRand[i];
        k2 = (k2 << 8) | sharedRand[4 + i];
    }
    key1 = static_cast<Int32>(k1);
    key2 = static_cast<Int32>(k2);
}

// Subtracts a key from each half, multiplies as signed 64 bits and folds the product at bit 31. A
// product of 0x80000005 gives 1 plus 0x80000005, and the final mask leaves 6. The subtraction is
// unsigned, so a wrap is defined.
unsigned SAMFileListMTDR::hash(unsigned long chunk) {
    unsigned long long x = chunk;
    Int32 a = static_cast<Int32>(static_cast<UInt32>(x & hashMask) - static_cast<UInt32>(key1));
    Int32 b = static_cast<Int32>(static_cast<UInt32>(x >> hashShift) - static_cast<UInt32>(key2));
    Int64 p = static_cast<Int64>(a) * static_cast<Int64>(b);
    UInt64 q = static_cast<UInt64>(p) >> 31;
    UInt32 s = static_cast<UInt32>(q) + static_cast<UInt32>(static_cast<UInt64>(p));
    return s & 0x7fffffffu;
}

int SAMFileListMTDR::visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
                           const char* dirpath, TACS* ctx) {
    static CodePlace cpObj("SAMvisit");
    ThreadThing* tt = ctx ? ctx->tt : nullptr;
    unsigned b = bucketOf(ino);
    if (shared) {
        // Threads writing to different buckets hold different locks, so the common type counts
        // need a lock of their own.
        objLock.lock(cpObj, tt);
        countType(type);
        objLock.unlock(cpObj, tt);
    } else {
        countType(type);
    }
    if (too_long(name, dirpath, IMPACT_FILES_SKIPPED)) return 36;
    int rc = write_record(*bucket[b], shared ? bucketLock[b] : nullptr, tt, ino, gen, name, dirpath);
    // Writes to different buckets may finish at once, hence the atomic add. A failed write is not
    // counted.
    if (rc == 0) __atomic_fetch_add(&sc_value, 1, __ATOMIC_RELAXED);
    return rc;
}

int SAMFileListMTDR::close(int) {
    int worst = 0;
    for (unsigned b = 0; b < nBuckets; b++) {
        int r = bucket[b]->close(nullptr);
        if (r > worst) worst = r;
    }
    return worst;
}

int SAMFileListMTDR::cleanup() {
    for (unsigned b = 0; b < nBuckets; b++) bucket[b]->cleanup();
    return 0;
}

int SAMFileListMTDR::pad_and_flsh_and_cpr(WorkFile* checkpoint, unsigned long& checksum) {
    static CodePlace cp("SAMcheckpoint");
    int worst = 0;
    for (unsigned b = 0; b < nBuckets; b++) {
        // The bucket's lock keeps another thread's record from landing in the middle of the flush.
        // The same checksum variable passes through the buckets in index order.
        if (shared) bucketLock[b]->lock(cp, nullptr);
        int r = bucket[b]->WorkFile::pad_and_flsh_and_cpr(checkpoint, checksum, 0, 'W');
        if (shared) bucketLock[b]->unlock(cp, nullptr);
        if (r > worst) worst = r;
    }
    return worst;
}

int SAMFileListMTDR::sync(bool flag) {
    int worst = 0;
    for (unsigned b = 0; b < nBuckets; b++) {
        int r = bucket[b]->sync(flag);
        if (r > worst) worst = r;
    }
    return worst;
}

const char* SAMFileListMTDR::strerror() { return bucket[worstBucket]->WorkFile::strerror(); }

SAMbyNumInSpListMTDR::SAMbyNumInSpListMTDR(const char* root, const char* prefix, bool sh, char* spec,
                                           unsigned buckets, unsigned bits, unsigned run, unsigned client)
    : SAMFileListMTDR(root, prefix, sh, spec, buckets, bits, run, client), chunkMask(0) {}

// Moves the mask from inode numbers to chunk numbers. With inodeNumMask 0xf0ff and 4 chunk bits it
// is 0xf0f, and chunk 0x305 packs to 0x35. A shift by 64 or more would be undefined, so the mask
// is then 0 and the hash is 0 too.
void SAMbyNumInSpListMTDR::init_hash(unsigned) { chunkMask = chunkBits >= 64 ? 0 : inodeNumMask >> chunkBits; }

MTDR* DirScan::SAMFactory(const char* rootPath, const char* prefix, bool shared, char* escapeSpec, unsigned buckets,
                          unsigned chunkBits, unsigned runNumber, unsigned clientId) {
    // Counting within an inode space needs by-number mode and a scan confined to a fileset or
    // inode space; by-number mode alone uses the plain chunk number.
    SAMFileListMTDR* w;
    if (iScanByNumber && (stayinFileset || stayinInodeSpace))
        w = new SAMbyNumInSpListMTDR(rootPath, prefix, shared, escapeSpec, buckets, chunkBits, runNumber, clientId);
    else if (iScanByNumber)
        w = new SAMbyNumFileListMTDR(rootPath, prefix, shared, escapeSpec, buckets, chunkBits, runNumber, clientId);
    else
        w = new SAMFileListMTDR(rootPath, prefix, shared, escapeSpec, buckets, chunkBits, runNumber, clientId);
    w->init_hash(64 - chunkBits);
    return w;
}
