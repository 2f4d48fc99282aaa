// restoreprobe: drives the restore library's functions one at a time from
// the command line, for the tests. Each verb prints what the function gave
// (its result as "rc=N" and the state it changed); bad usage exits 2.
// Handles and paths a function needs come from --dev, --fset, --snap, --ws,
// --phase, --fsetpath and --snappath before the verb's own words.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#include "classes/basic/catalog.h"
#include "classes/basic/tracesetup.h"
#include "tests/tools/probeargs.h"
#include "tests/tools/restoreprobe/compareverbs.h"
#include "tests/tools/restoreprobe/opverbs.h"
#include "tests/tools/restoreprobe/recordverbs.h"
#include "util/restore/restoresnapdiff.h"
#include "util/restore/restorechild.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restorepolicy.h"
#include "util/restore/restoreprep.h"
#include "util/restore/restorews.h"

namespace {

// Reads leading "--name value" pairs into the shared rctx, derives the dependent settings,
// optionally looks up a file system handle, and then runs the single verb that follows. Verbs call
// library functions that read and change rctx and a few global lists, so what is printed
// afterwards is that shared state together with the function's result. The order in main()
// matters: options first, then derived settings, then the handle, then the verb. Most library
// failures are printed as a result and still exit 0, which lets a test tell them apart from bad
// usage.
int usage() {
    fprintf(stderr,
            "usage: restoreprobe [--dev D] [--fset F] [--snap S] [--ws WS] [--phase P]\n"
            "         [--fsetpath P] [--snappath P] [--cmddir DIR] [--verb N] [--maxfiles N]\n"
            "         [--threads N] [--nodes SPEC] VERB ARG...\n"
            "verbs: sdencode TEXT | snapdiff [-F FILE] [-e] [-k ROOT] [-r RC] OLD NEW (records on stdin)\n"
            "       settings ARGV... | log LEVEL FORMAT [ARG...] [--file F] | names TABLE CODE\n"
            "       | column SEP N LINE [--size N] | fatal log|check [CODE] | opcount N [--force]\n"
            "       | close FILE | workspace path ROOT PID [FSETID] | workspace make\n"
            "       | workspace cleanup PATH [--unforced] | workspace end RC [--wanted] [--keep]\n"
            "         [--path2long] [--openinst] [--kept-root DIR] [--log-dir DIR]\n"
            "       | policy EXEC OPTS | runcmd LINE | options | phase N LIST [--single]\n"
            "       | execute --phase-run N --list NAME [--single] | trim LIST PID\n"
            "       | snaplist | fsetinfo | globalsnap | restorefsetinfo | junction PATH\n"
            "       | deleted PATH | quota DIR NAME | sharedir DIR NAME | appendpath PATH NAME\n"
            "       | prepare | nodelist | linkfset NAME | filesetid PATH NAME | signals\n"
            "       | compare DEV -o SNAP [-j FSET] [-n [SNAP2] [-F FILE] [-e]] [-m N] [-v N]\n"
            "       | record write KEY=VALUE... | record read LINE|@FILE\n"
            "       | op NAME PATH [TARGET] --ino N [--offset O --len L --hole H --clone C]\n"
            "         [--keep-numbers] [--no-xattr]\n");
    return 2;
}

void printSettings() {
    printf("form=%d\ndevice=%s\nplainDevice=%s\nfileset=%s\nsnapOld=%s\nsnapNew=%s\n", rctx.form,
           rctx.deviceP, rctx.plainDevice, rctx.filesetP, rctx.snapOldP, rctx.snapNewP);
    printf("pCacheDiff=%d\nsnapDiffFileName=%s\nrestoreInoNum=%d\nmaxFiles=%d\nunitSize=%d\n",
           rctx.pCacheDiff, rctx.snapDiffFileName, rctx.restoreInoNum, rctx.maxFiles,
           rctx.unitSize);
    printf("threads=%d\nnodeSpec=%s\nVerb=%d\nkeep=%d\nnoXAttr=%d\nencryptEA=%d\npcache=%d\n",
           rctx.threads, rctx.nodeSpec, rctx.Verb, rctx.keepTemp, rctx.noXAttr, rctx.encryptEA,
           rctx.pcacheMode);
    printf("snapdiffEncode=%d\nfdevice=%s\nshareDir=%s\nphase=%d\nparentPid=%d\nfileList=%s\n",
           rctx.snapdiffEncode, rctx.fdeviceP, rctx.shareDir, rctx.phase, rctx.parentPid,
           rctx.workFileList);
    printf("exeRestore=%s\nexePolicy=%s\npcacheOpt=%s\n", rctx.exeRestore, rctx.exePolicy,
           rctx.pcacheOpt);
}

// Prints what buildOptionTexts left in rctx. "settings" calls this only after a successful build,
// whereas "options" calls it either way and prints the result after the texts.
void printOptionTexts() {
    printf("pcOpt=%s\nsortPcOpt=%s\ncommExeOpt=%s\nsortCommExeOpt=%s\nrestoreLogFile=%s\n",
           rctx.pcOpt, rctx.sortPcOpt, rctx.commExeOpt, rctx.sortCommExeOpt, rctx.restoreLogFile);
}

// Walks the global list without changing or freeing it, so a verb can print it before and after a
// step. The caller releases it with freeFsetList.
void printFsetList() {
    printf("fsets=%d\n", totalFsetCount);
    for (fsetListEntry* e = fsetListP; e; e = e->next)
        printf("fset name=%s id=%d parent=%d state=%s link=%s snaplink=%s mode=%s junction=%s "
               "snapjunction=%s created=%s ino=%lld independent=%d space=%d\n",
               e->name, e->filesetId, e->parentId, fsetStateToString(e->state),
               fsetLinkStateToString(e->linkState), fsetLinkStateToString(e->snapLinkState),
               e->permMode, e->junction, e->snapJunction, e->createTime,
               static_cast<long long>(e->rootIno), e->independent, e->inodeSpace);
    printf("restoreFsetInfo=%d activePermMode=%s\n", rctx.restoreFsetInfo, rctx.activePermMode);
}

// The tables that take a uint8_t see only the low byte of the code, so 260 is looked up as 4; the
// others get the whole int.
int nameTable(const char* table, int code) {
    const char* text = nullptr;
    if (!strcmp(table, "logLevel")) text = logLevel2Str(code);
    else if (!strcmp(table, "dirType")) text = dirType2String(static_cast<uint8_t>(code));
    else if (!strcmp(table, "diffType")) text = diffType2String(static_cast<uint8_t>(code));
    else if (!strcmp(table, "dType")) text = dType2String(static_cast<uint8_t>(code));
    else if (!strcmp(table, "opCode")) text = opCode2String(code);
    else if (!strcmp(table, "convertOpCode")) text = convertOpCode(code);
    else if (!strcmp(table, "fsetState")) text = fsetStateToString(code);
    else if (!strcmp(table, "fsetLinkState")) text = fsetLinkStateToString(code);
    else return usage();
    printf("%s\n", text);
    return 0;
}

// "--file" may stand anywhere among the words, and the rest keep their order as level, format and
// texts. A "--file" in last place has no value and is taken as an ordinary text.
int logVerb(std::vector<char*>& a) {
    const char* file = nullptr;
    std::vector<const char*> args;
    for (size_t i = 0; i < a.size(); i++) {
        if (!strcmp(a[i], "--file") && i + 1 < a.size()) file = a[++i];
        else args.push_back(a[i]);
    }
    int level;
    if (args.size() < 2 || !probeargs::parseInt32(args[0], &level)) return usage();
    // Without --file, logPrintf gets a null stream. The file is opened for appending, so
    // successive calls add to the same log.
    FILE* f = file ? fopen(file, "a") : nullptr;
    if (file && !f) return 1;
    int n;
    // Up to three text arguments to the format.
    const char* s1 = args.size() > 2 ? args[2] : "";
    const char* s2 = args.size() > 3 ? args[3] : "";
    const char* s3 = args.size() > 4 ? args[4] : "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The three arguments are all strings, so the format may use at most three conversions and
    // each must be a string one. Unused arguments are empty strings.
    n = logPrintf(f, level, args[1], s1, s2, s3);
#pragma GCC diagnostic pop
    if (f) fclose(f);
    printf("rc=%d\n", n);
    return 0;
}

// The first word picks the step. Results are printed and the exit status is 0, except for bad
// usage and a cleanup path that cannot be examined.
int workspaceVerb(std::vector<char*>& a) {
    if (a.empty()) return usage();
    std::string what = a[0];
    if (what == "path") {
        int pid = 0, id = 0;
        if (a.size() < 3 || !probeargs::parseInt32(a[2], &pid)) return usage();
        // withId is true only when a fourth word is present and numeric; a word that is no number
        // is treated like a missing one instead of being refused.
        bool withId = a.size() > 3 && probeargs::parseInt32(a[3], &id);
        int rc = makeWorkspacePath(a[1], pid, withId, id);
        printf("rc=%d\nshareDir=%s\n", rc, rctx.shareDir);
        return 0;
    }
    if (what == "make") {
        printf("rc=%d\n", createWorkspace());
        return 0;
    }
    if (what == "cleanup") {
        if (a.size() < 2) return usage();
        bool forced = !(a.size() > 2 && !strcmp(a[2], "--unforced"));
        struct stat st;
        // lstat describes a symbolic link itself, so the inode and type handed to cleanupTempFiles
        // belong to the link and not to its target.
        if (lstat(a[1], &st) != 0) return 1;
        char path[kRestorePathMax];
        snprintf(path, sizeof path, "%s", a[1]);
        int type = S_ISDIR(st.st_mode) ? 4 : S_ISREG(st.st_mode) ? 8 : S_ISLNK(st.st_mode) ? 10 : 0;
        printf("rc=%d\n", cleanupTempFiles(path, st.st_ino, type, forced));
        return 0;
    }
    if (what == "end") {
        int result;
        if (a.size() < 2 || !probeargs::parseInt32(a[1], &result)) return usage();
        bool wanted = false, made = true;
        // Several of these words set rctx or the kept-directory globals rather than a local, so
        // all of them are read before the workspace is recorded and finished. "--not-made" skips
        // the recording step.
        for (size_t i = 2; i < a.size(); i++) {
            if (!strcmp(a[i], "--wanted")) wanted = true;
            else if (!strcmp(a[i], "--not-made")) made = false;
            else if (!strcmp(a[i], "--keep")) rctx.keepTemp = true;
            else if (!strcmp(a[i], "--path2long")) rctx.path2long = true;
            else if (!strcmp(a[i], "--openinst")) rctx.openInst = true;
            else if (!strcmp(a[i], "--kept-root") && i + 1 < a.size()) keptWorkspaceRoot = a[++i];
            else if (!strcmp(a[i], "--log-dir") && i + 1 < a.size()) keptLogDir = a[++i];
            else return usage();
        }
        // A run ends a workspace it made: the one found at --ws stands for it.
        if (made) recordWorkspace();
        int second = finishWorkspace(result, wanted);
        fflush(stdout);
        printf("second=%d\n", second);
        return 0;
    }
    return usage();
}

// Serves two verbs: "phase" builds the command texts and prints them, while "execute" also hands
// them to executePolicy. The phase number stays 0 without --phase-run, but --list is required. The
// printed rc is that of the last step that ran.
int phaseVerb(std::vector<char*>& a, bool run) {
    int phase = 0;
    const char* list = nullptr;
    bool single = false;
    for (size_t i = 0; i < a.size(); i++) {
        if (!strcmp(a[i], "--single")) single = true;
        else if (!strcmp(a[i], "--phase-run") && i + 1 < a.size()) {
            if (!probeargs::parseInt32(a[++i], &phase)) return usage();
        } else if (!strcmp(a[i], "--list") && i + 1 < a.size()) list = a[++i];
        else return usage();
    }
    if (!list) return usage();
    // If the common option texts cannot be built, only that result is printed and no phase text is
    // attempted.
    if (int rc = buildOptionTexts()) {
        printf("rc=%d\n", rc);
        return 0;
    }
    char exeOpt[2048], pcCmd[16384], opFile[kRestorePathMax];
    int rc = buildPhaseTexts(phase, list, single, exeOpt, sizeof exeOpt, pcCmd, sizeof pcCmd, opFile,
                             sizeof opFile);
    // Runs only texts that were built successfully; a build failure stays in rc and is printed
    // below.
    if (rc == 0 && run) rc = executePolicy(pcCmd, exeOpt, opFile);
    fflush(stdout);
    printf("exeOpt=%s\npcCmd=%s\nopFilePath=%s\nrc=%d\n", exeOpt, pcCmd, opFile, rc);
    return 0;
}

}  // namespace

// snapdiff [-F FILE] [-e] [-k KEPTROOT] [-r RESULT] OLD NEW: opens the report, writes the header,
// then one line per stdin record "IAGG<tab>OP<tab>INO<tab>OFFSET<tab>LEN<tab>HOLE<tab>CLONE<tab>PATH
// [<tab>TARGET]" and rewrites the count line with RESULT (else the first failing record's result).
// Prints "open RC", one "record RC" per record and "finish RC".
int snapDiffVerb(std::vector<char*>& a) {
    size_t k = 0;
    int result = 0;
    bool haveResult = false;
    // Leaves k at the index of OLD. An option with a value advances k once itself and once through
    // the loop. For "-F r -e old new" k goes from 0 to 2, then 3, where "old" ends the loop.
    for (; k + 1 < a.size() && a[k][0] == '-'; ++k) {
        std::string o = a[k];
        if (o == "-e") { rctx.snapdiffEncode = true; continue; }
        if (k + 1 >= a.size()) return usage();
        if (o == "-F") snprintf(rctx.snapDiffFileName, sizeof rctx.snapDiffFileName, "%s", a[++k]);
        else if (o == "-k") keptWorkspaceRoot = a[++k];
        else if (o == "-r") { if (!probeargs::parseInt32(a[++k], &result)) return usage(); haveResult = true; }
        else return usage();
    }
    // Exactly OLD and NEW must remain: in the example above, 5 words less 3 leaves 2.
    if (a.size() - k != 2) return usage();
    snprintf(rctx.snapOldP, sizeof rctx.snapOldP, "%s", a[k]);
    snprintf(rctx.snapNewP, sizeof rctx.snapNewP, "%s", a[k + 1]);
    int rc = openSnapDiffFile(time(nullptr));
    printf("open %d\n", rc);
    // The failure has already been reported on the "open" line, so the verb stops with exit status
    // 0.
    if (rc != 0) return 0;
    printSnapDiffHeader(a[k], a[k + 1]);
    char line[8192];
    int first = 0;
    while (fgets(line, sizeof line, stdin)) {
        // Cuts at the newline, or at the end of the text when the last line has none.
        line[strcspn(line, "\n")] = '\0';
        std::vector<std::string> f;
        // Splits at each tab and keeps empty fields, so two tabs in a row do not shift the later
        // columns. Text after the last tab becomes the final field.
        for (char* p = line;;) {
            char* t = strchr(p, '\t');
            f.emplace_back(p, t ? static_cast<size_t>(t - p) : strlen(p));
            if (!t) break;
            p = t + 1;
        }
        // The first eight columns are required; TARGET is the optional ninth and is passed as null
        // when absent.
        if (f.size() < 8) return usage();
        // The parameters are not in column order: inode (column 2, counting from 0) and path (7)
        // go before the operation (1). Numbers are read as decimal, and text with no leading
        // digits counts as 0.
        int r = writeSnapDiffRecord(snapDiffFileP, atoi(f[0].c_str()), strtoull(f[2].c_str(), nullptr, 10),
                                    f[7].c_str(), atoi(f[1].c_str()), strtoll(f[3].c_str(), nullptr, 10),
                                    strtoll(f[4].c_str(), nullptr, 10), atoi(f[5].c_str()),
                                    atoi(f[6].c_str()), f.size() > 8 ? f[8].c_str() : nullptr);
        printf("record %d\n", r);
        // Keeps the first failure; later records are still written and reported.
        if (r != 0 && first == 0) first = r;
    }
    // A flag decides instead of the value, so "-r 0" finishes with 0 even after a failed record.
    printf("finish %d\n", finishSnapDiffFile(haveResult ? result : first));
    return 0;
}

// Message and trace set-up come before any option is read. An exit status other than 0 comes from
// bad usage, from a verb that passes its own status through, or from a file or path that a verb
// could not open or examine.
int main(int argc, char** argv) {
    InitPelvoNLS();
    setupTraceMode();
    setupKernelTrace(kRestoreTraceClass);
    int i = 1;
    // Options are taken in pairs, and one needs a word after it to be read here. A lone "--dev" at
    // the end is therefore left over, becomes the verb and is refused as unknown.
    for (; i + 1 < argc && !strncmp(argv[i], "--", 2); i += 2) {
        const char* o = argv[i] + 2;
        const char* v = argv[i + 1];
        if (!strcmp(o, "dev")) snprintf(rctx.deviceP, sizeof rctx.deviceP, "%s", v);
        else if (!strcmp(o, "fset")) snprintf(rctx.filesetP, sizeof rctx.filesetP, "%s", v);
        else if (!strcmp(o, "snap")) snprintf(rctx.snapOldP, sizeof rctx.snapOldP, "%s", v);
        else if (!strcmp(o, "ws")) snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", v);
        else if (!strcmp(o, "fsetpath")) snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", v);
        else if (!strcmp(o, "snappath")) snprintf(rctx.snapPath, sizeof rctx.snapPath, "%s", v);
        else if (!strcmp(o, "nodes")) snprintf(rctx.nodeSpec, sizeof rctx.nodeSpec, "%s", v);
        else if (!strcmp(o, "cmddir")) restoreCmdDir = v;
        else if (!strcmp(o, "phase")) { if (!probeargs::parseInt32(v, &rctx.phase)) return usage(); }
        else if (!strcmp(o, "verb")) { if (!probeargs::parseInt32(v, &rctx.Verb)) return usage(); }
        else if (!strcmp(o, "maxfiles")) { if (!probeargs::parseInt32(v, &rctx.maxFiles)) return usage(); }
        else if (!strcmp(o, "threads")) { if (!probeargs::parseInt32(v, &rctx.threads)) return usage(); }
        else return usage();
    }
    if (i >= argc) return usage();
    std::string verb = argv[i++];
    std::vector<char*> a(argv + i, argv + argc);
    // Has to follow the loop above, because the option values reach it only through rctx.
    deriveRestoreSettings();
    // Only a device name leads to a handle lookup. With --fsetpath alone the handle is set to
    // null, and with neither it is left as it was. The result is not checked here, so the verb
    // runs with whatever the lookup gave.
    if (rctx.fsetPath[0] || rctx.deviceP[0]) {
        rctx.activeFsP = rctx.deviceP[0] ? vorq_get_fssnaphandle_by_name(rctx.deviceP, nullptr) : nullptr;
    }
    if (verb == "settings") {
        // The parser is given an argument list shaped like main's, so a program name is put before
        // the verb's words.
        std::vector<char*> av{const_cast<char*>("wqrestorefileset")};
        av.insert(av.end(), a.begin(), a.end());
        // Drops what the probe's own leading options stored, so that the settings printed below
        // come from ARGV.
        resetRestoreCtx();
        int rc = parseRestoreArgs(static_cast<int>(av.size()), av.data());
        // Here the parser's result is the exit status itself and no settings are printed.
        if (rc != 0) return rc;
        printSettings();
        if (rctx.form != FormTest && buildOptionTexts() == 0) printOptionTexts();
        return 0;
    }
    if (verb == "sdencode") {
        if (a.size() != 1) return usage();
        // Percent encoding can turn one byte into three, so this is the longest possible result
        // plus its terminator: a 4-byte text gets 13 bytes.
        size_t size = strlen(a[0]) * 3 + 1;
        std::vector<char> out(size);
        int rc = snapDiffPercentEncode(out.data(), a[0], size);
        // After a failure the buffer is not read and an empty text is printed.
        std::string text = rc == 0 ? std::string(out.data()) : std::string();
        printf("%d %s\n", rc, text.c_str());
        return 0;
    }
    if (verb == "snapdiff") return snapDiffVerb(a);
    if (verb == "log") return logVerb(a);
    if (verb == "record") return recordVerb(a);
    if (verb == "compare") return compareVerb(a);
    if (verb == "op") return opVerb(a);
    if (verb == "names") {
        int code;
        if (a.size() != 2 || !probeargs::parseInt32(a[1], &code)) return usage();
        return nameTable(a[0], code);
    }
    if (verb == "column") {
        int n = 0, size = 4096;
        // SEP must be exactly one character, since just its first is passed on.
        if (a.size() < 3 || strlen(a[0]) != 1 || !probeargs::parseInt32(a[1], &n)) return usage();
        // --size is looked at only when there are exactly five words; otherwise the default of
        // 4096 stays.
        if (a.size() == 5 && !strcmp(a[3], "--size") && !probeargs::parseInt32(a[4], &size)) return usage();
        std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1), '\0');
        strcpy(out.data(), "-");
        if (size <= 1) out[0] = '\0';
        int rc = getColumnFromString(a[2], a[0][0], n, out.data(), static_cast<size_t>(size));
        printf("rc=%d out=%s\n", rc, out.data());
        return 0;
    }
    if (verb == "fatal") {
        if (a.empty()) return usage();
        if (!strcmp(a[0], "log")) {
            int code = 0;
            if (a.size() != 2 || !probeargs::parseInt32(a[1], &code)) return usage();
            printf("rc=%d\n", logFatalError(code));
        } else if (!strcmp(a[0], "check")) {
            printf("rc=%d\n", checkFatalError());
        } else {
            return usage();
        }
        return 0;
    }
    if (verb == "opcount") {
        int n;
        if (a.empty() || !probeargs::parseInt32(a[0], &n)) return usage();
        bool force = a.size() > 1 && !strcmp(a[1], "--force");
        // The forced call is made in addition to these, so "3 --force" makes four calls. A
        // negative N makes none here.
        for (int k = 0; k < n; k++) incOpCount(false);
        if (force) incOpCount(true);
        printf("opCount=%llu\n", static_cast<unsigned long long>(rctx.opCount.load()));
        return 0;
    }
    if (verb == "close") {
        if (a.size() != 1) return usage();
        FILE* f = fopen(a[0], "w");
        if (!f) return 1;
        // So short a text normally stays in the stream's buffer, so a write error, as on a full
        // device, shows when the file is closed rather than here.
        fputs("x\n", f);
        int rc = 0;
        closeWrittenFile(f, a[0], rc);
        printf("rc=%d\n", rc);
        return 0;
    }
    if (verb == "workspace") return workspaceVerb(a);
    if (verb == "policy") {
        if (a.size() != 2) return usage();
        printf("rc=%d\n", writePolicy(a[0], a[1]));
        return 0;
    }
    if (verb == "runcmd") {
        if (a.size() != 1) return usage();
        printf("rc=%d\n", runCmd(a[0]));
        return 0;
    }
    if (verb == "options") {
        int rc = buildOptionTexts();
        printOptionTexts();
        printf("rc=%d\n", rc);
        return 0;
    }
    if (verb == "phase") return phaseVerb(a, false);
    if (verb == "execute") return phaseVerb(a, true);
    if (verb == "trim") {
        int pid;
        if (a.size() != 2 || !probeargs::parseInt32(a[1], &pid)) return usage();
        printf("rc=%d\n", updateOpList(a[0], pid));
        return 0;
    }
    if (verb == "snaplist") {
        int rc = listAllSnap(rctx.deviceP, rctx.filesetP);
        printf("rc=%d\nsnaps=%d\n", rc, totalSnapCount);
        // The entries have to be printed before freeSnapList releases them.
        for (snapListEntry* e = snapListP; e; e = e->next)
            printf("snap name=%s id=%d fset=%s\n", e->name, e->snapId, e->fsetName);
        freeSnapList();
        return 0;
    }
    // Three verbs share the final print and release. "fsetinfo" prints its outcome once; the other
    // two print it here and again at the end, which for "restorefsetinfo" shows the list before
    // and after the restore step.
    if (verb == "fsetinfo" || verb == "globalsnap" || verb == "restorefsetinfo") {
        int rc = 0;
        if (verb == "fsetinfo") {
            rc = updateFilesetInfo(rctx.deviceP, rctx.filesetP, rctx.snapOldP);
        } else {
            // With --fset given the lookup is for that fileset; without it, the device and
            // snapshot alone are passed.
            rc = rctx.filesetP[0] ? updateFilesetInfo(rctx.deviceP, rctx.filesetP, rctx.snapOldP)
                                  : checkFilesetInGlobalSnap(rctx.deviceP, rctx.snapOldP);
            printf("rc=%d\n", rc);
            printFsetList();
            if (verb == "restorefsetinfo" && rc == 0)
                rc = restoreFilesetInfo(rctx.deviceP, rctx.filesetP);
        }
        printf("rc=%d\n", rc);
        printFsetList();
        freeFsetList();
        return 0;
    }
    if (verb == "junction") {
        if (a.size() != 1) return usage();
        char path[kRestorePathMax];
        snprintf(path, sizeof path, "%s", a[0]);
        printf("%s\n", getJunction(path));
        return 0;
    }
    if (verb == "deleted") {
        if (a.size() != 1) return usage();
        // The snapshot check comes before the question about one path, and isDeletedFileset is
        // asked whatever the check returned.
        int rc = checkFilesetInGlobalSnap(rctx.deviceP, rctx.snapOldP);
        printf("rc=%d deleted=%d\n", rc, isDeletedFileset(a[0]));
        freeFsetList();
        return 0;
    }
    if (verb == "quota" || verb == "sharedir") {
        if (a.size() != 2) return usage();
        printf("%d\n", verb == "quota" ? checkQuotaFile(a[0], a[1]) : checkShareDir(a[0], a[1]));
        return 0;
    }
    if (verb == "appendpath") {
        if (a.size() != 2) return usage();
        char path[kRestorePathMax];
        // The path is extended in place, so it needs a full-size buffer; the command-line word has
        // no room after its end.
        snprintf(path, sizeof path, "%s", a[0]);
        int rc = appendPath(path, a[1]);
        // Prints the length instead of the path, which keeps the answer short when the path is
        // close to the limit.
        printf("rc=%d len=%zu path2long=%d\n", rc, strlen(path), rctx.path2long.load());
        return 0;
    }
    if (verb == "prepare") {
        // An unset fileset is passed as null, not as an empty name.
        printf("rc=%d\n", prepareRestore(rctx.deviceP, rctx.filesetP[0] ? rctx.filesetP : nullptr));
        return 0;
    }
    if (verb == "nodelist") {
        int rc = updateNodeList();
        printf("rc=%d\nnodeSpec=%s\n", rc, rctx.nodeSpec);
        return 0;
    }
    if (verb == "signals") {
        // The program's signal handling, then a wait for a signal.
        installRestoreSignals();
        // Printed after the handlers are installed, so a test that waits for this line can send
        // its signal without meeting the default action.
        printf("ready\n");
        // Output to a pipe is buffered and the loop below does not end, so without the flush the
        // waiting test would not see the line.
        fflush(stdout);
        // pause() returns after a handled signal, so the loop goes back to waiting until a handler
        // or a signal ends the process.
        for (;;) pause();
    }
    if (verb == "filesetid") {
        if (a.size() != 2) return usage();
        // Stays -1 in the output if the call stores no id.
        int id = -1;
        errno = 0;
        int rc = vorq_getfilesetid(a[0], a[1], &id);
        printf("rc=%d errno=%d id=%d\n", rc, rc ? errno : 0, id);
        return 0;
    }
    if (verb == "linkfset") {
        if (a.size() != 1) return usage();
        int rc = checkFilesetInGlobalSnap(rctx.deviceP, rctx.snapOldP);
        // The loop is skipped when the check failed, and it stops at the first link that fails. A
        // name found in no entry links nothing and leaves rc at 0.
        for (fsetListEntry* e = fsetListP; e && rc == 0; e = e->next)
            if (!strcmp(e->name, a[0])) rc = linkFset(e);
        printf("rc=%d\n", rc);
        printFsetList();
        freeFsetList();
        return 0;
    }
    return usage();
}
