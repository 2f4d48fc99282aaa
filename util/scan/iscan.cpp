// The inode scans of the visitor base: set-up and clean-up of a context's
// snapshot handle and inode scan, the scan over a name list sorted by inode,
// and the bucketed scan that reads the inode file chunk by chunk and merges
// it with the bucket's sorted names.
#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/listmtdr.h"
#include "util/scan/mtdr.h"

// Runs inode scans against a snapshot and hands what they find to visit. Both forms of
// inodeScanVisit open the snapshot handle and the scan through inodeScan_setup, keep them in a
// TACS context, and must end in inodeScan_cleanup, also when the set-up failed half way. The first
// form is driven by the name list and visits record by record. The second is driven by the inode
// file, reads each stride-th chunk of it and merges the inodes with a name list in the same inode
// order. Code 42 from a list means its normal end.
int MTDR::inodeScan_setup(TACS& ctx) {
    char buf[256];
    bool computed = false;
    const ccListVectorPV* names = getXAMnameList(computed);
    errno = 0;
    ctx.snap = new_fssnaphandle();
    if (!ctx.snap) {
        // A failure that leaves errno at 0 becomes EIO, since a return of 0 would tell the caller
        // that the set-up worked.
        int e = errno ? errno : EIO;
        set_fatal(e);
        fprintf(siderr, CATMSG(27, 308), root(), scan_errtext(e, buf, sizeof buf));
        impact(IMPACT_SERIOUS, 1);
        return e;
    }
    vorq_fssnap_id prevId;
    const vorq_fssnap_id* prev = nullptr;
    if (snapDataMigration) {
        int r = vorq_get_fssnapid_from_fssnaphandle(ctx.snap, &prevId);
        if (r != 0) {
            if (debugg) fprintf(sidbug, "~ vorq_get_fssnapid_from_fssnaphandle() failed\n");
            return r;
        }
        prev = &prevId;
    }
    vorq_ino64_t highest = 0;
    errno = 0;
    int count = names ? names->count() : 0;
    // Computed names can't be listed beforehand, so the scan is opened with count -1 and no list.
    // Otherwise the names go in as a list, and without names the plain scan is used. withXattrs
    // must match the open call, because the bucketed scan picks its read call by it.
    if (computed) {
        ctx.iscan = vorq_open_inodescan_with_xattrs64(ctx.snap, prev, -1, nullptr, &highest);
        ctx.withXattrs = true;
        if (debugx) fprintf(sidbug, "~ XAM has COMPUTED NAMES\n");
    } else if (count > 0) {
        const char** list = new const char*[count];
        for (int i = 0; i < count; i++) {
            list[i] = static_cast<const fcString*>((*names)[i])->c_str();
            if (debugx) fprintf(sidbug, "~ XAM[%d]=%s\n", i, list[i]);
        }
        ctx.iscan = vorq_open_inodescan_with_xattrs64(ctx.snap, prev, count, list, &highest);
        delete[] list;
        ctx.withXattrs = true;
    } else {
        ctx.iscan = vorq_open_inodescan64(ctx.snap, prev, &highest);
    }
    // Saved before the debug print, which could change errno.
    int e = errno;
    if (debugx) fprintf(sidbug, "~ maxIno=%llu\n", static_cast<unsigned long long>(highest));
    ctx.highIno = ctx.termIno = highest;
    if (!ctx.iscan) {
        if (!e) e = EIO;
        set_fatal(e);
        fprintf(siderr, CATMSG(27, 309), root(),
                e == EDOM ? CATMSG(27, 416) : scan_errtext(e, buf, sizeof buf));
        impact(IMPACT_SERIOUS, 1);
        return e;
    }
    return 0;
}

// Closes the scan before the snapshot handle it was opened on. Each is tested first, so this also
// fits a set-up that stopped early. A nonzero rc goes through chk_fatal, whose answer is what the
// visit returns.
int MTDR::inodeScan_cleanup(TACS& ctx, int rc) {
    if (ctx.iscan) vorq_close_inodescan(ctx.iscan);
    if (ctx.snap) free_fssnaphandle(ctx.snap);
    ctx.iscan = nullptr;
    ctx.snap = nullptr;
    return rc ? chk_fatal(rc, false) : 0;
}

namespace {
// Records and reports a list's failure and returns the code unchanged, so that callers can use it
// directly as their result.
int list_error(Inode2NameDBReader& list, int code) {
    set_warn(code);
    fprintf(siderr, CATMSG(27, 304), list.strerror(), code);
    impact(IMPACT_ISCAN_POLICY, 1);
    return code;
}
}  // namespace

int MTDR::inodeScanVisit(ThreadThing& self, Inode2NameDBReader& list) {
    static CodePlace cpScan("inodeScan");
    static CodePlace cpRead("readNext");
    TACS ctx(this, self);
    ctx.tt->waitingPlace = &cpScan;
    int result = inodeScan_setup(ctx);
    if (result == 0) {
        int rc = list.setCursor(0, 0);
        const unsigned long long L = static_cast<unsigned long long>(iscanLBits);
        unsigned long long chunkEnd = 0;
        bool haveChunk = false, skipping = false;
        unsigned long long nextValid = 0, discarded = 0, nread = 0;
        unsigned visits = 0;
        while (rc == 0) {
            unsigned long long ino = 0, gen = 0;
            fcString name, dir;
            unsigned short t = 0;
            ctx.tt->waitingPlace = &cpRead;
            rc = list.readNext(ino, gen, &name, &dir, &t);
            ctx.tt->waitingPlace = &cpScan;
            if (rc != 0) break;
            nread++;
            if (snapDataMigration && debugg && nread == 1)
                fprintf(sidbug, "~ Snapshot Data Migration\n~ Printing InodeScan stats:\n~ First file inode = %d\n",
                        static_cast<int>(ino));
            // Rounds the inode down to its chunk of 2^L inodes, and termIno becomes the end of
            // that chunk: with L = 4, inode 35 gives c = 32 and a chunk end of 48. Shifting by 64
            // or more is undefined, so such an L makes one chunk of the whole range.
            unsigned long long c = L >= 64 ? 0 : (ino >> L) << L;
            if (!haveChunk || ino >= chunkEnd || ino < c) {
                haveChunk = true;
                chunkEnd = L >= 64 ? ~0ULL : c + (1ULL << L);
                ctx.termIno = chunkEnd;
            }
            // After a hole, records below the next existing inode are counted as discarded and not
            // visited. This relies on the list being sorted by inode.
            if (skipping) {
                if (ino < nextValid) {
                    discarded++;
                    continue;
                }
                skipping = false;
                if (debugg) fprintf(sidbug, "~ Files discarded - %d\n", static_cast<int>(discarded));
            }
            ctx.attrs = nullptr;
            int v = visit(ino, gen, 0, name.c_str(), dir.c_str(), &ctx);
            if (++visits == 3 && iPause) dbgPause("inodeScan_visit");
            // Code 238 marks a hole in the inode file. The scan is asked for its next inode, and
            // the names up to that one are skipped. If there is none, rc = 42 ends the loop like
            // the end of the list, not as an error.
            if (snapDataMigration && v == 238) {
                if (debugg) fprintf(sidbug, "~ Hole in inode file - start inode %ld \n", static_cast<long>(ino));
                const vorq_iattr64* a = nullptr;
                if (vorq_next_inode64(ctx.iscan, ctx.highIno, &a) != 0 || !a) {
                    if (debugg) fprintf(sidbug, "~ next inode -\n");
                    rc = 42;
                    break;
                }
                nextValid = a->ia_inode;
                if (debugg) fprintf(sidbug, "~ next inode %ld \n", static_cast<long>(nextValid));
                skipping = true;
            }
        }
        if (snapDataMigration && debugg)
            fprintf(sidbug, "~ Scan complete \n~ Total files = %d, Total candidate files = %d, Total files discarded (holes) = %d\n",
                    static_cast<int>(nread), static_cast<int>(nread - discarded), static_cast<int>(discarded));
        if (rc != 42) result = list_error(list, rc);
    }
    return inodeScan_cleanup(ctx, result);
}

namespace {
// The name list of a bucketed scan, one record in hand.
struct Held {
    Inode2NameDBReader* list;
    bool have = false;
    bool ended = false;
    int err = 0;
    unsigned long long ino = 0, gen = 0;
    fcString name, dir;
    bool next() {
        // A record stays in hand until the caller clears have, so a name beyond the current inode
        // waits for a later one.
        if (have) return true;
        if (ended) return false;
        unsigned short t = 0;
        int rc = 42;
        if (list) rc = list->readNext(ino, gen, &name, &dir, &t);
        if (rc == 0) {
            have = true;
            return true;
        }
        // The end and an error are both final: no further read is tried. Only an error is kept in
        // err.
        ended = true;
        if (rc != 42) err = rc;
        return false;
    }
};
}  // namespace

// Merges two sequences sorted by inode: the inodes of this bucket's chunks and the names in list.
// S carries inodes really read, N stands in for names whose inode the scan did not deliver. Bits
// of orphSet choose the visits: 1 for a name with its inode, 2 for an inode without a name, 4 for
// a name without an inode. A null list acts as an empty one.
int MTDR::inodeScanVisit(ThreadThing& self, unsigned bucketNo, unsigned stride, Inode2NameDBReader* list) {
    char buf[256];
    TACS S(this, self), N(this, self);
    Held h;
    h.list = list;
    int listErr = 0;
    if (list) {
        int rc = list->setCursor(0, 0);
        if (rc != 0) {
            h.ended = true;
            if (rc != 42) listErr = rc;
        }
    } else {
        h.ended = true;
    }
    int setup = inodeScan_setup(S);
    if (setup) {
        int r = inodeScan_cleanup(S, setup);
        return r;
    }
    vorq_iattr64 zero;
    memset(&zero, 0, sizeof zero);
    // N borrows the scan of S and must not outlive it; its pointers are cleared before S is
    // cleaned up.
    N.iscan = S.iscan;
    N.highIno = S.highIno;
    N.termIno = S.termIno;
    N.attrs = &zero;
    const unsigned L = static_cast<unsigned>(iscanLBits);
    const unsigned long long M = S.highIno ? S.highIno - 1 : 0;
    const bool packed = (stayinFileset || stayinInodeSpace) && inodeNumMask != ~0ULL;
    const unsigned long long K = inodeNumMask;
    // With a mask, chunks are numbered over packed positions, so the limit is packed too and each
    // position goes through inodeOf before it is used as an inode number.
    const unsigned long long limit = packed ? bits_pack(M, K) : M;
    auto inodeOf = [&](unsigned long long p) { return packed ? bits_unpack(p, K, M) : p; };
    auto nameless = [&](const Held& r) {
        // N.attrs points at zero, so the visitor sees the name's inode and generation with all
        // other attributes 0.
        zero.ia_inode = r.ino;
        zero.ia_gen = r.gen;
        if (orphSet & 4) visit(0, 0, 0, r.name.c_str(), r.dir.c_str(), &N);
    };
    int kept = 0;
    if (!listErr && S.highIno > 0 && stride > 0 && L < 64) {
        // Takes chunks bucketNo, bucketNo + stride and so on. With L = 10, bucket 1 and stride 4
        // these are chunks 1, 5 and 9, the first covering inodes 1024 to 2047 when unpacked.
        // Shifting back detects a k whose high bits were lost, which would otherwise wrap to low
        // inodes. A stride of 0 would never advance, hence the test before the loop.
        for (unsigned long long k = bucketNo; (k << L) <= limit && (k << L) >> L == k; k += stride) {
            unsigned long long start = inodeOf(k << L);
            unsigned long long end = inodeOf(((k + 1) << L) - 1);
            // The read stops before term, so it is one past the chunk's last inode.
            unsigned long long term = end + 1;
            S.termIno = term;
            kept = 0;
            errno = 0;
            if (vorq_seek_inode64(S.iscan, start) != 0) {
                kept = errno ? errno : EIO;
                fprintf(siderr, CATMSG(27, 523), start, scan_errtext(kept, buf, sizeof buf));
                break;
            }
            for (;;) {
                const vorq_iattr64* a = nullptr;
                errno = 0;
                int r = S.withXattrs ? vorq_next_inode_with_xattrs64(S.iscan, term, &a, &S.xattrBuf, &S.xattrLen)
                                     : vorq_next_inode64(S.iscan, term, &a);
                if (r != 0) {
                    kept = errno ? errno : EIO;
                    fprintf(siderr, CATMSG(27, 524), term, scan_errtext(kept, buf, sizeof buf));
                    break;
                }
                if (!a) break;
                S.attrs = a;
                unsigned long long s = a->ia_inode, g = a->ia_gen;
                bool matched = false;
                while (h.next()) {
                    // A list generation of 0 matches any; otherwise the low 16 bits decide, so 0x5
                    // matches 0x10005. The loop goes on after a match, because several names can
                    // belong to one inode. With inodes 7 and 9 and names at 5, 7, 7 and 8, inode 7
                    // drops 5 as nameless and takes both 7s; 8 stays in hand until inode 9 shows
                    // it is nameless.
                    if (h.ino == s && (h.gen == 0 || ((h.gen ^ g) & 0xffff) == 0)) {
                        matched = true;
                        S.attrs = a;
                        if (orphSet & 1) visit(0, 0, 0, h.name.c_str(), h.dir.c_str(), &S);
                        h.have = false;
                    } else if (h.ino <= s) {
                        nameless(h);
                        h.have = false;
                    } else {
                        break;
                    }
                }
                if (h.err) break;
                if (!matched && (orphSet & 2)) {
                    S.attrs = a;
                    visit(0, 0, 0, nullptr, nullptr, &S);
                }
            }
            if (h.err) break;
        }
    }
    if (!listErr && !h.err) {
        // Names beyond the last inode read have no inode to meet any more.
        while (h.next()) {
            nameless(h);
            h.have = false;
        }
    }
    int result = 0;
    // A list error wins over a scan error. Both list codes arise only from a list that was given,
    // so list is not null here.
    if (listErr)
        result = list_error(*list, listErr);
    else if (h.err)
        result = list_error(*list, h.err);
    else
        result = kept;
    S.attrs = nullptr;
    N.iscan = nullptr;
    N.attrs = nullptr;
    return inodeScan_cleanup(S, result);
}
