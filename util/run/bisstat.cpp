// Bucketed-scan statistics and the strict reader of a bucket's result.
#include "util/run/bisstat.h"

#include <cstdio>

#include "util/run/numfield.h"
#include "util/workfile.h"

namespace {

// One shared place object, built on first use, names every lock and unlock of this file's
// statistics mutexes.
CodePlace& statPlace() {
    static CodePlace cp("BISStat");
    return cp;
}

// Digits into value, the byte after them pushed back. False without a digit
// or beyond limit.
bool scanDigits(FILE* f, UInt64 limit, UInt64& value) {
    unsigned long long v = 0;
    bool minus = false;
    bool ok = readNumField(f, 10, false, limit, '\0', v, minus);
    // Assigned even when the read failed, so callers must test the result before using value.
    value = v;
    return ok;
}

// The literal text, byte for byte.
bool expect(FILE* f, const char* text) {
    for (; *text; text++) {
        // Only the mismatching byte goes back; those already matched stay consumed. Expecting
        // "Stat[" on "Sto" eats "St", so a failed match cannot be retried from the start.
        int c = getc(f);
        if (c != static_cast<unsigned char>(*text)) {
            if (c != EOF) ungetc(c, f);
            return false;
        }
    }
    return true;
}

// "Stat[" five-plus-one fields "]" into v[0..5].
bool readStat(FILE* f, UInt64 v[6]) {
    if (!expect(f, "Stat[")) return false;
    for (int i = 0; i < 6; i++) {
        // The id is capped at 32 bits because storeStat narrows it; the counters may use all 64.
        if (!scanDigits(f, i == 0 ? 0xFFFFFFFFull : ~0ull, v[i])) return false;
        if (!expect(f, i < 5 ? ":" : "]")) return false;
    }
    return true;
}

// Takes the fields in the order write_bis_stat prints them and, unlike copy_counts, replaces the
// id too.
void storeStat(BISStat& s, const UInt64 v[6]) {
    s.mu.lock(statPlace(), nullptr);
    s.id = static_cast<UInt32>(v[0]);
    s.buckets = v[1];
    s.flrs = v[2];
    s.pdrs = v[3];
    s.noRule = v[4];
    s.errors = v[5];
    s.mu.unlock(statPlace(), nullptr);
}

}  // namespace

BISStat::BISStat(UInt32 i) : id(i), buckets(0), flrs(0), pdrs(0), noRule(0), errors(0), mu("MU") {}

BISStat::~BISStat() = default;

const char* BISStat::className() const { return "BISStat"; }

// The counters are copied to locals and the other mutex released before this one is taken. Two
// records bumping each other therefore cannot deadlock, and a record passed to itself just
// doubles.
void BISStat::stat_bump(BISStat& other) {
    other.mu.lock(statPlace(), nullptr);
    UInt64 b = other.buckets, fl = other.flrs, p = other.pdrs, n = other.noRule, e = other.errors;
    other.mu.unlock(statPlace(), nullptr);
    mu.lock(statPlace(), nullptr);
    buckets += b;
    flrs += fl;
    pdrs += p;
    noRule += n;
    errors += e;
    mu.unlock(statPlace(), nullptr);
}

// Locks one record at a time as stat_bump does, so the copy is consistent in itself but may
// already lag behind other.
void BISStat::copy_counts(BISStat& other) {
    other.mu.lock(statPlace(), nullptr);
    UInt64 b = other.buckets, fl = other.flrs, p = other.pdrs, n = other.noRule, e = other.errors;
    other.mu.unlock(statPlace(), nullptr);
    mu.lock(statPlace(), nullptr);
    buckets = b;
    flrs = fl;
    pdrs = p;
    noRule = n;
    errors = e;
    mu.unlock(statPlace(), nullptr);
}

void BISStat::clear() {
    mu.lock(statPlace(), nullptr);
    buckets = flrs = pdrs = noRule = errors = 0;
    mu.unlock(statPlace(), nullptr);
}

int write_bis_stat(FILE* f, const BISStat& s) {
    return fprintf(f, "Stat[%u:%llu:%llu:%llu:%llu:%llu]", static_cast<unsigned>(s.id),
                   static_cast<unsigned long long>(s.buckets), static_cast<unsigned long long>(s.flrs),
                   static_cast<unsigned long long>(s.pdrs), static_cast<unsigned long long>(s.noRule),
                   static_cast<unsigned long long>(s.errors));
}

int write_bucket_result(FILE* f, const BISStat& bucket, const BISStat& helper, const std::vector<RuleHits>& hits) {
    if (!f) return -1;
    int total = 0;
    int n = write_bis_stat(f, bucket);
    if (n < 0) return n;
    total += n;
    if ((n = write_bis_stat(f, helper)) < 0) return n;
    total += n;
    // The pair count comes first so the reader can check it before allocating. Two rules with 5
    // hits of 40 KB and none give "2(Hts[5:40]Hts[0:0])".
    if ((n = fprintf(f, "%d(", static_cast<int>(hits.size()))) < 0) return n;
    total += n;
    for (const RuleHits& h : hits) {
        n = fprintf(f, "Hts[%llu:%llu]", static_cast<unsigned long long>(h.hits),
                    static_cast<unsigned long long>(h.kbHit));
        if (n < 0) return n;
        total += n;
    }
    if (fputc(')', f) == EOF) return -1;
    // The one added byte is the closing parenthesis.
    return total + 1;
}

int read_bucket_result(WorkFile& file, BISStat& bucket, BISStat& helper, std::vector<RuleHits>& hits, int maxRules) {
    FILE* f = file.stream();
    if (!f) return file.corruption(6761);
    UInt64 b[6], h[6];
    if (!readStat(f, b) || !readStat(f, h)) return file.corruption(6761);
    // The count: a sign is read so that a negative count is told apart from
    // one that does not parse.
    int c = getc(f);
    // A minus sign is consumed here, so "-5" ends in 6766 but "-x" in 6765; "-0" is refused as
    // negative too.
    bool minus = c == '-';
    if (!minus && c != EOF) ungetc(c, f);
    UInt64 count = 0;
    if (!scanDigits(f, 0x7FFFFFFFull, count)) return file.corruption(6765);
    // Must precede the vector's allocation, which a corrupt count could otherwise make huge. A
    // negative maxRules acts as 0, allowing only an empty list.
    if (minus || count > static_cast<UInt64>(maxRules < 0 ? 0 : maxRules)) return file.corruption(6766);
    if (!expect(f, "(")) return file.corruption(6765);
    std::vector<RuleHits> got(static_cast<size_t>(count));
    for (RuleHits& r : got) {
        if (!expect(f, "Hts[") || !scanDigits(f, ~0ull, r.hits) || !expect(f, ":") || !scanDigits(f, ~0ull, r.kbHit) ||
            !expect(f, "]"))
            return file.corruption(6763);
    }
    // Surplus pairs fail here with 6767, while too few already failed in the loop with 6763.
    if (!expect(f, ")")) return file.corruption(6767);
    // Everything has parsed, so nothing below can reject the line and leave the caller's objects
    // half updated.
    storeStat(bucket, b);
    storeStat(helper, h);
    hits.swap(got);
    return 0;
}
