// The execution writer.
#include "util/cand/pdrexec.h"

#include <strings.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrules.h"
#include "util/cand/cmdctx.h"
#include "util/run/exec/safepath.h"
#include "util/run/laundry.h"
#include "util/run/retest.h"
#include "util/run/runsettings.h"
#include "util/scan/inode2dir.h"
#include "util/scan/migpolicy.h"

std::atomic<UInt32> filelist_counter{0};

namespace {

// Pools without EXEC already reported by some writer of the process (by
// name: threads that re-evaluate have visitors of their own).
std::mutex noExecLock;
std::set<std::string> noExecReported;

// Bunch lists left open when their writer went: kept alive (never deleted)
// so that the exit clean-up, where they stay registered, removes their files.
std::mutex orphanLock;
std::vector<PDRFileListWriter*>* orphanLists = new std::vector<PDRFileListWriter*>;

UInt32 nextListNumber() {
    UInt32 v = filelist_counter.load();
    while (!filelist_counter.compare_exchange_weak(v, v + 1)) {
    }
    return v + 1;
}

}  // namespace

PDRWriterExecBunchFilelist::PDRWriterExecBunchFilelist(const char* root, Inode2DirPathname& resolver,
                                                       const char* listPrefix, MigPolicyMTDR* v, TACS* reevalCtx,
                                                       bool moveAtOnce)
    : PDRWriterXHelper(root),
      recordsInBunch(0),
      prefix(listPrefix),
      visitor(v),
      ctx(reevalCtx),
      moveNow(moveAtOnce),
      failuresInRow(0) {
    aux = &resolver;
}

PDRWriterExecBunchFilelist::~PDRWriterExecBunchFilelist() {
    // An open bunch list stays for the exit clean-up, which removes it.
    if (bunchList) {
        bunchList->flush();
        std::lock_guard<std::mutex> g(orphanLock);
        orphanLists->push_back(bunchList.release());
    }
    if (ctx) {
        visitor->inodeScan_cleanup(*ctx, 0);
        delete visitor;
        delete ctx;
    }
}

const char* PDRWriterExecBunchFilelist::bunchListName() const {
    return bunchList ? bunchList->get_filename() : nullptr;
}

int PDRWriterExecBunchFilelist::failure(int code) {
    code = chk_fatal(code, false);
    if (++failuresInRow > 3) {
        if (int t = retest_path(rootPath, nullptr)) {
            set_fatal(t);
            chk_fatal(t, false);
        }
        failuresInRow = 0;
    }
    failed++;
    return code;
}

int PDRWriterExecBunchFilelist::write(PDRal& r) {
    pw_writes++;
    Int32 ri = static_cast<Int32>(r.rule ^ visitor->policyHash());
    if (ri < 0 || ri >= visitor->ruleCount()) {
        fcString line, pb, sb;
        if (r.unparsed || r.path) pdr_format_line(line, r, r.spec ? r.spec : escbadsubList, pb, sb);
        // A record may hold 20 KB of path and SHOW text: its start says
        // which one it is, its length what was left out.
        constexpr int kShown = 200;
        int n = line.length();
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\0')) n--;
        if (n > kShown)
            fprintf(siderr, "%s%.*s... (%d bytes)\n", CATMSG(27, 639), kShown, line.c_str(), n);
        else
            fprintf(siderr, "%s%.*s\n", CATMSG(27, 639), n, line.c_str());
        return failure(33);
    }
    int type = visitor->ruleType(ri);
    int kind = visitor->ruleKind(ri);
    if (kind == PDRK_MIGRATE && (r.klass >> 12) == PDRK_PREMIGRATE) kind = PDRK_PREMIGRATE;
    bool internalKind = kind == PDRK_INTRAVORQ || kind == PDRK_XGROUPPOOL || kind == PDRK_XENCRYPTCHANGE;
    if (!internalKind && !(r.flags & PDRF_EXEC_IN_PLACE)) return listPath(r, ri, kind);

    // In place.
    if (int c = r.refuse_if_corrupt()) return failure(c);
    const char* path = get_filepathname(r.d_path_buf());
    int rc = 0;
    if (ctx) {
        if (int e = visitor->reEval(r, path, ctx)) {
            visitor->reEvalSkipMsg(e, r, path);
            failuresInRow = 0;
            skipped++;
            return 0;
        }
    }
    // The action checks that the path still leads to the object the scan saw.
    FileIdentity seen;
    seen.ino = r.inode;
    seen.gen = r.generation;
    switch (type) {
    case 3: {
        const char* to = kind == PDRK_XGROUPPOOL ? visitor->groupPoolMember(ri, static_cast<int>(r.klass))
                                                 : visitor->ruleTo(ri);
        rc = visitor->execMigrate(path, to ? to : "", static_cast<unsigned long>(r.flags), moveNow, ri, &seen);
        break;
    }
    case 4:
        rc = visitor->execDelete(path, static_cast<unsigned long>(r.flags), &seen);
        break;
    case 14:
        rc = visitor->execEncryptChange(path, visitor->ruleFromKey(ri), visitor->ruleTo(ri), &seen);
        break;
    default:
        break;
    }
    if (rc != 0 && rc != 2) return failure(rc);
    failuresInRow = 0;
    if (rc == 0 && !internalKind && moveNow) return listPath(r, ri, kind);
    if (rc == 2)
        skipped++;
    else
        done++;
    return 0;
}

int PDRWriterExecBunchFilelist::listPath(PDRal& r, int ri, int kind) {
    XPool* pool = visitor->xpool(visitor->rulePoolIndex(ri));
    if (!bunchList) {
        std::string name = std::string(prefix ? prefix : "") + "." + std::to_string(nextListNumber());
        // A new file only: an existing name or a symbolic link is an error.
        bunchList.reset(new PDRFileListWriter(rootPath, name.c_str(), escbadsubList, false, true, "wx", true));
        laundry += bunchList.get();
        bunchList->setEncoder(pool ? pool->encoder : nullptr,
                              pool && pool->encoder && strcasecmp(pool->escape.c_str(), "prepare") == 0);
    }
    int result = 0;
    bool listed = true;
    if (ctx) {
        if (int c = r.refuse_if_corrupt()) {
            result = c;
            failed++;
            listed = false;
        } else {
            const char* path = get_filepathname(r.d_path_buf());
            if (int e = visitor->reEval(r, path, ctx)) {
                visitor->reEvalSkipMsg(e, r, path);
                skipped++;
                listed = false;
            }
        }
    }
    if (listed) {
        if (int e = bunchList->fprintFilelist(r, visitor->ruleShowLabel(ri))) {
            failed++;
            result = e;
        } else {
            recordsInBunch++;
        }
    }
    if (r.more_in_bunch()) return result;
    return endOfBunch(result, ri, kind);
}

int PDRWriterExecBunchFilelist::endOfBunch(int result, int ri, int kind) {
    int ix = visitor->rulePoolIndex(ri);
    XPool* pool = visitor->xpool(ix);
    int c = bunchList->close();
    if (c && !result) {
        failed += recordsInBunch;
        result = c;
    }
    const char* exec = pool ? pool->exec.c_str() : "";
    const char* opts = pool ? pool->opts.c_str() : "";
    const char* word = CmdCtx::commandWord(kind, false);
    const char* listName = bunchList->get_filename();
    if (debugg) fprintf(sidbug, "~ PDRWriterExecBunchFilelist: %s %s %s (%u)\n", exec, word, listName, recordsInBunch);
    if (c) {
        // The list is incomplete: it is not handed to a script.
    } else if (*exec) {
        int rc = CmdCtx::invoke(exec, word, opts, listName);
        if (rc == 0) {
            done += recordsInBunch;
        } else {
            failed += recordsInBunch;
            result = rc;
        }
    } else if (ix >= 1 && (ix < visitor->firstGroupId || ix >= visitor->firstListId) && recordsInBunch > 0) {
        // An EXTERNAL POOL or LIST without EXEC: its chosen files are neither acted
        // on nor handed to a script, so they count as skipped.
        skipped += recordsInBunch;
        bool isList = ix >= visitor->firstListId;
        std::string name = pool ? pool->name.c_str() : "";
        bool first;
        {
            std::lock_guard<std::mutex> g(noExecLock);
            first = noExecReported.insert((isList ? "L:" : "P:") + name).second;
        }
        if (first) fprintf(siderr, isList ? CATMSG(27, 706) : CATMSG(27, 704), name.c_str(), recordsInBunch);
    }
    bunchList.reset();
    recordsInBunch = 0;
    return result;
}
