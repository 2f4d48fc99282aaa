// wqdev: test-only probe of the policy engine's record layer.
//   wqdev [GLOBAL...] GROUP VERB [OPTION...] [ARG...]
// GLOBAL: --debug BITS, --verb BITS, --set NAME=VALUE. The last line of
// standard output is rc=N; exit 0 for N 0, 1 otherwise, 2 for bad usage.
// See tests/tools/README.md for the verbs.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "pc/fc/encoders.h"
#include "tests/tools/wqdev/verbcommon.h"
#include "util/cand/cmdctx.h"
#include "util/cand/pathnameseq.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/stringvctrseq.h"
#include "util/workfile.h"

// Dispatches one command line to one handler. main takes the escape specs and sort settings from
// the environment, applies the global options on top, and then picks the handler by group and
// verb. The handlers share a pattern: parseArgs splits options from operands, text and num convert
// them, one engine object does the work, cprint shows raw bytes on one line, and finish reports
// the code. Bad usage ends the process inside usage, so code after a failed check is not reached.
// Settings are process globals and must be set before a handler runs.
int scanVerb(const std::string& verb, int argc, char** argv, int i);
int policyVerb(const std::string& verb, int argc, char** argv, int i);
int wqdevExecuteVerb(int argc, char** argv, int i);

namespace {

using wqdevcommon::usage;

// The sign is refused before strtoull sees it, since strtoull would accept "-1" and wrap it to the
// largest value. Base 0 means that "16", "0x10" and "020" give the same number.
bool parseNum(const char* t, unsigned long long& v) {
    if (!t || !*t || *t == '-' || *t == '+' || *t == ' ') return false;
    errno = 0;
    char* end = nullptr;
    v = strtoull(t, &end, 0);
    // An overflow sets errno, and trailing characters leave end short of the terminator; both
    // count as failure.
    return !errno && end && !*end;
}

// Same rules as parseNum, except that a leading sign is allowed.
bool parseSigned(const char* t, long long& v) {
    if (!t || !*t || *t == ' ') return false;
    errno = 0;
    char* end = nullptr;
    v = strtoll(t, &end, 0);
    return !errno && end && !*end;
}

unsigned long long num(const char* t, const char* what) {
    // v is returned only after a full parse, because usage does not come back. what is the message
    // shown for a bad value.
    unsigned long long v = 0;
    if (!parseNum(t, v)) usage(what);
    return v;
}

long long snum(const char* t, const char* what) {
    long long v = 0;
    if (!parseSigned(t, v)) usage(what);
    return v;
}

// A text argument: "@FILE" the file's bytes, "@@..." a literal "@...".
std::string text(const char* arg) {
    // "@f" reads the file f and "@@f" gives the text "@f". A lone "@" asks for a file with an
    // empty name and ends in usage.
    if (arg[0] == '@' && arg[1] != '@') {
        std::string out;
        FILE* f = fopen(arg + 1, "rb");
        if (!f) usage("cannot read @FILE");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
        // The bytes are returned as they are, a final newline and NUL bytes included. Callers that
        // go on with c_str() see the text only up to the first NUL.
        return out;
    }
    if (arg[0] == '@') return std::string(arg + 1);
    return std::string(arg);
}

void cprint(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the control
        // character test below.
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\\': fputs("\\\\", stdout); break;
        case '\n': fputs("\\n", stdout); break;
        case '\r': fputs("\\r", stdout); break;
        case '\t': fputs("\\t", stdout); break;
        case 0: fputs("\\0", stdout); break;
        // Other control bytes become hex, so 0x1b prints as \x1b, while bytes from 0x80 up pass
        // unchanged and UTF-8 stays readable. No raw newline gets out, which keeps one record on
        // one line.
        default:
            if (c < 0x20 || c == 0x7f)
                printf("\\x%02x", c);
            else
                putchar(c);
        }
    }
}
// A null pointer prints as nothing, just like an empty string.
void cprint(const char* s) { cprint(s ? s : "", s ? strlen(s) : 0); }

using wqdevcommon::finish;

// noneAllowed is false for the callers that take a record end from spec[1], namely pdr encode and
// pdr filelist.
const char* specNamed(const std::string& name, bool noneAllowed) {
    if (name == "sort") return escbadsubSort;
    if (name == "list") return escbadsubList;
    if (name == "pipe") return escbadsubPipe;
    if (name == "none" && noneAllowed) return escbadsubNone;
    usage("unknown spec");
}

// ---- run settings by name ----

struct Setting {
    const char* name;
    char kind;  // i Int32, l Int64, u UInt32, U UInt64, b bool, g debug switch, d double, s fcString
    // Cast by kind without a check, so kind must match the real type of the variable; a mismatch
    // would write the wrong width or skip an assignment operator.
    void* where;
};

// Names are matched exactly. The two QZ_ entries use the names of environment variables: --set is
// handled after the environment and therefore wins, and its text is stored as given, without the
// "-S " that main may add.
const Setting settings[] = {
    {"nThreads", 'i', &nThreads},
    {"xThreads", 'i', &xThreads},
    {"iscanThreads", 'i', &iscanThreads},
    {"iscanMBuckets", 'i', &iscanMBuckets},
    {"periSecs", 'i', &periSecs},
    {"useMaxdepth", 'i', &useMaxdepth},
    {"stayinFileset", 'b', &stayinFileset},
    {"stayinInodeSpace", 'b', &stayinInodeSpace},
    {"useFSname", 's', &useFSname},
    {"useFilesetName", 's', &useFilesetName},
    {"useSnapName", 's', &useSnapName},
    {"useQSpillName", 's', &useQSpillName},
    {"qRecovery", 'b', &qRecovery},
    {"statThreads", 'g', &statThreads},
    {"timeStamps", 'g', &timeStamps},
    {"iscanLBits", 'i', &iscanLBits},
    {"iscanChunk", 'l', &iscanChunk},
    {"iscanIPB", 'i', &iscanIPB},
    {"inodeNumMask", 'U', &inodeNumMask},
    {"iScanByNumber", 'b', &iScanByNumber},
    {"orphSet", 'i', &orphSet},
    {"snapDataMigration", 'b', &snapDataMigration},
    {"chunkXXIPB", 'b', &chunkXXIPB},
    {"reuseInodeList", 'b', &reuseInodeList},
    {"eInject", 'i', &eInject},
    {"eInjectLimit", 'l', &eInjectLimit},
    {"iPause", 'i', &iPause},
    {"verbflags", 'u', &verbflags},
    {"debugg", 'g', &debugg},
    {"debugv", 'g', &debugv},
    {"debugx", 'g', &debugx},
    {"debugz", 'g', &debugz},
    {"keepWorkFiles", 'g', &keepWorkFiles},
    {"bunchNumbr", 'i', &bunchNumbr},
    {"bunchSplitWeight", 'd', &bunchSplitWeight},
    {"xPDRwriting", 'b', &xPDRwriting},
    {"xDeferToFilelist", 'b', &xDeferToFilelist},
    {"moveImm", 'b', &moveImm},
    {"migrate_stubsize", 'U', &migrate_stubsize},
    {"fastChoice", 'i', &fastChoice},
    {"split_COUNT", 'l', &split_COUNT},
    {"split_DIVISOR", 'i', &split_DIVISOR},
    {"split_SAMPL", 'i', &split_SAMPL},
    {"split_SLOP", 'd', &split_SLOP},
    {"max_sort_bytes", 'l', &max_sort_bytes},
    {"max_merge_files", 'i', &max_merge_files},
    {"parallelPdrSort", 'b', &parallelPdrSort},
    {"QZ_SORT_CMD", 's', &sort_cmd},
    {"QZ_SORT_OPTS", 's', &sort_wghtd_opts},
};

void setSetting(const char* nv) {
    // Split at the first '=', so the value may itself contain '='.
    const char* eq = strchr(nv, '=');
    if (!eq) usage("--set NAME=VALUE");
    std::string name(nv, eq - nv);
    const char* v = eq + 1;
    for (const Setting& s : settings) {
        if (name != s.name) continue;
        switch (s.kind) {
        case 'i': *static_cast<Int32*>(s.where) = static_cast<Int32>(snum(v, "setting value")); break;
        case 'l': *static_cast<Int64*>(s.where) = snum(v, "setting value"); break;
        case 'u': *static_cast<UInt32*>(s.where) = static_cast<UInt32>(num(v, "setting value")); break;
        case 'U': *static_cast<UInt64*>(s.where) = num(v, "setting value"); break;
        // A number is expected: 0 is false and other values are true. A word such as "true" ends
        // in usage.
        case 'b': *static_cast<bool*>(s.where) = num(v, "setting value") != 0; break;
        case 'g': *static_cast<DebugSwitch*>(s.where) = num(v, "setting value") != 0; break;
        case 'd': {
            char* end = nullptr;
            double d = strtod(v, &end);
            // *v catches an empty value, for which strtod reports no error; *end catches trailing
            // characters.
            if (!*v || *end) usage("setting value");
            *static_cast<double*>(s.where) = d;
            break;
        }
        case 's': *static_cast<fcString*>(s.where) = v; break;
        }
        return;
    }
    usage("unknown setting name");
}

// A call assigns all seven switches, so a second --debug replaces the first instead of adding to
// it. 0x41 turns on debugg and debugv and turns the other five off; bits without a line here, such
// as 0x08, have no effect.
void setDebug(unsigned long long bits) {
    debugg = bits & 0x01;
    timeStamps = bits & 0x02;
    statThreads = bits & 0x04;
    keepWorkFiles = bits & 0x20;
    debugv = bits & 0x40;
    debugx = bits & 0x80;
    debugz = bits & 0x100;
}

// ---- arguments of one verb: options first, then operands ----

struct Args {
    // Both lists hold pointers into argv and keep the order of the command line. Options are
    // stored without their dashes.
    std::vector<const char*> pos;
    std::vector<std::pair<std::string, const char*>> opts;
    bool has(const char* o) const {
        for (auto& p : opts)
            if (p.first == o) return true;
        return false;
    }
    // The last occurrence wins when an option is repeated. Null means it was not given, which
    // differs from an empty value.
    const char* get(const char* o) const {
        const char* v = nullptr;
        for (auto& p : opts)
            if (p.first == o) v = p.second;
        return v;
    }
};

// Options: names with a value in valued, flags in flags; "-" alone is an operand.
Args parseArgs(int argc, char** argv, int i, std::initializer_list<const char*> valued,
               std::initializer_list<const char*> flags) {
    // Options and operands may be mixed, since the loop does not stop at the first operand. Only
    // words with two dashes and a further character count as options, so "-5", "-" and "--" are
    // operands.
    Args a;
    for (; i < argc; i++) {
        const char* s = argv[i];
        if (s[0] == '-' && s[1] == '-' && s[2]) {
            bool known = false;
            for (const char* v : valued)
                if (strcmp(s + 2, v) == 0) {
                    if (i + 1 >= argc) usage("option needs a value");
                    // The next word is taken as the value whatever it looks like, even if it
                    // begins with dashes.
                    a.opts.push_back({v, argv[++i]});
                    known = true;
                }
            for (const char* f : flags)
                if (!known && strcmp(s + 2, f) == 0) {
                    // A flag is stored with an empty value, so has() finds it and get() returns ""
                    // for it.
                    a.opts.push_back({f, ""});
                    known = true;
                }
            if (!known) usage("unknown option");
            continue;
        }
        a.pos.push_back(s);
    }
    return a;
}

// ---- pdr ----

struct Fields {
    PDR rec;
    // Kept apart from rec until the whole list is read, because it is combined with the rule at
    // the end.
    UInt32 hash = 0;
    std::string label;
    // Tells an empty label from a missing one.
    bool haveLabel = false;
};

void setFields(Fields& f, const std::vector<const char*>& kv, bool labelAllowed) {
    for (const char* s : kv) {
        const char* eq = strchr(s, '=');
        if (!eq) usage("KEY=VALUE");
        // Split at the first '=', so a path may contain more of them.
        std::string k(s, eq - s);
        const char* v = eq + 1;
        // Here and below, fields read with num refuse a minus sign. rule and poolid use snum, so
        // -1 is accepted and stored as ffffffff.
        if (k == "class") f.rec.klass = static_cast<UInt32>(num(v, "class"));
        else if (k == "weight") {
            char* end = nullptr;
            double d = strtod(v, &end);
            if (!*v || *end) usage("weight");
            f.rec.weight = d;
        } else if (k == "ino") f.rec.inode = num(v, "ino");
        else if (k == "gen") f.rec.generation = num(v, "gen");
        else if (k == "kb") f.rec.kb = num(v, "kb");
        else if (k == "rule") f.rec.rule = static_cast<UInt32>(snum(v, "rule"));
        else if (k == "hash") f.hash = static_cast<UInt32>(num(v, "hash"));
        else if (k == "poolid") f.rec.poolId = static_cast<UInt32>(snum(v, "poolid"));
        else if (k == "flags") f.rec.flags = num(v, "flags");
        else if (k == "path") f.rec.path = text(v).c_str();
        else if (k == "pool") f.rec.poolName = text(v).c_str();
        else if (k == "show") f.rec.show = text(v).c_str();
        else if (k == "label" && labelAllowed) {
            // Known only where the caller allows it; for pdr encode the key ends in usage.
            f.label = text(v);
            f.haveLabel = true;
        } else
            usage("unknown key");
    }
    // Done after the loop so that the order of rule= and hash= does not matter. Rule 5 with hash
    // 0x100 gives 0x105, and without a hash the rule stays as it is.
    f.rec.rule ^= f.hash;
}

void printView(PDRal& r) {
    // Parsing comes first because the line reader hands over the record with read_buf; the fields
    // and parseFailed are read after it.
    r.parse_buf();
    // key is computed from the negated weight exactly as in pdr key, so the two outputs can be
    // compared. Seventeen digits are enough to read a double back without loss.
    printf("class=%04x key=%016llx weight=%.17g ino=%llu gen=%llu kb=%llu rule=%x poolid=%x flags=%llx more=%d "
           "parsed=%s path=",
           r.klass, static_cast<unsigned long long>(mapo_double(-r.weight)), r.weight,
           static_cast<unsigned long long>(r.inode), static_cast<unsigned long long>(r.generation),
           static_cast<unsigned long long>(r.kb), r.rule, r.poolId, static_cast<unsigned long long>(r.flags),
           r.moreInBunch ? 1 : 0, r.parseFailed ? "failed" : "ok");
    cprint(r.path);
    fputs(" pool=", stdout);
    cprint(r.poolName);
    fputs(" show=", stdout);
    cprint(r.show);
    putchar('\n');
}

int pdrEncode(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"spec"}, {"more"});
    const char* spec = specNamed(a.get("spec") ? a.get("spec") : "sort", false);
    Fields f;
    setFields(f, a.pos, false);
    WorkFile out(stdout, "-", false);
    out.setSpec(spec);
    // The two end bytes differ here, where pdr filelist passes spec[1] for both. Indexing spec is
    // why "none" is refused above.
    out.setEOR(spec[1], '\r');
    // The writer works on out, which is declared first and so destroyed last.
    PDRFileListWriter w(nullptr, out);
    PDRal v(f.rec);
    int rc = w.writeA(v);
    // writeB runs even after a failed writeA and is given its code. The first error is the one
    // reported.
    int rc2 = w.writeB(rc, a.has("more"));
    fflush(stdout);
    return finish(rc ? rc : rc2);
}

int pdrDecode(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"spec", "reader"}, {"multi"});
    const char* spec = specNamed(a.get("spec") ? a.get("spec") : "sort", true);
    // "field" reads with read and "line" with read_buf. Both then print through printView, so
    // their outputs can be compared line by line.
    std::string reader = a.get("reader") ? a.get("reader") : "field";
    if (reader != "line" && reader != "field") usage("--reader line|field");
    if (a.pos.empty()) usage("pdr decode FILE...");
    auto readAll = [&](PDRFileListReader& r) {
        int rc;
        for (;;) {
            // A new object for each record, so that no field carries over from the one before.
            PDRal v;
            rc = reader == "line" ? r.read_buf(v) : r.read(v);
            if (rc) break;
            printView(v);
        }
        return rc;
    };
    int worst = 0;
    // With --multi one reader goes through the files as a single sequence. Otherwise each file
    // gets its own reader, and an error in one does not stop the next from being read.
    if (a.has("multi")) {
        StringVctrSeq seq;
        for (const char* p : a.pos) seq.append(strcmp(p, "-") == 0 ? "/dev/stdin" : p);
        PDRMultiFileReader r(&seq, const_cast<char*>(spec), false);
        int rc = readAll(r);
        // 42 ends a list normally and is reported as 0.
        worst = rc == 42 ? 0 : rc;
    } else {
        for (const char* p : a.pos) {
            PDRFileListReader r(strcmp(p, "-") == 0 ? "/dev/stdin" : p, spec, false, false);
            int rc = readAll(r);
            // The largest error is kept: codes 5, 42 and 3 from three files give 5.
            if (rc != 42 && rc > worst) worst = rc;
        }
    }
    return finish(worst);
}

int pdrKey(int argc, char** argv, int i) {
    if (i >= argc) usage("pdr key WEIGHT...");
    for (; i < argc; i++) {
        char* end = nullptr;
        double d = strtod(argv[i], &end);
        // An empty argument is refused as well, since strtod would give 0 for it without
        // complaint.
        if (!*argv[i] || *end) usage("weight");
        // The sign is turned before the mapping, and pdr unkey turns it back after the reverse
        // mapping.
        printf("%016llx\n", static_cast<unsigned long long>(mapo_double(-d)));
    }
    return finish(0);
}

int pdrUnkey(int argc, char** argv, int i) {
    if (i >= argc) usage("pdr unkey HEX...");
    for (; i < argc; i++) {
        const char* t = argv[i];
        // strtoull alone would also take blanks, a sign or "0x". Sixteen hex digits are 64 bits,
        // so a text that passes cannot overflow.
        if (strlen(t) > 16 || !*t || strspn(t, "0123456789abcdefABCDEF") != strlen(t)) usage("HEX");
        unsigned long long k = strtoull(t, nullptr, 16);
        double w = -mapo_uint64(k);
        printf("%.17g\n", w);
    }
    return finish(0);
}

int pdrFilelist(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"root", "spec", "escape"}, {});
    const char* root = a.get("root");
    if (!root) usage("pdr filelist --root PATH");
    const char* spec = specNamed(a.get("spec") ? a.get("spec") : "list", false);
    Fields f;
    setFields(f, a.pos, true);
    // An empty label is accepted; only a missing one is refused.
    if (!f.haveLabel) usage("label=TEXT");
    WorkFile out(stdout, "-", false);
    out.setSpec(spec);
    out.setEOR(spec[1], spec[1]);
    PDRFileListWriter w(root, out);
    Encoder identity;
    PercyEncoder* percy = nullptr;
    if (const char* esc = a.get("escape")) {
        std::string e = text(esc);
        // "prepare", in upper or lower case, selects the plain Encoder with true as the second
        // argument. Another non-empty text goes to a PercyEncoder with false, and an empty one
        // leaves the writer's encoder unchanged.
        if (strcasecmp(e.c_str(), "prepare") == 0) {
            w.setEncoder(&identity, true);
        } else if (!e.empty()) {
            percy = new PercyEncoder(e.c_str());
            w.setEncoder(percy, false);
        }
    }
    PDRal v(f.rec);
    int rc = w.fprintFilelist(v, f.label.c_str());
    fflush(stdout);
    // Deleted only after the write that uses it. It is null when no PercyEncoder was made, and
    // deleting null does nothing.
    delete percy;
    return finish(rc);
}

// ---- wf ----

int wfPad(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"eor"}, {});
    if (a.pos.size() != 2) usage("wf pad [--eor C] POS FILE");
    unsigned long long pos = num(a.pos[0], "POS");
    // At most 1073741824 filler bytes, which are written one at a time below.
    if (pos > (1ULL << 30)) usage("POS");
    char eor = '\n';
    if (const char* e = a.get("eor")) {
        std::string t = text(e);
        // Exactly one byte is required. An unprintable one can be given with @FILE.
        if (t.size() != 1) usage("--eor C");
        eor = t[0];
    }
    WorkFile wf(a.pos[1], "w", false, false);
    // The usual check after opening in these handlers: without a stream, the reason is in
    // sticky_error.
    if (!wf.stream()) return finish(wf.sticky_error);
    wf.setEOR(eor, eor);
    for (unsigned long long k = 0; k < pos; k++) putc('x', wf.stream());
    // Called at offset POS, since that many bytes were just written. The close runs even when pad
    // fails, and the pad error is preferred.
    int rc = wf.pad(nullptr);
    int c = wf.close();
    return finish(rc ? rc : c);
}

int wfPipe(int argc, char** argv, int i) {
    if (argc - i != 1) usage("wf pipe CMD");
    // The mode "|r" treats the first argument as a command whose output is read, not as a file
    // name.
    WorkFile wf(argv[i], "|r", false, false);
    if (!wf.stream()) return finish(wf.sticky_error);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, wf.stream())) > 0) fwrite(buf, 1, n, stdout);
    fflush(stdout);
    // The result of close decides the code, so it is taken after the output has been read to its
    // end.
    return finish(wf.close());
}

int wfCpwrite(int argc, char** argv, int i) {
    if (argc - i < 1) usage("wf cpwrite FILE REC...");
    WorkFile wf(argv[i], "w", false, false);
    if (!wf.stream()) return finish(wf.sticky_error);
    // Starts at 0, goes through the write_cpr calls in order, and ends up in the closing V record.
    // wf cpread starts from 0 too, as it must for the sums to agree.
    unsigned long sum = 0;
    int rc = 0;
    for (int k = i + 1; k < argc && !rc; k++) {
        std::string rec = text(argv[k]);
        // T:A:B:TEXT
        size_t c1 = rec.find(':'), c2 = rec.find(':', c1 + 1), c3 = rec.find(':', c2 + 1);
        // Only the first three colons separate. "D:1f:a0:x:y" has them at 1, 4 and 7, giving type
        // D, A 1f, B a0 and the text "x:y". The first must be at 1 because the type is a single
        // character.
        if (c1 != 1 || c2 == std::string::npos || c3 == std::string::npos) usage("REC = T:A:B:TEXT");
        std::string as = rec.substr(2, c2 - 2), bs = rec.substr(c2 + 1, c3 - c2 - 1);
        if (as.empty() || bs.empty() || strspn(as.c_str(), "0123456789abcdefABCDEF") != as.size() ||
            strspn(bs.c_str(), "0123456789abcdefABCDEF") != bs.size())
            usage("A and B hex");
        fcString t(rec.c_str() + c3 + 1, static_cast<int>(rec.size() - c3 - 1));
        rc = wf.write_cpr(rec[0], static_cast<long>(strtoull(as.c_str(), nullptr, 16)),
                          static_cast<long>(strtoull(bs.c_str(), nullptr, 16)), t, sum);
    }
    // Written only when the records before it succeeded; with no REC at all the file holds just
    // this record, for sum 0.
    if (!rc) rc = wf.write_cpv('V', sum);
    int c = wf.close();
    printf("sum=%016llx\n", static_cast<unsigned long long>(sum));
    return finish(rc ? rc : c);
}

int wfCpread(int argc, char** argv, int i) {
    if (argc - i != 1) usage("wf cpread FILE");
    WorkFile wf(argv[i], "r", false, false);
    if (!wf.stream()) return finish(wf.sticky_error);
    unsigned long sum = 0;
    int rc;
    for (;;) {
        // Reset in each round, so a failed read cannot leave the type of the previous record for
        // the V test.
        char type = 0;
        long a = 0, b = 0;
        fcString t;
        rc = wf.read_cprv(type, a, b, t, sum);
        // 33 together with type V means that the stored sum differs. It is printed as a mismatch
        // and also returned as the code.
        if ((rc == 0 || rc == 33) && type == 'V') {
            printf("V %s\n", rc == 0 ? "ok" : "mismatch");
            break;
        }
        // Reached when reading stops without a V record; the code is then passed on, end of file
        // included.
        if (rc) break;
        printf("%c %llx %llx ", type, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
        cprint(t.c_str(), t.length());
        putchar('\n');
    }
    return finish(rc);
}

int wfEscape(int argc, char** argv, int i, bool undo) {
    // --always exists only for escaping, so unescape refuses it as an unknown option.
    Args a = parseArgs(argc, argv, i, {}, undo ? std::initializer_list<const char*>{}
                                              : std::initializer_list<const char*>{"always"});
    if (a.pos.size() != 2) usage(undo ? "wf unescape SPEC TEXT" : "wf escape [--always] SPEC TEXT");
    const char* spec = specNamed(a.pos[0], true);
    std::string t = text(a.pos[1]);
    if (undo) {
        // A writable copy with a terminator, because the undo changes the buffer in place.
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        int n = WorkFile::escapeUndo(buf.data(), static_cast<int>(t.size()), spec);
        printf("len=%d\ntext=", n);
        // Written by length, not as a string, because the unescaped bytes may include NUL.
        fwrite(buf.data(), 1, n, stdout);
    } else {
        fcString b;
        const char* out = nullptr;
        // out may point at the original text or into b, so both must live until it is printed.
        int n = WorkFile::escapeIfReq(out, b, t.c_str(), spec, a.has("always"));
        printf("len=%d\ntext=", n);
        fputs(out, stdout);
    }
    putchar('\n');
    return finish(0);
}

int wfChecksum(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"block-words"}, {});
    if (a.pos.size() != 1) usage("wf checksum [--block-words N] FILE");
    // The default is also the upper limit; smaller blocks let the accumulation be tried across
    // block boundaries with small files.
    int words = 40000;
    if (const char* w = a.get("block-words")) {
        unsigned long long v = num(w, "N");
        if (v < 1 || v > 40000) usage("N from 1 to 40000");
        words = static_cast<int>(v);
    }
    std::string bytes = text((std::string("@") + a.pos[0]).c_str());
    // The sum starts at 0 and is printed as 16 hex digits, the same form as in wf cpwrite.
    unsigned long sum = 0;
    checksum_accum(sum, bytes.data(), static_cast<int>(bytes.size()), words);
    printf("sum=%016llx\n", static_cast<unsigned long long>(sum));
    return finish(0);
}

// ---- list ----

int listRead(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"spec"}, {"cmd", "exit-on-error"});
    if (a.pos.size() != 2) usage("list read KIND [--spec S] [--cmd] [--exit-on-error] FILE");
    std::string kind = a.pos[0];
    const char* file = a.pos[1];
    bool cmd = a.has("cmd"), eoe = a.has("exit-on-error");
    // Null means that the default of the chosen kind applies: sort for inode-name, none for inode
    // and list for path. The spill reader takes no spec, so --spec has no effect there.
    const char* spec = a.get("spec") ? specNamed(a.get("spec"), true) : nullptr;
    SimpFileListReader* r = nullptr;
    if (kind == "inode-name")
        r = new SimpFileListReader(file, spec ? spec : escbadsubSort, eoe, cmd);
    else if (kind == "inode")
        r = new OneFileListReader(file, spec ? spec : escbadsubNone, eoe, cmd);
    else if (kind == "spill")
        r = new QueueSpillFileReader(file, eoe, cmd);
    else if (kind == "path")
        r = new TrivFileListReader(file, spec ? spec : escbadsubList, eoe, cmd);
    else
        usage("KIND inode-name|inode|spill|path");
    int rc;
    for (;;) {
        // Fresh values for each record, so a field that a reader does not fill prints as 0 or
        // empty rather than as the previous record's.
        unsigned long long ino = 0, gen = 0;
        unsigned short type = 0;
        fcString name, dir;
        rc = r->readNext(ino, gen, &name, &dir, &type);
        if (rc) break;
        printf("ino=%llu gen=%llu type=%x name=", ino, gen, type);
        cprint(name.c_str(), name.length());
        fputs(" dir=", stdout);
        cprint(dir.c_str(), dir.length());
        putchar('\n');
    }
    delete r;
    // As in pdr decode, 42 is the normal end of the list.
    return finish(rc == 42 ? 0 : rc);
}

int listWrite(int argc, char** argv, int i) {
    Args a = parseArgs(argc, argv, i, {"spec"}, {});
    // One file name plus groups of four, with at least one group: 9 operands are two records,
    // while 8 are refused because 7 does not divide by 4.
    if (a.pos.size() < 5 || (a.pos.size() - 1) % 4) usage("list write [--spec sort] FILE INO GEN NAME DIR...");
    const char* spec = specNamed(a.get("spec") ? a.get("spec") : "sort", true);
    SimpFileListWriter w(a.pos[0], spec, false, "w", false);
    // An open error is taken as the first code, so the loop writes nothing and the error is
    // reported after the close. The loop also stops at the first failed write.
    int rc = w.sticky_error;
    for (size_t k = 1; k + 3 < a.pos.size() && !rc; k += 4)
        rc = w.write(num(a.pos[k], "INO"), num(a.pos[k + 1], "GEN"), text(a.pos[k + 2]).c_str(),
                     text(a.pos[k + 3]).c_str());
    int c = w.close();
    return finish(rc ? rc : c);
}

// ---- seq ----

PathnameSeq* seqFrom(const std::vector<const char*>& p, size_t at) {
    // Reads five entries starting at at, so the caller must have checked the count. The caller
    // also owns the result and deletes it.
    return new PathnameSeq(text(p[at]).c_str(), text(p[at + 1]).c_str(),
                           static_cast<int>(snum(p[at + 2], "FIRST")), static_cast<int>(snum(p[at + 3], "COUNT")),
                           static_cast<int>(snum(p[at + 4], "STEP")));
}

int seqVerb(const std::string& verb, int argc, char** argv, int i) {
    if (verb == "vector") {
        Args a = parseArgs(argc, argv, i, {"sep"}, {});
        char sep = '\0';
        if (const char* s = a.get("sep")) {
            std::string t = text(s);
            // An empty --sep is the same as leaving it out: both give a NUL byte as the separator.
            if (t.size() > 1) usage("--sep C");
            sep = t.empty() ? '\0' : t[0];
        }
        StringVctrSeq seq;
        for (const char* n : a.pos) seq.append(text(n).c_str());
        fcString out, diag;
        // The diagnostic name and the count are printed even when this fails; the failure shows in
        // the final code.
        int rc = seq.catted(out, sep);
        seq.diagName(diag);
        fputs("catted=", stdout);
        cprint(out.c_str(), out.length());
        printf("\ncount=%d\ndiag=", seq.count());
        cprint(diag.c_str(), diag.length());
        putchar('\n');
        return finish(rc);
    }
    Args a = parseArgs(argc, argv, i, {}, {});
    if (verb == "pathname" || verb == "unlink") {
        if (a.pos.size() != 5) usage("seq pathname|unlink PREFIX SUFFIX FIRST COUNT STEP");
        PathnameSeq* s = seqFrom(a.pos, 0);
        int rc = 0;
        if (verb == "unlink") {
            rc = s->unlink_all();
        } else {
            // next() must succeed before ptr() is read, for the first name too. A nonzero result
            // ends the sequence and is not reported as an error.
            while (s->next() == 0) {
                cprint(s->ptr());
                putchar('\n');
            }
            // Taken after the names have been run through, so the descriptions show the sequence
            // in its final state.
            fcString d, g;
            s->describe(d);
            s->diagName(g);
            fputs("desc=", stdout);
            cprint(d.c_str(), d.length());
            fputs("\ndiag=", stdout);
            cprint(g.c_str(), g.length());
            putchar('\n');
        }
        delete s;
        return finish(rc);
    }
    if (verb == "roundtrip") {
        if (a.pos.size() != 6) usage("seq roundtrip FILE PREFIX SUFFIX FIRST COUNT STEP");
        PathnameSeq* s = seqFrom(a.pos, 1);
        int rc;
        {
            // The block closes and destroys the writer before the same file is opened for reading,
            // so the reader finds the complete contents.
            WorkFile w(a.pos[0], "w", false, false);
            rc = w.sticky_error ? w.sticky_error : s->write_name(w);
            int c = w.close();
            if (!rc) rc = c;
        }
        delete s;
        if (rc) return finish(rc);
        // Starts empty and takes its state only from the file, so the names printed below show
        // what the write preserved.
        PathnameSeq back;
        WorkFile r(a.pos[0], "r", false, false);
        rc = r.sticky_error ? r.sticky_error : back.read_name(r);
        if (rc) return finish(rc);
        while (back.next() == 0) {
            cprint(back.ptr());
            putchar('\n');
        }
        return finish(0);
    }
    usage("unknown seq verb");
}

// invoke EXEC WORD OPTS LISTPATH: one script call; its output goes to
// standard error.
int invokeVerb(int argc, char** argv, int i) {
    // Exactly four arguments, each of which may be given as @FILE. The code that invoke returns
    // becomes the reported one.
    if (argc - i != 4) usage("invoke EXEC WORD OPTS LISTPATH");
    std::string exec = text(argv[i]), word = text(argv[i + 1]), opts = text(argv[i + 2]),
                list = text(argv[i + 3]);
    return finish(CmdCtx::invoke(exec.c_str(), word.c_str(), opts.c_str(), list.c_str()));
}

}  // namespace

int wqdevSortVerb(int argc, char** argv, int i);
int wqdevSlipVerb(const std::string& verb, int argc, char** argv, int i);
int wqdevPtnVerb(const std::string& verb, int argc, char** argv, int i);
int wqdevDwalkVerb(int argc, char** argv, int i);
int wqdevIscanServeVerb(int argc, char** argv, int i);
int wqdevCkptVerb(const std::string& verb, int argc, char** argv, int i);

int main(int argc, char** argv) {
    // Comes before the dispatch because specNamed hands out the escape specs to the handlers.
    build_escape_specs_from_env();
    if (const char* c = getenv("QZ_SORT_CMD")) sort_cmd = c;
    if (const char* o = getenv("QZ_SORT_OPTS")) {
        // "512M" becomes "-S 512M", while a text that already starts with '-' is used unchanged.
        sort_wghtd_opts = "";
        if (o[0] != '-') sort_wghtd_opts = "-S ";
        sort_wghtd_opts += o;
    }
    int i = 1;
    // Stops at the first word without two dashes, which is the group. The options here all take a
    // value, so one check covers them. They apply in order, and a later one overrides an earlier
    // one.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        std::string g = argv[i];
        if (i + 1 >= argc) usage("global option needs a value");
        if (g == "--debug")
            setDebug(num(argv[++i], "--debug BITS"));
        else if (g == "--verb")
            verbflags = static_cast<UInt32>(num(argv[++i], "--verb BITS"));
        else if (g == "--set")
            setSetting(argv[++i]);
        else
            usage("unknown global option");
    }
    // The verbs without a group are tested before the two-word check below, so that one given
    // alone still reaches its own handler and usage text.
    if (argc - i >= 1 && std::string(argv[i]) == "invoke") return invokeVerb(argc, argv, i + 1);
    if (argc - i >= 1 && strcmp(argv[i], "sort") == 0) return wqdevSortVerb(argc, argv, i + 1);
    // The choices also go by their own names.
    if (argc - i >= 1 && (strcmp(argv[i], "choose") == 0 || strcmp(argv[i], "fastchoose") == 0))
        return policyVerb(argv[i], argc, argv, i + 1);
    if (argc - i >= 1 && strcmp(argv[i], "execute") == 0) return wqdevExecuteVerb(argc, argv, i + 1);
    if (argc - i >= 1 && strcmp(argv[i], "dwalk") == 0) return wqdevDwalkVerb(argc, argv, i + 1);
    if (argc - i >= 1 && strcmp(argv[i], "iscan-serve") == 0) return wqdevIscanServeVerb(argc, argv, i + 1);
    if (argc - i < 2) usage("wqdev [GLOBAL...] GROUP VERB [OPTION...] [ARG...]");
    std::string group = argv[i], verb = argv[i + 1];
    // Handlers get the index of the first argument after the verb. argv is passed whole, so they
    // count their arguments as argc - i.
    i += 2;
    if (group == "pdr") {
        // An unknown verb in this group falls through to the last usage call. Groups such as seq,
        // scan and policy return directly and leave the verb to their handler.
        if (verb == "encode") return pdrEncode(argc, argv, i);
        if (verb == "decode") return pdrDecode(argc, argv, i);
        if (verb == "key") return pdrKey(argc, argv, i);
        if (verb == "unkey") return pdrUnkey(argc, argv, i);
        if (verb == "filelist") return pdrFilelist(argc, argv, i);
    } else if (group == "wf") {
        if (verb == "pad") return wfPad(argc, argv, i);
        if (verb == "pipe") return wfPipe(argc, argv, i);
        if (verb == "cpwrite") return wfCpwrite(argc, argv, i);
        if (verb == "cpread") return wfCpread(argc, argv, i);
        if (verb == "escape") return wfEscape(argc, argv, i, false);
        if (verb == "unescape") return wfEscape(argc, argv, i, true);
        if (verb == "checksum") return wfChecksum(argc, argv, i);
    } else if (group == "list") {
        if (verb == "read") return listRead(argc, argv, i);
        if (verb == "write") return listWrite(argc, argv, i);
    } else if (group == "seq") {
        return seqVerb(verb, argc, argv, i);
    } else if (group == "scan") {
        return scanVerb(verb, argc, argv, i);
    } else if (group == "policy") {
        return policyVerb(verb, argc, argv, i);
    } else if (group == "ptn") {
        // This one ptn verb belongs to the policy handler; the others go to wqdevPtnVerb.
        if (verb == "decide") return policyVerb(verb, argc, argv, i);
        return wqdevPtnVerb(verb, argc, argv, i);
    } else if (group == "slip") {
        return wqdevSlipVerb(verb, argc, argv, i);
    } else if (group == "ckpt") {
        return wqdevCkptVerb(verb, argc, argv, i);
    } else {
        usage("unknown group");
    }
    usage("unknown verb");
}
