// Display lines of test mode, the bunch holder and the writer array.
#include "util/cand/pdrdisplay.h"

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"
#include "util/scan/fmtthings.h"

// Shows what a run would do instead of doing it. PDRWriterTestBunch copies the records of a bunch
// as they arrive and passes them to its target when the last one comes; PDRWriterDisplay decodes a
// record's rule through the PdrPolicyView and prints one line for it. PDRarrayFileWriter stands
// apart from that path: it owns a set of list writers and applies close, cleanup and the removal
// setting to each of them.
PdrPolicyView::~PdrPolicyView() = default;

PDRWriterDisplay::PDRWriterDisplay(const char* rootPath, Inode2DirPathname& resolver, FILE* out,
                                   PdrPolicyView* v)
    : PDRWriterXHelper(rootPath), output(out), visitor(v) {
    aux = &resolver;
}

namespace {
// Three bits starting at lo: lo 31 reads bits 31 to 33, a value from 0 to 7.
unsigned bits(UInt64 flags, int lo) { return static_cast<unsigned>((flags >> lo) & 7); }

// Label "size" and text "12" add " SHOW(size 12)"; an empty or null text adds nothing, even with a
// label.
void showPart(fcString& e, const char* label, const char* show) {
    if (!show || !*show) return;
    e += " SHOW(";
    if (label && *label) {
        e += label;
        e += ' ';
    }
    e += show;
    e += ')';
}
}  // namespace

int PDRWriterDisplay::write(PDRal& r) {
    // With this flag bit clear nothing is printed, yet the record still counts as written.
    if (!(verbflags & 2)) {
        pw_writes++;
        return 0;
    }
    if (int rc = r.refuse_if_corrupt()) return rc;
    const char* path = get_filepathname(r.d_path_buf());
    UInt32 rr = r.rule ^ (visitor ? visitor->policyHash() : 0);
    // Without a visitor the count is 0, so each record takes the error branch below; that is why
    // the code after it uses visitor without a test.
    int n = visitor ? visitor->ruleCount() : 0;
    // Widened before the comparison, so a field made with another hash stays a large positive
    // number: 0xFFFFFFF0 is 4294967280, not -16, and is refused.
    if (static_cast<Int64>(rr) >= n) {
        fprintf(output, CATMSG(27, 310), path, r.weight);
        impact(IMPACT_SERIOUS, 1);
        pw_writes++;
        return 33;
    }
    int ri = static_cast<int>(rr);
    int type = visitor->ruleType(ri);
    int kind = visitor->ruleKind(ri);
    // The bits of klass above the low 12 can turn a migration into a premigration for this record
    // alone.
    if (kind == PDRK_MIGRATE && (r.klass >> 12) == PDRK_PREMIGRATE) kind = PDRK_PREMIGRATE;
    const char* to = visitor->ruleTo(ri);
    const char* label = visitor->ruleShowLabel(ri);
    const char* show = r.show_buf();
    fcString e;
    switch (type) {
    case 3: {
        if (kind == PDRK_RECALL) e += " FROM EXTERNAL POOL ";
        if (kind == PDRK_PREMIGRATE) e += " PREMIGRATE";
        if (to && *to) {
            e += " TO POOL ";
            e += to;
            if (kind == PDRK_XGROUPPOOL) {
                e += '/';
                const char* m = visitor->groupPoolMember(ri, static_cast<int>(r.klass));
                e += m ? m : "";
            }
        }
        unsigned wantData = bits(r.flags, 31), curData = bits(r.flags, 37);
        unsigned wantMeta = bits(r.flags, 28), curMeta = bits(r.flags, 34);
        // Only a changed setting is passed on, and -1 stands for one that stays. Wanted data 2,
        // current data 1 and equal metadata values give 2, -1, -1.
        if (wantData != curData)
            fmt_replthing(e, " REPLICATE", static_cast<int>(wantData),
                          wantMeta != curMeta ? static_cast<int>(wantMeta) : -1, -1);
        else if (wantMeta != curMeta)
            fmt_replthing(e, " REPLICATE", -1, static_cast<int>(wantMeta), -1);
        // The clause appears only when bits 46 and 47 differ, whichever of them is set.
        if (((r.flags >> 46) & 1) != ((r.flags >> 47) & 1)) {
            e += " COMPRESS(";
            const char* c = visitor->ruleCompress(ri);
            e += c ? c : "";
            e += ')';
        }
        showPart(e, label, show);
        e += '\n';
        fprintf(output, CATMSG(27, 668), path, r.weight, e.c_str());
        break;
    }
    case 4:
        if (kind == PDRK_PURGE) e += " FROM EXTERNAL POOL ";
        showPart(e, label, show);
        e += '\n';
        fprintf(output, CATMSG(27, 667), path, r.weight, e.c_str());
        break;
    case 9:
        showPart(e, label, show);
        e += '\n';
        fprintf(output, CATMSG(27, 669), path, r.weight, to ? to : "", e.c_str());
        break;
    case 14: {
        const char* from = visitor->ruleFromKey(ri);
        if (from && *from) {
            e += " FROM ";
            e += from;
        }
        if (to && *to) {
            e += " TO ";
            e += to;
        }
        showPart(e, label, show);
        e += '\n';
        fprintf(output, CATMSG(27, 671), path, r.weight, e.c_str());
        break;
    }
    default:
        fprintf(output, CATMSG(27, 310), path, r.weight);
        impact(IMPACT_SERIOUS, 1);
        break;
    }
    pw_writes++;
    return 0;
}

PDRWriterTestBunch::PDRWriterTestBunch(const char* rootPath, Inode2DirPathname& resolver, PDRWriter* t)
    : PDRWriterXHelper(rootPath), target(t) {
    aux = &resolver;
}

PDRWriterTestBunch::~PDRWriterTestBunch() {
    // Records still here belong to a bunch whose last record never came; they are freed, not
    // written.
    for (PDR* p : held) delete p;
}

int PDRWriterTestBunch::write(PDRal& r) {
    if (r.moreInBunch) {
        // A copy is needed because the record is a view, whose texts may lie in a reader's buffer
        // that the next read overwrites.
        PDR* p = new PDR;
        p->set(r);
        held.push_back(p);
        return 0;
    }
    // A record that ends a bunch nobody began stands alone and goes through without a copy.
    if (held.empty()) {
        if (debugg) fprintf(sidbug, "~ PDRWriterTestBunch: singleton\n");
        target->write(r);
        return 0;
    }
    PDR* p = new PDR;
    p->set(r);
    held.push_back(p);
    if (debugg) fprintf(sidbug, "~ PDRWriterTestBunch: %u\n", static_cast<unsigned>(held.size()));
    for (PDR* h : held) {
        target->write(static_cast<const PDR&>(*h));
        // Freed as soon as it is written; the clear after the loop keeps the destructor from
        // deleting it again.
        delete h;
    }
    held.clear();
    return 0;
}

PDRarrayFileWriter::PDRarrayFileWriter(int n, PDRFileListWriter** w) : count(n), writers(w) {}

PDRarrayFileWriter::~PDRarrayFileWriter() {
    // The writers must come from new and the array from new[].
    for (int i = 0; i < count; i++) delete writers[i];
    delete[] writers;
}

int PDRarrayFileWriter::cleanup() {
    for (int i = 0; i < count; i++) writers[i]->WorkFile::cleanup();
    return 0;
}

const char* PDRarrayFileWriter::instanceName() const {
    return count > 0 ? writers[0]->get_filename() : "_na_";
}

int PDRarrayFileWriter::close() {
    int worst = 0;
    // A failure does not stop the loop, so the later writers are closed too; results 0, 5 and 2
    // give 5.
    for (int i = 0; i < count; i++) {
        int rc = writers[i]->close();
        if (rc > worst) worst = rc;
    }
    return worst;
}

void PDRarrayFileWriter::set_autorm(bool on) {
    for (int i = 0; i < count; i++) writers[i]->setAutoRemove(on);
}
