// Reading a partition's statistics text back, and its readable dump. Every
// count read is checked against the arrays this partition allocated, so a
// corrupt file or request can never write past them.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "classes/basic/runctx.h"
#include "util/cand/pdrpartition.h"
#include "util/workfile.h"

namespace {

// The name and the suffix: "%d!", the bytes, then ':'. A negative length
// counts as its absolute value; beyond the work file's string limit either
// way is malformed.
int readCounted(WorkFile& f, fcString& out, int serviceIndex) {
    int count = 0;
    int rc = f.fread_str(count, out, ':', serviceIndex);
    // The end of the text in the middle of a line is no normal end.
    return rc == 42 ? f.corruption(serviceIndex) : rc;
}

int checked(WorkFile& f, int count, int expected, char next, int serviceIndex) {
    int rc = f.fscan_check(count, expected, next, serviceIndex);
    return rc == 42 ? f.corruption(serviceIndex) : rc;
}

int readSet(WorkFile& f, PdrSet& s) {
    FILE* in = f.stream();
    unsigned long long npdrs = 0, ncmg = 0, nrmg = 0;
    int count = fscanf(in, "PdrSet[%d:%u:%d:%u:%llu:%llu:%llu", &s.iRule, &s.rsrcId, &s.dc, &s.stubsz,
                       &npdrs, &ncmg, &nrmg);
    if (int rc = checked(f, count, 7, ':', 6701)) return rc;
    unsigned long long kbA = 0, kbF = 0, kbT = 0, kbI = 0, kbC = 0;
    count = fscanf(in, "%llu:%llu:%llu:%llu:%llu", &kbA, &kbF, &kbT, &kbI, &kbC);
    if (int rc = checked(f, count, 5, ']', 6702)) return rc;
    s.npdrs = npdrs;
    s.n_cmg = ncmg;
    s.n_rmg = nrmg;
    s.kb_allocated = kbA;
    s.kb_from = kbF;
    s.kb_to = kbT;
    s.kb_ill = kbI;
    s.kb_cmg = kbC;
    return 0;
}

}  // namespace

int PdrPartition::read(const char* givenStatName, bool exitOnError) {
    if (givenStatName) {
        statName = givenStatName;
    } else {
        statName = name;
        statName += ".stat";
        removeStats = true;
    }
    WorkFile f(statName.c_str(), "r", false, exitOnError);
    if (int rc = f.errors()) return rc;
    int rc = read(f);
    f.close();
    return rc;
}

int PdrPartition::read(WorkFile& f) {
    FILE* in = f.stream();
    if (!in) return f.print_error_reading(EBADF);
    // 1-3: decision, name and files.
    int count = fscanf(in, "PdrPartition[%d", &dc);
    if (int rc = checked(f, count, 1, ':', 6710)) return rc;
    if (int rc = readCounted(f, name, 6711)) return rc;
    // The file names change with the text: the cached ones go.
    diagNameCache = "";
    delete seq;
    seq = nullptr;
    int c = getc(in);
    if (c == '.') {
        numbered = false;
    } else {
        if (c != EOF) ungetc(c, in);
        int first = 0, files = 0, st = 0;
        count = fscanf(in, "%d[..%d*%d]", &first, &files, &st);
        if (int rc = checked(f, count, 3, '.', 6714)) return rc;
        if (int rc = readCounted(f, suffix, 6716)) return rc;
        firstNum = first;
        fileCount = files;
        step = st;
        numbered = true;
    }
    // 4: the sample header. The arrays were sized by this partition's own
    // sample size: a text of another size cannot be taken into them.
    unsigned long long ns = 0, wN = 0;
    int nn = 0, nk = 0, vcd = 0;
    double wSum = 0, wMin = 0, wMax = 0;
    count = fscanf(in, "Sample[%llu:%d:%d:%d:%llu:%lf:%lf:%lf", &ns, &nn, &nk, &vcd, &wN, &wSum, &wMin, &wMax);
    if (int rc = checked(f, count, 8, ':', 6705)) return rc;
    if (nk != sample.nk) return f.corruption(6727);
    sample.ns = ns;
    sample.nn = nn;
    sample.vcd = vcd;
    sample.w_N = wN;
    sample.w_sum = wSum;
    sample.w_min = wMin;
    sample.w_max = wMax;
    // 5-7: the kept weights and the distinct list with its end mark.
    int nv = 0;
    int rc = Sample::read_da(f, sample.values.get(), nv, sample.nk);
    sample.nv = rc ? 0 : nv;
    if (rc) return rc == 42 ? f.corruption(6707) : rc;
    int nd = 0;
    rc = Sample::read_da(f, sample.distinct.get(), nd, sample.nk + 1);
    if (rc) {
        sample.nu = 0;
        return rc == 42 ? f.corruption(6707) : rc;
    }
    // The list always holds its end mark: an empty one has nowhere to put it.
    if (nd < 1) {
        sample.nu = 0;
        return f.corruption(6727);
    }
    sample.nu = nd - 1;
    sample.distinct[sample.nu] = -INFINITY;
    if (int r = f.readEOR(6706, ']')) return r;
    // 8-9: the sets, then the line's end.
    clearSetCache();
    sets.clear();
    int nsets = 0;
    count = fscanf(in, "%d", &nsets);
    if (int r = checked(f, count, 1, '{', 6703)) return r;
    if (nsets < 0) return f.corruption(6723);
    for (int i = 0; i < nsets; i++) {
        PdrSet s;
        if (int r = readSet(f, s)) return r;
        sets[iRuleIresource{s.iRule, s.rsrcId}] = s;
    }
    if (int r = f.readEOR(6704, '}')) return r;
    if (int r = f.readEOR(6712, ']')) return r;
    return f.readEOR(6712, '\n');
}

void PdrPartition::dump(FILE* out) {
    fprintf(out, "PdrPartition: dc=%d %s\n", dc, diagName());
    sample.make_distinct();
    fprintf(out,
            "Sample: ns=%llu nv=%d nn=%d nu=%d nk=%d vcd=%d w_N=%llu _sum=%.12g _min=%.12g _max=%.12g { ",
            static_cast<unsigned long long>(sample.ns), sample.nv, sample.nn, sample.nu, sample.nk, sample.vcd,
            static_cast<unsigned long long>(sample.w_N), sample.w_sum, sample.w_min, sample.w_max);
    for (int i = 0; i < sample.nu; i++) fprintf(out, "%.12g ", sample.distinct[i]);
    fputs("}\n", out);
    for (const auto& entry : sets) {
        const PdrSet& s = entry.second;
        fprintf(out, "PdrSet[iRule=%d,rsrcId=%u] dc=%d stubsz=%u npdrs=%llu n_cmg=%llu n_rmg=%llu ", s.iRule,
                s.rsrcId, s.dc, s.stubsz, static_cast<unsigned long long>(s.npdrs),
                static_cast<unsigned long long>(s.n_cmg), static_cast<unsigned long long>(s.n_rmg));
        fprintf(out, "kb_allocated=%llu _from=%llu _to=%llu _ill=%llu _cmg=%llu\n",
                static_cast<unsigned long long>(s.kb_allocated), static_cast<unsigned long long>(s.kb_from),
                static_cast<unsigned long long>(s.kb_to), static_cast<unsigned long long>(s.kb_ill),
                static_cast<unsigned long long>(s.kb_cmg));
    }
}

void PdrPartition::test_combine(std::list<PdrPartition*>& pieces) {
    // The pieces together must show what this partition showed.
    fcString name("//test_combine/");
    name += diagName();
    PdrPartition all(*this, false, name.c_str());
    for (PdrPartition* p : pieces) all.combine(*p);
    fputs("~ dump of test_combine:\n", sidbug);
    all.dump(sidbug);
    // The statistics text must come back as it went out.
    fcString io(diagName());
    io += ".test_io";
    // Only a check: the partition's own statistics file stays its own.
    fcString keptStat(statName);
    bool keptRemove = removeStats;
    int rc = write(io.c_str(), static_cast<unsigned>(getpid()), true);
    statName = keptStat;
    removeStats = keptRemove;
    if (rc != 0) return;
    PdrPartition back(*this, false, name.c_str());
    if (back.read(io.c_str(), true) != 0) return;
    fputs("~ dump of test_io:\n", sidbug);
    back.dump(sidbug);
}
