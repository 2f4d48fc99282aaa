// Settings from the environment, in the order the run reads them, and the
// run's file names. The secret stays in memory only: no stream or file ever
// receives it.
#include "util/run/runenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/hashing.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/run/runopts.h"
#include "util/run/runrandom.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/statcounter.h"

namespace {

// Defaults that readRunNames falls back on when the environment names no command: runAsRoot
// chooses between the first two, rxmLocal between the last two.
const char kRootDshCmd[] = "/usr/qrv/zelt/bin/wqstarthelper -w";
const char kUserDshCmd[] = "/usr/bin/pdsh -w";
const char kMigrateCmd[] = "/usr/qrv/zelt/bin/qzhelp-apolicy";
const char kLocalMigrateCmd[] = "\"/usr/qrv/zelt/bin/qzrxmlocal qzhelp-apolicy\"";

// The option's text when given, else the variable's, else the default.
void pick(fcString& out, const fcString& option, const char* variable, const char* fallback) {
    // A variable set to the empty string counts as unset here, so it falls through to the default.
    const char* env = variable ? envValue(variable) : nullptr;
    if (!option.isEmpty())
        out = option;
    else if (env)
        out = env;
    else
        out = fallback;
}

// Returns the result of refuseCommandLine, so a caller can report a bad variable and leave in one
// return statement.
int refuseVariable(const char* name, const char* value) {
    fprintf(siderr, CATMSG(27, 732), value, name);
    return refuseCommandLine();
}

// Accepts the text only if all of it is one number: "15" passes, "15s" and "" do not. Null is
// refused too, so an unset variable can be passed straight in. On failure *out keeps its value,
// which lets callers preset a default.
bool parseDecimal(const char* text, long long* out) {
    if (!text || !*text) return false;
    // strtoll reports an out-of-range value through errno and does not clear it on success, so an
    // old error would look like a bad number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno || *end) return false;
    *out = v;
    return true;
}

// Step 1 and 2: the debug bits and the monitor period.
int readDebugAndPeriod() {
    // The option's text wins over the variable, but a refusal names the variable in both cases.
    const char* bitsText = debugStr.isEmpty() ? envValue("QZ_POLICY_DEBUG_BITS") : debugStr.c_str();
    if (!bitsText) bitsText = "0";
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x and octal forms: "0x11" and "17" are the same bits.
    unsigned long bits = strtoul(bitsText, &end, 0);
    // strtoul accepts "-1" and wraps it to a huge value, hence the test for the sign. The upper
    // limit keeps the later cast to UInt32 from dropping bits.
    if (errno || *end || *bitsText == '-' || bits > 0xffffffffUL)
        return refuseVariable("QZ_POLICY_DEBUG_BITS", bitsText);
    // A period given on the command line wins, and the variable is then not even checked.
    if (!periSecsGiven) {
        const char* period = envValue("QZ_POLICY_DEBUG_SECONDS");
        long long secs = 15;
        if (period && !parseDecimal(period, &secs))
            return refuseVariable("QZ_POLICY_DEBUG_SECONDS", period);
        if (secs < 0) return refuseCommandLine();
        // Clamped to what Int32 holds: 3000000000 becomes 2147483647.
        periSecs = secs > 0x7fffffff ? 0x7fffffff : Int32(secs);
    }
    // Set only after both values have passed, and before readLocalDir, which looks at sepDebug.
    set_debug_flags(UInt32(bits));
    return 0;
}

// Step 6: the shared directory and the run directory in it.
void readSharedDir() {
    pick(sharedTmpDir, optSharedTmp, "QZ_SHR_DIR", "");
    // Cleared before the early return, so without a shared directory both names are empty.
    runDirName = runDirPath = "";
    if (sharedTmpDir.isEmpty()) return;
    // A given ssdName is used as it stands; otherwise the process number and unique text keep runs
    // sharing the directory apart.
    if (!ssdName.isEmpty()) {
        runDirName = ssdName;
    } else {
        runDirName = "";
        fabricate_filename(runDirName, "qzPolicy.", runPid, uniqueText.c_str());
    }
    runDirPath = sharedTmpDir;
    runDirPath += '/';
    runDirPath += runDirName;
}

// The separate debug file: created new, never through a link, mode 0600.
void openSeparateDebugFile() {
    // An absolute stem stands on its own; any other stem is put after the local directory.
    debugFileName = debugStem[0] == '/' ? "" : localTmpDir.c_str();
    fabricate_filename(debugFileName, debugStem.c_str(), runPid, uniqueText.c_str());
    int fd = open(debugFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // errno is saved first because close may change it. After a failure sidbug keeps its
        // former stream and the run goes on.
        int e = errno;
        if (fd >= 0) close(fd);
        fprintf(siderr, CATMSG(27, 312), debugFileName.c_str(), strerror(e));
        return;
    }
    // Static because stdio goes on using the buffer after this function returns. setvbuf has to
    // come before the first output on the stream.
    static char buffer[8192];
    setvbuf(f, buffer, _IOLBF, sizeof buffer);
    sidbug = f;
}

// Step 7: local directory, host-name command, debug stem and file.
void readLocalDir() {
    // The shared directory is the fallback ahead of /tmp, so readSharedDir must have run before
    // this.
    pick(localTmpDir, optLocalTmp, "QZ_TMP_DIR", sharedTmpDir.isEmpty() ? "/tmp" : sharedTmpDir.c_str());
    // Points into localTmpDir, so a later change to that string would leave this pointer stale.
    useTmpDir = localTmpDir.c_str();
    pick(hostnameCmd, fcString(), "QZ_HOSTNAME_CMD", "/bin/hostname");
    pick(debugStem, fcString(), "QZ_POLICY_DEBUG_FILE", "qzPolicy.debug.");
    debugFileName = "";
    if (sepDebug) openSeparateDebugFile();
}

// This host's name: the first line the host-name command prints.
void readHostName() {
    fcString out;
    pcRulesExp::popen_app2str(hostnameCmd.c_str(), nullptr, out, nullptr, siderr, nullptr, nullptr);
    const char* text = out.c_str();
    const char* nl = strchr(text, '\n');
    // Output without a newline is taken whole.
    hostName.set(text, nl ? int(nl - text) : out.length());
    if (!masterHostGiven) masterHost = hostName;
}

// Replaces what out held; sharedSubDir must already be set.
void appendSharedName(fcString& out, const char* leaf) {
    out = sharedSubDir;
    out += '/';
    out += leaf;
}

// Step 11: the shared sub-directory's names, the spill and diagnostic files.
void makeWorkNames() {
    // Without a shared directory the prefixes stay empty and their use pointers are null; only the
    // ptn-merr file then gets a local name instead.
    bool shared = !sharedTmpDir.isEmpty();
    sharedSubDir = markerFile = "";
    pilPrefix = pilmerrPrefix = pwlPrefix = pwlmerrPrefix = prqPrefix = ptmPrefix = "";
    if (shared) {
        sharedSubDir = runDirPath;
        sharedSubDir += "/qz_tmp";
        appendSharedName(markerFile, runDirName.c_str());
        appendSharedName(pilPrefix, "PIL.");
        appendSharedName(pilmerrPrefix, "pil-merr.");
        appendSharedName(pwlPrefix, "PWL.");
        appendSharedName(pwlmerrPrefix, "pwl-merr.");
        appendSharedName(prqPrefix, "PRQ.");
        appendSharedName(ptmPrefix, "PTM.");
        appendSharedName(ptnmerrName, "ptn-merr.");
    } else {
        localRunName(ptnmerrName, "qzPolicy.ptn-merr.");
    }
    // These pointers borrow the strings' text, so they are set after the strings have their final
    // values.
    usePILname = shared ? pilPrefix.c_str() : nullptr;
    usePRQname = shared ? prqPrefix.c_str() : nullptr;
    usePWLmerr = shared ? pwlmerrPrefix.c_str() : nullptr;
    usePtnmerr = ptnmerrName.c_str();
    localRunName(useQSpillName, "qzPolicy.qspill.");
    localRunName(diagFileName, "qzPolicy.diag.");
}

// Step 10: the secret and the bucket hash key.
int makeSecret() {
    runSecret = "";
    if (secretStdin) runSecret.appendFromFile("-");
    // Standard input that yields nothing falls back to a random secret, so the run does not go on
    // with an empty one.
    if (runSecret.isEmpty()) {
        int rc = authMakeRandomSecret(runSecret);
        if (rc != 0) {
            set_fatal(rc);
            return rc;
        }
    }
    // A given seed makes the bucket hash key the same from run to run; otherwise the key follows
    // the secret. The digest takes 32 bytes of sharedRand.
    const fcString& key = hashSeed.isEmpty() ? runSecret : hashSeed;
    sha256(key.c_str(), key.length(), reinterpret_cast<char*>(sharedRand));
    return 0;
}

// Step 12: commands, sort options and the record framing.
int readCommands() {
    pick(rmCmd, fcString(), "QZ_RM_CMD", "/bin/rm");
    pick(mvCmd, fcString(), "QZ_MV_CMD", "/bin/mv");
    pick(rmdirCmd, fcString(), "QZ_RMDIR_CMD", "/bin/rmdir");
    pick(shellCmd, fcString(), "QZ_SHELL_CMD", "/bin/bash");
    pick(sort_cmd, sortCmdOpt, "QZ_SORT_CMD", defaultSortCommand());
    fcString opts;
    pick(opts, sortOptsOpt, "QZ_SORT_OPTS", "-S8%");
    // Only text that did not come from the command-line option is checked here.
    if (sortOptsOpt.isEmpty() && !sortOptsAllowed(opts.c_str())) {
        fprintf(siderr, CATMSG(27, 731), opts.c_str(), "QZ_SORT_OPTS");
        set_warn(22);
        impact(IMPACT_SERIOUS, 1);
        return 22;
    }
    // Text without a leading dash is taken as a buffer size: "8%" becomes "-S 8%", while "-S8%" is
    // kept as it is.
    sort_wghtd_opts = opts[0] == '-' ? "" : "-S ";
    sort_wghtd_opts += opts;
    // Sorted lists are read back a newline-ended line at a time.
    const char* sortEor = getenv("QZ_SORT_EOR");
    // Read with plain getenv, so a variable that is set but empty is refused here rather than
    // treated as unset.
    if (sortEor && sortEor[0] != '\n') {
        fprintf(siderr, CATMSG(27, 733), sortEor);
        set_warn(22);
        impact(IMPACT_SERIOUS, 1);
        return 22;
    }
    build_escape_specs_from_env();
    return 0;
}

}  // namespace

// The returned text belongs to the environment and must not be freed or changed.
const char* envValue(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

// Zero leaves the flags as they were, so switches set elsewhere survive. Any other value rewrites
// all of them: 0x11 turns on debugg and sepDebug and turns the rest off.
void set_debug_flags(UInt32 bits) {
    debugNum = bits;
    if (bits == 0) return;
    debugg = bits & 0x01;
    timeStamps = bits & 0x02;
    statThreads = bits & 0x04;
    periThreads = bits & 0x08;
    sepDebug = bits & 0x10;
    keepWorkFiles = bits & 0x20;
    debugv = bits & 0x40;
    debugx = bits & 0x80;
    debugz = bits & 0x100;
}

// Letters are case-sensitive, their order does not matter and unknown ones are ignored. Q is the
// one that switches something off.
void applyTestLetters(const char* letters) {
    for (const char* p = letters ? letters : ""; *p; p++) {
        switch (*p) {
        case 'C': clientInProcess = true; break;
        case 'F': skipFcntl = true; break;
        case 'K': chunkXXIPB = true; break;
        case 'L': lsLong = true; break;
        case 'M': memcleaning = true; break;
        case 'O': dbOnePass = true; break;
        case 'Q': qRecovery = false; break;
        case 'R': reuseInodeList = true; break;
        case 'S': lsShort = true; break;
        case 'X': multiExecTest = true; break;
        case 'e': eInject = 1; break;
        case 'h': phasePause = true; break;
        case 'i': iPause = 1; break;
        case 'p': profiling = true; break;
        case 'r': skipPdrSort = true; break;
        case 's': servOnly = true; break;
        case 'x': expcode = true; break;
        default: break;
        }
    }
}

// Letters apply from left to right, so the last of a pair wins: "iI" ends with bit 0x01 clear.
// Null or empty text changes no flag but still runs the terminal check at the end.
void applyMsgTune(const char* letters) {
    struct FlagLetter {
        char on, off;
        UInt32 bit;
    };
    static const FlagLetter kFlags[] = {{'i', 'I', 0x01}, {'a', 'A', 0x02}, {'x', 'X', 0x08},
                                        {'r', 'R', 0x10}, {'n', 'N', 0x20}, {'e', 'E', 0x40},
                                        {'t', 'T', 0x80}, {'l', 'L', 0x100}};
    char stream = 0;
    bool ttyChosen = false;
    for (const char* p = letters ? letters : ""; *p; p++) {
        char c = *p;
        switch (c) {
        case '1':
        // The stream is only noted here and applied after the loop, so the last digit counts;
        // continue goes to the next letter and skips the flag table.
        case '2': stream = c; continue;
        case 'p': progressMsgs = true; continue;
        case 'P': progressMsgs = false; continue;
        case 'w': prostartMsgs = true; continue;
        case 'W': prostartMsgs = false; continue;
        case 'y':
        case 'Y':
            prottyMsgs = c == 'y';
            ttyChosen = true;
            continue;
        default: break;
        }
        for (const FlagLetter& f : kFlags) {
            if (c == f.on) verbflags |= f.bit;
            if (c == f.off) verbflags &= ~f.bit;
        }
    }
    if (stream == '1') progressStream = sidout;
    if (stream == '2') progressStream = siderr;
    // Without y or Y the setting follows whether the progress stream is a terminal, so this comes
    // after the stream has been chosen.
    if (!ttyChosen) {
        FILE* out = progressStream ? progressStream : static_cast<FILE*>(siderr);
        prottyMsgs = isatty(fileno(out)) == 1;
    }
}

// Must run before any file name is built, since the run's names contain this text. It draws its
// own random value rather than a piece of runSecret, because the text shows up in file names and
// the banner.
int makeUniqueText() {
    fcString fresh;
    int rc = authMakeRandomSecret(fresh);
    if (rc != 0) {
        set_fatal(rc);
        return rc;
    }
    uniqueText.set(fresh.c_str(), 8);
    return 0;
}

const char* defaultSortCommand() {
    // LC_ALL=C makes sort compare bytes, so the order does not depend on the user's locale.
    return access("/etc/debian_version", F_OK) == 0 ? "LC_ALL=C /usr/bin/sort" : "LC_ALL=C /bin/sort";
}

// Returns out so a call can be used directly as an argument. localTmpDir and uniqueText must be
// set by then.
fcString& localRunName(fcString& out, const char* stem) {
    out = localTmpDir;
    return fabricate_filename(out, stem, runPid, uniqueText.c_str());
}

void buildBanner(int argc, char** argv) {
    // Runs the host-name command, so hostnameCmd must have been picked; the last banner line needs
    // the result.
    readHostName();
    strProgInst = "~ wqapolicy: VORQ policy engine, built " __DATE__ " " __TIME__ "\n~ ";
    for (int i = 0; i < argc; i++) {
        strProgInst += argv[i];
        strProgInst += ' ';
    }
    strProgInst.appendf("\n~  instance %u.%s (proto-rev-%u) on %s\n", runPid, uniqueText.c_str(),
                        kProtoRevision, hostName.c_str());
}

// The order matters: the debug bits decide whether readLocalDir opens a debug file, the shared
// directory feeds the local one, and the banner needs the host-name command. A nonzero result
// means a value was refused and the remaining steps were skipped.
int completeSettingsEarly(int argc, char** argv) {
    if (int rc = readDebugAndPeriod()) return rc;
    applyTestLetters(envValue("QZ_POLICY_DEVTEST"));
    applyMsgTune(envValue("QZ_POLICY_MSGTUNE"));
    if (const char* stub = envValue("QZ_POLICY_MIGRATE_STUBSIZE")) {
        long long v = 0;
        if (!parseDecimal(stub, &v) || v < 0) return refuseVariable("QZ_POLICY_MIGRATE_STUBSIZE", stub);
        migrate_stubsize = UInt64(v);
    }
    // A list that equals the given master host is emptied. This is done before buildBanner, which
    // fills in masterHost when none was given.
    if (masterHostGiven && nodeList.compare(masterHost) == 0) nodeList = "";
    readSharedDir();
    readLocalDir();
    buildBanner(argc, argv);
    // By now sidbug may already be the separate debug file, which then starts with the banner.
    if (debugg) fputs(strProgInst.c_str(), sidbug);
    return 0;
}

// Needs the directories that completeSettingsEarly set. The first failing step ends it, and its
// code is returned.
int completeSettingsLate() {
    localRunName(ixPrefix, "qzPolicy.ix.");
    // The variable replaces the whole generated name, so it brings no process number or unique
    // text with it.
    if (const char* v = envValue("QZ_IX_FILE")) ixPrefix = v;
    localRunName(grpPrefix, "qzPolicy.grp.");
    if (const char* v = envValue("QZ_GROUPPOOL_PREFIX")) grpPrefix = v;
    fcString local;
    localRunName(local, "qzapplypolicy.");
    pick(filelistPrefix, optFilelistPrefix, "QZ_FILELIST_PREFIX", local.c_str());
    if (int rc = makeSecret()) return rc;
    makeWorkNames();
    return readCommands();
}

void readRunNames() {
    fcString local;
    pick(mxpolicyName, fcString(), "QZ_MXPOLICY_FILE", localRunName(local, "qzPolicy.policy.").c_str());
    prem4Name = mxpolicyName;
    prem4Name += ".pre-m4";
    inodelistName = "";
    // With an input file list the inode list name stays empty and its variable is not read.
    if (inputFilelist.isEmpty())
        pick(inodelistName, fcString(), "QZ_INODELIST_FILE",
             localRunName(local, "qzPolicy.inodelist.").c_str());
    pick(wghtdlistName, fcString(), "QZ_WGHTDLIST_FILE",
         localRunName(local, "qzPolicy.wghtdlist.").c_str());
    // With a shared directory the list goes into the shared sub-directory and QZ_PTNLIST_FILE is
    // not consulted. makeWorkNames must have set that directory's name.
    if (!sharedTmpDir.isEmpty())
        appendSharedName(ptnlistName, "Ptn.");
    else
        pick(ptnlistName, fcString(), "QZ_PTNLIST_FILE", localRunName(local, "qzPolicy.ptnlist.").c_str());
    pick(chosnlistName, fcString(), "QZ_CHOSNLIST_FILE",
         localRunName(local, "qzPolicy.chosnlist.").c_str());
    chosnPreName = chosnlistName;
    chosnPreName += ".pre";
    const char* dsh = envValue("QZ_DSH_CMD");
    dshCmd = dsh ? dsh : (runAsRoot ? kRootDshCmd : kUserDshCmd);
    const char* dshOptsEnv = envValue("QZ_DSH_OPTS");
    // "-A" goes only with the built-in root command; a command from QZ_DSH_CMD gets no options
    // unless QZ_DSH_OPTS gives them.
    dshOpts = dshOptsEnv ? dshOptsEnv : (runAsRoot && !dsh ? "-A" : "");
    pick(migrateCmd, fcString(), "QZ_MIGRATE_CMD", rxmLocal ? kLocalMigrateCmd : kMigrateCmd);
    eInjectLimit = 0;
    long long limit = 0;
    // Read only when error injection is on. A missing or malformed number leaves the limit at 0
    // without refusing the run.
    if (eInject && parseDecimal(envValue("QZ_POLICY_EINJECT_LIMIT"), &limit)) eInjectLimit = limit;
}
