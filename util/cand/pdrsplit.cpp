// Splitting a partition: by counting, by weight ranges, and by weight ranges
// on the slip receivers; and combining partitions' statistics. Every piece is
// a new partition with this one's settings; a split reads its input once.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "classes/basic/runctx.h"
#include "util/cand/pathnameseq.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/pdrptnwriter.h"
#include "util/cand/splitbw.h"
#include "util/run/vqbsmaster.h"
#include "util/stringvctrseq.h"
#include "util/workfile.h"

namespace {

const char* rootOf(PdrPolicyInfo* mtdr) { return mtdr ? mtdr->rootPath() : nullptr; }

// A piece partition with its writer.
struct PieceOut {
    PdrPartition* ptn = nullptr;      // owned by the split until handed on
    PdrPartitionFileListWriter* w = nullptr;
    bool automatic = false;           // the writer owns the partition
};

// Open errors aren't reported here: callers must ask the writer's errors(). The caller also
// deletes the writer, while the piece stays with whoever holds it.
PdrPartitionFileListWriter* plainWriter(PdrPartition& piece) {
    // Piece names are predictable (prefix and counter): never open an
    // existing file or a link planted under one.
    return new PdrPartitionFileListWriter(rootOf(piece.mtdr), piece.name.c_str(), escbadsubSort, false, true, "wx",
                                          false, &piece);
}

}  // namespace

// ---- combining ----

void PdrPartition::combine(PdrPartition& other) {
    // The sums are about to change, so the decision and the cached sets made from the old ones are
    // dropped first.
    dc = -4;
    clearSetCache();
    sample.combine(other.sample);
    sets.combine(other.sets);
}

// Adds up the statistics of the numbered files, each read into a temporary partition. The first
// read error ends the loop, and what was added before it stays in. The answer is 42 when the
// partition isn't numbered or has no files.
int PdrPartition::combine(bool markStats) {
    if (!numbered) return 42;
    removeStats = markStats;
    for (int i = 0; i < fileCount; i++) {
        fcString stat;
        statNameAt(i, stat);
        PdrPartition part(*this, false, "//combine");
        if (int rc = part.read(stat.c_str(), true)) return rc;
        if (debugv) part.dump(sidbug);
        combine(part);
    }
    if (fileCount == 0) return 42;
    if (debugv) dump(sidbug);
    return 0;
}

// ---- boundaries ----

int PdrPartition::prepare_boundaries(unsigned n) {
    // Picks at most n - 1 of the sampled distinct weights as boundaries and answers how many;
    // callers make one piece more than that. The choice is made in place, so the sample's distinct
    // list is cut down to the boundaries.
    if (n < 1) n = 1;
    double* d = sample.distinct.get();
    // Every weight except NaN reaches -infinity, so as a boundary it would leave nothing but NaN
    // for the piece after it.
    if (sample.nu > 0 && d[sample.nu - 1] == -INFINITY) sample.nu--;
    if (sample.nu == 0) sample.make_distinct();
    int want = static_cast<int>(n) - 1;
    if (sample.nu > want) {
        // A partial shuffle draws want entries without repeats: with 10 weights and n 4, the first
        // comes from positions 0 to 9, the second from 1 to 9, the third from 2 to 9.
        for (int i = 0; i < want; i++) {
            int j = i + static_cast<int>(drand48() * (sample.nu - i));
            if (j >= sample.nu) j = sample.nu - 1;
            std::swap(d[i], d[j]);
        }
        sample.nu = want;
        // The draw leaves them in random order, but piece_of halves its range and needs them
        // descending.
        std::sort(d, d + want, [](double a, double b) { return a > b; });
    }
    // The end mark needs a slot past the last boundary; split_by_weights shows it as the lower
    // bound of the last piece.
    d[sample.nu] = -INFINITY;
    return sample.nu;
}

// With boundaries 50 and 20, weight 60 or 50 gives piece 0, 30 gives 1 and 5 gives 2.
int PdrPartition::piece_of(const double* b, int count, double w) {
    // The boundaries descend: the first one w reaches, found by halving.
    int lo = 0, hi = count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (w >= b[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;  // count when w reaches none (and for NaN)
}

// ---- by counting ----

int PdrPartition::split_by_counting(std::list<PdrPartition*>& pieces, unsigned n) {
    if (n < 1) n = 1;
    UInt64 records = sample.ns;
    // Rounded up, so 10 records in 4 pieces give size 3 and pieces of 3, 3, 3 and 1. With no
    // sampled records the size is 0, which the count below doesn't reach, so everything goes into
    // one piece.
    UInt64 size = (records + n - 1) / n;
    if (debugg)
        fprintf(sidbug, "~ Ptn:split_by_counting %llu / %u = %llu %s\n", static_cast<unsigned long long>(records),
                n, static_cast<unsigned long long>(size), diagName());
    std::unique_ptr<StringSeq> files(get_StringSeq(true));
    // On this path n plays no part: there are as many pieces as files that could be read.
    if (files->count() >= 2) {
        // Every file is a piece already: it changes hands with its statistics.
        ownsFiles = false;
        int result = 0;
        while (files->next() == 0) {
            PdrPartition* piece = new PdrPartition(*this, true, files->ptr());
            int rc = piece->read(nullptr, true);
            if (debugg)
                fprintf(sidbug, "~ Ptn:s_b_c:reuse %llu %s (%d)\n", static_cast<unsigned long long>(piece->sample.ns),
                        piece->name.c_str(), rc);
            if (rc) {
                piece->ownsFiles = false;
                delete piece;
                // The first read error is kept for the answer, and the remaining files are still
                // handed on.
                if (!result) result = rc;
                continue;
            }
            pieces.push_back(piece);
        }
        files->close();
        return result;
    }
    PDRMultiFileReader reader(files.get(), escbadsubSort, true);
    PdrPartition* cur = nullptr;
    std::unique_ptr<PdrPartitionFileListWriter> w;
    UInt64 inPiece = 0;
    int writeRc = 0;
    auto finishPiece = [&]() {
        int rc = w->close();
        if (!writeRc) writeRc = rc;
        w.reset();
        if (debugv)
            fprintf(sidbug, "~ Ptn:s_b_c:new %llu %s\n", static_cast<unsigned long long>(cur->sample.ns),
                    cur->name.c_str());
        cur = nullptr;
        inPiece = 0;
    };
    auto startPiece = [&]() {
        cur = new PdrPartition(*this, true, nullptr);
        // The piece is listed before its writer opens, so the caller gets it even when opening or
        // writing fails.
        pieces.push_back(cur);
        w.reset(plainWriter(*cur));
        if (int rc = w->errors(); rc && !writeRc) writeRc = rc;
    };
    PDRal r;
    int readRc;
    while ((readRc = reader.read_buf(r)) == 0) {
        if (!cur) startPiece();
        if (int rc = w->write(r)) {
            if (!writeRc) writeRc = rc;
            // cur is still set here, so the code after the loop closes this piece and doesn't
            // start another.
            break;
        }
        if (++inPiece == size) finishPiece();
    }
    // A list that ended with a full piece (or held nothing) ends in an empty one.
    if (!cur) startPiece();
    finishPiece();
    reader.close();
    if (writeRc) return writeRc;
    // 42 is the reader's normal end of the list.
    return readRc == 42 ? 0 : readRc;
}

// ---- by weights ----

int PdrPartition::split_by_weights(std::list<PdrPartition*>* pieces, unsigned n, StringSeq* in, StringSeq* out,
                                   unsigned tag) {
    // Opens a writer for each weight range, then sends every record to its range in one pass.
    // Given out, the names come from that sequence and the writers own their partitions; otherwise
    // the pieces are named by this partition. Without in, its own files are read.
    if (debugg)
        fprintf(sidbug, "~ Ptn:split_by_weights %llu / %u %s\n", static_cast<unsigned long long>(sample.ns), n,
                name.c_str());
    int B = prepare_boundaries(n);
    const double* bounds = sample.distinct.get();
    std::vector<PieceOut> outs(static_cast<size_t>(B) + 1);
    int result = 0;
    for (PieceOut& p : outs) {
        if (out) {
            if (int rc = out->next()) {
                if (debugg) fprintf(sidbug, "~ Ptn:split_by_weights:ouSeq->next() failed wc=%d\n ", rc);
                result = rc;
                // Pieces not reached keep a null writer, which the closing loop skips.
                break;
            }
            auto* aw = new PdrAutoPtnListWriter(mtdr, out->ptr(), tag, escbadsubSort, false, true, "wx", false);
            p.w = aw;
            p.ptn = &aw->ownPartition();
            p.automatic = true;
        } else {
            p.ptn = new PdrPartition(*this, pieces != nullptr, nullptr);
            p.w = plainWriter(*p.ptn);
        }
        if (int rc = p.w->errors(); rc && !result) result = rc;
    }
    int readRc = 0;
    // After an open error no input is read, but the writers already made are still closed and
    // freed below.
    if (!result) {
        std::unique_ptr<StringSeq> own(in ? nullptr : get_StringSeq(true));
        PDRMultiFileReader reader(in ? in : own.get(), escbadsubSort, true);
        PDRal r;
        while ((readRc = reader.read_buf(r)) == 0) {
            PieceOut& p = outs[static_cast<size_t>(piece_of(bounds, B, r.weight))];
            if (int rc = p.w->write(r)) {
                result = rc;
                break;
            }
        }
        reader.close();
    }
    if (out) out->close();
    int closeRc = 0;
    for (size_t j = 0; j < outs.size(); j++) {
        PieceOut& p = outs[j];
        if (!p.w) continue;
        if (debugv)
            fprintf(sidbug, "~ Ptn:s_b_w:new %llu (>= %.12g %llx) %s\n", static_cast<unsigned long long>(p.ptn->sample.ns),
                    bounds[j], static_cast<unsigned long long>(mapo_double(bounds[j])), p.ptn->name.c_str());
        // Closing comes before the read below, which needs the statistics written beside the list.
        int rc = p.w->close();
        if (rc && !closeRc) closeRc = rc;
        if (pieces) {
            if (p.automatic) {
                // The writer's partition goes with it: the piece is read back
                // from the statistics the writer left beside its list.
                PdrPartition* piece = new PdrPartition(*this, true, static_cast<PdrAutoPtnListWriter*>(p.w)->finalName());
                if (rc == 0) rc = piece->read(nullptr, true);
                if (rc && !closeRc) closeRc = rc;
                pieces->push_back(piece);
            } else {
                // Here ownership passes to the caller's list, so only the writer is deleted below.
                pieces->push_back(p.ptn);
            }
        } else if (!out) {
            if (debugg) fprintf(sidbug, "~ Ptn:s_b_w: ptnlst==NULL && ouSeq==NULL -information lost.\n");
            delete p.ptn;
        }
        delete p.w;
    }
    // An open or write error outranks a close error, and that one a read error.
    if (result) return result;
    if (closeRc) return closeRc;
    return readRc == 42 ? 0 : readRc;
}

// ---- by weights on the receivers ----

int PdrPartition::split_by_weights_par(ThreadThing& thread, VQBSMasterState* master,
                                       std::list<PdrPartition*>& pieces, unsigned n, unsigned npar) {
    // Without numbered files, a master or receivers the split runs locally. The tag is used only
    // for writers named by an out sequence, so its value has no effect here.
    if (!numbered || !master || npar == 0) return split_by_weights(&pieces, n, nullptr, nullptr, 4294967295u);
    // The boundaries are stored in this partition, which every slip points to, so they must be set
    // before the slips are prepared.
    int P = prepare_boundaries(n) + 1;
    int s = fileCount < static_cast<int>(npar) ? fileCount : static_cast<int>(npar);
    if (s < 1) return split_by_weights(&pieces, n, nullptr, nullptr, 4294967295u);
    // Each slip writes its own list for each piece, which takes P * s numbers in all.
    unsigned long b = reservePartitionNumbers(static_cast<unsigned long>(P) * s);
    std::vector<std::unique_ptr<Split_bw_bs>> slips;
    int nextFile = 0;
    for (int i = 0; i < s; i++) {
        // The first slips take the remainder: 7 files over 3 slips are shared as 3, 2 and 2, in
        // consecutive runs.
        int share = fileCount / s + (i < fileCount % s ? 1 : 0);
        auto slip = std::make_unique<Split_bw_bs>();
        slip->pieceCount = static_cast<UInt32>(P);
        slip->partition = this;
        slip->prototype = this;
        slip->input.prefix = name;
        slip->input.suffix = suffix;
        slip->input.first = firstNum + nextFile * step;
        slip->input.ps_count = share;
        slip->input.step = step;
        slip->output.prefix = prefix ? prefix : "";
        slip->output.suffix = "";
        // Slips interleave their numbers. With b 100, 2 pieces and 3 slips, slip 0 writes 101 and
        // 104, slip 1 writes 102 and 105, slip 2 writes 103 and 106, so piece 0 is 101 to 103.
        slip->output.first = static_cast<int>(b + 1 + i);
        slip->output.ps_count = P;
        slip->output.step = s;
        nextFile += share;
        if (int rc = slip->prepare_request()) return rc;
        slips.push_back(std::move(slip));
    }
    for (auto& slip : slips) {
        if (int rc = master->post_bs(thread, slip.get())) {
            // The loop below waits for every slip, including one that couldn't be posted, so its
            // callback is run here with the error.
            slip->bs_rc = rc;
            slip->callback(thread);
        }
    }
    int worst = 0;
    // The master was given plain pointers, so all slips are waited for, even after an error,
    // before any is freed.
    for (auto& slip : slips) {
        slip->wait_done(thread);
        if (slip->bs_rc > worst || (slip->bs_rc != 0 && worst == 0)) worst = slip->bs_rc;
    }
    slips.clear();
    if (worst) return worst;
    int result = 0;
    for (int j = 0; j < P; j++) {
        PdrPartition* piece = new PdrPartition(*this, true, prefix ? prefix : "");
        // One list from each slip, with consecutive numbers, makes up the piece; combine then adds
        // up their statistics.
        piece->setNumbered("", static_cast<int>(b + 1 + static_cast<unsigned long>(j) * s), s, 1);
        int rc = piece->combine(true);
        if (rc > result) result = rc;
        // The piece is handed over even when its statistics couldn't be read, so the caller has to
        // free it in either case.
        pieces.push_back(piece);
    }
    return result;
}
