// Phase runs through the policy engine. The engine is a shell line (its
// output redirection is part of it); every value in it is quoted. The
// generated policy carries the work-unit options inside a single-quoted
// literal, and the engine splits them at white space without a shell, so
// those values are percent-encoded and the work unit decodes them. The
// trimming keys done operations by inode and the whole operation text.
#include "util/restore/restorepolicy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "classes/basic/catmsg.h"
#include "pc/fc/encoders.h"
#include "util/restore/restorechild.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"

namespace {

// Builds the command texts of a restore phase and runs the phase through the policy engine, with
// retries. buildOptionTexts must come first, since buildPhaseTexts assembles its line from the
// option texts stored in rctx. executePolicy writes the policy file and runs the line; after a
// failure that can be retried, updateOpList removes the operations recorded in this run's
// checkpoint files from the list. That works because record lines and checkpoint lines are reduced
// to the same key.
constexpr int kWholeList = 2147483647;

// snprintf returns the length it needed without the terminator: in 8 bytes a result of 7 fits and
// 8 was cut.
bool fits(int n, size_t size) { return n >= 0 && static_cast<size_t>(n) < size; }

// The percent-encoded form of a value for OPTS.
std::string optsWord(const char* value) {
    // A byte grows to at most three characters, plus one for the terminator. "a b" reserves 10 and
    // becomes "a%20b", after which the string is cut to those 5 characters.
    size_t size = strlen(value) * 3 + 1;
    std::string out(size, '\0');
    percentEncode(out.data(), value, static_cast<int>(size), 1);
    out.resize(strlen(out.c_str()));
    return out;
}

int workUnitOptions(char* out, size_t size, int bunch) {
    std::string dev = optsWord(rctx.deviceP), old = optsWord(rctx.snapOldP);
    std::string ws = optsWord(rctx.shareDir);
    // An unset flag becomes an empty text and leaves two blanks in a row, which splitting at white
    // space ignores.
    const char* x = rctx.noXAttr ? "-x" : "";
    const char* e = rctx.encryptEA ? "-E" : "";
    const char* p = rctx.pcacheMode ? "-P" : "";
    int n;
    // An empty fileset name selects the form without -j; -i is passed only along with a fileset.
    if (!rctx.filesetP[0]) {
        n = snprintf(out, size, "-d %s -o %s -t %s -B %d %s -v %d %s %s", dev.c_str(), old.c_str(),
                     ws.c_str(), bunch, x, rctx.Verb, e, p);
    } else {
        std::string fset = optsWord(rctx.filesetP);
        n = snprintf(out, size, "-d %s -j %s -o %s -t %s -B %d %s -v %d %s %s%s", dev.c_str(),
                     fset.c_str(), old.c_str(), ws.c_str(), bunch, x, rctx.Verb, e, p,
                     rctx.restoreInoNum ? " -i" : "");
    }
    return fits(n, size) ? 0 : ENAMETOOLONG;
}

}  // namespace

int buildOptionTexts() {
    std::string nodes = shellWord(rctx.nodeSpec);
    int n = snprintf(rctx.pcOpt, sizeof rctx.pcOpt, "-m %d -B %d -N %s -L %d --irule0",
                     rctx.threads, rctx.maxFiles, nodes.c_str(), rctx.Verb);
    if (!fits(n, sizeof rctx.pcOpt)) return ENAMETOOLONG;
    // The sort forms differ from the normal ones only in the -B value. Engine and work unit must
    // be given the same one, so the two pairs have to change together.
    n = snprintf(rctx.sortPcOpt, sizeof rctx.sortPcOpt, "-m %d -B %d -N %s -L %d --irule0",
                 rctx.threads, kWholeList, nodes.c_str(), rctx.Verb);
    if (!fits(n, sizeof rctx.sortPcOpt)) return ENAMETOOLONG;
    if (int rc = workUnitOptions(rctx.commExeOpt, sizeof rctx.commExeOpt, rctx.maxFiles)) return rc;
    if (int rc = workUnitOptions(rctx.sortCommExeOpt, sizeof rctx.sortCommExeOpt, kWholeList))
        return rc;
    // Appending collects the output of phases and retries in one log. Only the file name is
    // quoted; the redirection signs must reach the shell bare.
    if (rctx.Verb != 0) {
        std::string log = shellWord((std::string(rctx.shareDir) + "/qzrestorefs.log").c_str());
        n = snprintf(rctx.restoreLogFile, sizeof rctx.restoreLogFile, ">> %s 2>&1", log.c_str());
    } else {
        n = snprintf(rctx.restoreLogFile, sizeof rctx.restoreLogFile, "> /dev/null 2>&1");
    }
    return fits(n, sizeof rctx.restoreLogFile) ? 0 : ENAMETOOLONG;
}

int buildPhaseTexts(int phase, const char* listName, bool single, char* exeOpt, size_t exeOptSize,
                    char* pcCmd, size_t pcCmdSize, char* opFilePath, size_t opFilePathSize) {
    int n = snprintf(exeOpt, exeOptSize, "%s -p %d", single ? rctx.sortCommExeOpt : rctx.commExeOpt,
                     phase);
    if (!fits(n, exeOptSize)) return ENAMETOOLONG;
    // Has to be built before the command line, which quotes this path as its -r value.
    n = snprintf(opFilePath, opFilePathSize, "%s/%s", rctx.shareDir, listName);
    if (!fits(n, opFilePathSize)) return ENAMETOOLONG;
    std::string ws(rctx.shareDir);
    std::string dev = shellWord(rctx.deviceP), policy = shellWord((ws + "/policy").c_str());
    std::string share = shellWord(rctx.shareDir), list = shellWord(opFilePath);
    // single must select the sort form here as it did for exeOpt, or engine and work unit would
    // disagree on the bunch size. The extra blank for phases other than 3 makes no difference to
    // the shell.
    n = snprintf(pcCmd, pcCmdSize, "%s %s -P %s -g %s %s-r %s %s %s %s", rctx.exePolicy,
                 dev.c_str(), policy.c_str(), share.c_str(), phase == 3 ? "" : " ", list.c_str(),
                 single ? rctx.sortPcOpt : rctx.pcOpt, rctx.pcacheOpt, rctx.restoreLogFile);
    return fits(n, pcCmdSize) ? 0 : ENAMETOOLONG;
}

// The file is written anew on each call. The doubled percent sign comes out as one, giving the
// pattern 'd%'.
int writePolicy(const char* exec, const char* opts) {
    char path[kShareDirMax + 16];
    snprintf(path, sizeof path, "%s/policy", rctx.shareDir);
    FILE* f = fopen(path, "w");
    if (!f) return errno;
    int rc = 0;
    if (fprintf(f,
                "RULE EXTERNAL LIST 'all'  EXEC '%s' OPTS ' %s'\n"
                "        RULE 'restore' LIST 'all' DIRECTORIES_PLUS\n"
                "        SHOW('d') WHERE MODE LIKE 'd%%'\n",
                exec, opts) < 0)
        rc = -1;
    // Buffered text may fail to reach the disk only at the close, so its error takes precedence
    // over the -1 of a failed print.
    int closeRc = 0;
    closeWrittenFile(f, path, closeRc);
    return closeRc ? closeRc : rc;
}

namespace {

// "checkpoint.PID." begins the name of every checkpoint file of the main run
// PID (the dot keeps the runs 12 and 123 apart).
std::string checkpointPrefix(int pid) {
    std::string prefix("checkpoint.");
    prefix += std::to_string(pid);
    prefix += '.';
    return prefix;
}

// Removes this run's checkpoint files: 0, -1 for a failed removal, or the
// error number of opening the directory.
int removeCheckpoints(int pid) {
    std::string dirPath = std::string(rctx.shareDir) + "/checkpoint";
    DIR* d = opendir(dirPath.c_str());
    if (!d) return errno;
    std::string prefix = checkpointPrefix(pid);
    int rc = 0;
    while (struct dirent* de = readdir(d)) {
        // Files of other runs in the same directory are passed over. The first failed removal ends
        // the loop, and the directory is closed on that path too.
        if (strncmp(de->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        if (unlink((dirPath + "/" + de->d_name).c_str()) != 0) {
            rc = -1;
            break;
        }
    }
    closedir(d);
    return rc;
}

// Runs the engine line; the fork error number when no child could be made.
int runEngine(const char* pcCmd) {
    int forkErr = 0;
    int rc = runShellLine(pcCmd, false, &forkErr);
    // -1 alone does not prove a failed fork; only together with a set forkErr is it replaced by
    // the error number.
    if (rc == -1 && forkErr != 0) {
        fprintf(stderr, "fork: %s\n", strerror(forkErr));
        return forkErr;
    }
    return rc;
}

}  // namespace

int executePolicy(const char* pcCmd, const char* exeOpt, const char* opFilePath) {
    // Hands the work units the PID under which removeCheckpoints and updateOpList later look for
    // checkpoint files.
    std::string opts = std::string(exeOpt) + " -c " + std::to_string(getpid());
    int pid = getpid();
    // The first run is not a retry: with kPhaseRetries at 3 the line runs up to four times.
    for (int retries = 0;; retries++) {
        if (int rc = writePolicy(rctx.exeRestore, opts.c_str())) return rc;
        logPrintf(rctx.logFileP, kLogInfo, "RESTORE: running %s\n", pcCmd);
        int rc = runEngine(pcCmd);
        if (rc == 0) return removeCheckpoints(pid);
        // A fatal error or the last failure returns the engine's result and leaves the checkpoint
        // files and the list as they are.
        if (checkFatalError() != 0 || retries == kPhaseRetries) return rc;
        // The list must be trimmed before the next turn, or finished operations would run again. A
        // failure here is reported as 2, whatever the cause.
        if (updateOpList(opFilePath, pid) != 0) return 2;
        fprintf(stdout, CATMSG(27, 640), retries + 1, kPhaseRetries);
        fflush(stdout);
    }
}

namespace {

// Key of a done operation: the inode number and the whole operation text.
std::string doneKey(unsigned long long ino, const char* text, size_t len) {
    // The number is written in decimal whatever its hex spelling was, so "2A" and "002a" both
    // begin the key with "42". The blank keeps the digits apart from a text that starts with a
    // digit.
    std::string key = std::to_string(ino);
    key += ' ';
    key.append(text, len);
    return key;
}

// "HEX TEXT" of a checkpoint line into the set; false when it does not parse.
bool readCheckpointLine(const char* line, std::unordered_set<std::string>& done) {
    char* end = nullptr;
    // strtoull would accept leading blanks or a sign, so the first character is checked here.
    // errno is cleared because a successful call leaves an old value standing.
    if (!isxdigit(static_cast<unsigned char>(line[0]))) return false;
    errno = 0;
    unsigned long long ino = strtoull(line, &end, 16);
    if (errno != 0 || (*end != ' ' && *end != '\t')) return false;
    while (*end == ' ' || *end == '\t') end++;
    size_t len = strcspn(end, " \t\n\r\v\f");
    if (len == 0) return false;
    done.insert(doneKey(ino, end, len));
    return true;
}

int readCheckpointFile(const std::string& path, std::unordered_set<std::string>& done) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return errno;
    char* line = nullptr;
    size_t cap = 0;
    int rc = 0;
    while (getline(&line, &cap, f) >= 0) {
        // One unreadable line fails the file with EINVAL instead of being skipped, and the caller
        // then leaves the list untrimmed.
        if (!readCheckpointLine(line, done)) {
            rc = EINVAL;
            break;
        }
    }
    free(line);
    fclose(f);
    return rc;
}

// A decimal field of a record line ending in term; false otherwise.
bool decimalField(const char*& p, char term, long long* value) {
    char* end = nullptr;
    // Keeps out the leading blanks and plus sign that strtoll would take. A lone minus converts
    // nothing and fails at the terminator test.
    if (!(*p == '-' || (*p >= '0' && *p <= '9'))) return false;
    long long v = strtoll(p, &end, 10);
    if (*end != term) return false;
    if (value) *value = v;
    // The cursor moves only on success and then stands behind the terminator, which lets calls be
    // chained field after field.
    p = end + 1;
    return true;
}

// Inode number and operation text of a record line; false when it does not
// parse (the text starts behind the path and ":0!;" and the SHOW length).
}  // namespace

// The fields are two decimals, the inode in hex, five more decimals and the path length, which
// ends in '!'. The path is stepped over by that length and not searched, as it may itself contain
// colons, blanks or exclamation marks.
bool recordKey(const char* line, size_t lineLen, std::string& key) {
    const char* p = line;
    if (!decimalField(p, ':', nullptr) || !decimalField(p, ':', nullptr)) return false;
    if (!isxdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long ino = strtoull(p, &end, 16);
    if (errno != 0 || *end != ':') return false;
    p = end + 1;
    for (int i = 0; i < 5; i++)
        if (!decimalField(p, ':', nullptr)) return false;
    long long pathLen = 0;
    if (!decimalField(p, '!', &pathLen) || pathLen < 0) return false;
    // The fields before it hold only numbers and colons, so the first '!' in the line is the one
    // that ended the path length.
    const char* bang = strchr(line, '!');
    if (!bang) return false;
    size_t offset = static_cast<size_t>(bang - line) + 1;
    // The length is compared before it is subtracted, so the unsigned difference cannot wrap. With
    // 30 bytes left after the '!', a path of 26 leaves the 4 needed and one of 27 is refused.
    if (static_cast<unsigned long long>(pathLen) > lineLen - offset ||
        lineLen - offset - static_cast<size_t>(pathLen) < 4)
        return false;
    const char* show = bang + 1 + pathLen + 4;
    if (!decimalField(show, '!', nullptr)) return false;
    // Ends the text at the same white space characters as readCheckpointLine; if the two sets
    // differed, done operations would no longer match.
    size_t len = strcspn(show, " \t\n\r\v\f");
    if (len == 0) return false;
    key = doneKey(ino, show, len);
    return true;
}

// Goes through the checkpoint parser with a set of its own, so the key cannot drift from the one
// the trimming uses.
bool checkpointKey(const char* line, std::string& key) {
    std::unordered_set<std::string> one;
    if (!readCheckpointLine(line, one)) return false;
    key = *one.begin();
    return true;
}

namespace {

int loadDoneOperations(const char* dirPath, int pid, std::unordered_set<std::string>& done) {
    DIR* d = opendir(dirPath);
    if (!d) return errno;
    std::string prefix = checkpointPrefix(pid);
    int rc = 0;
    while (struct dirent* de = readdir(d)) {
        if (strncmp(de->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        // Stops at the first file that cannot be read; the caller then gives up and does not use
        // the partly filled set.
        if ((rc = readCheckpointFile(std::string(dirPath) + "/" + de->d_name, done)) != 0) break;
    }
    closedir(d);
    return rc;
}

// Copies the lines of the list that are not done into tmp.
int copyUndone(FILE* list, FILE* tmp, const std::unordered_set<std::string>& done) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int rc = 0;
    std::string key;
    while ((len = getline(&line, &cap, list)) >= 0) {
        // A line that cannot be parsed stops the copy, since skipping it would silently lose an
        // operation.
        if (!recordKey(line, static_cast<size_t>(len), key)) {
            rc = EINVAL;
            break;
        }
        // Drops each line with this key, so repeated lines for one inode and text disappear
        // together.
        if (done.count(key)) continue;
        if (fwrite(line, 1, static_cast<size_t>(len), tmp) != static_cast<size_t>(len)) {
            rc = errno ? errno : EIO;
            break;
        }
    }
    free(line);
    return rc;
}

}  // namespace

int updateOpList(const char* listPath, int pid) {
    std::string list(listPath), tmpPath = list + ".tmp", origPath = list + ".orig";
    std::string dirPath = std::string(rctx.shareDir) + "/checkpoint";
    std::unordered_set<std::string> done;
    if (int rc = loadDoneOperations(dirPath.c_str(), pid, done)) return rc;
    FILE* in = fopen(listPath, "r");
    if (!in) return errno;
    FILE* tmp = fopen(tmpPath.c_str(), "w");
    if (!tmp) {
        // Saved first, because fclose may overwrite errno.
        int err = errno;
        fclose(in);
        return err;
    }
    int rc = copyUndone(in, tmp, done);
    fclose(in);
    int closeRc = 0;
    closeWrittenFile(tmp, tmpPath.c_str(), closeRc);
    // An error of the copy wins over one of the close. Either way the temporary file is removed
    // and the list stays as it was.
    if (rc == 0) rc = closeRc;
    if (rc != 0) {
        unlink(tmpPath.c_str());
        return rc;
    }
    struct stat st;
    // The first trimming renames the full list to ".orig". Later ones find that file and delete
    // the already trimmed list instead, so ".orig" keeps the operations as first planned.
    if (stat(origPath.c_str(), &st) == 0) {
        if (unlink(listPath) != 0) return errno;
    } else if (rename(listPath, origPath.c_str()) != 0) {
        return errno;
    }
    if (rename(tmpPath.c_str(), listPath) != 0) return errno;
    return 0;
}
