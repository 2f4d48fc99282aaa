// wqpcache: hands the cache-fileset operations to the daemon as command 72
// with eleven parameters; a command file travels in line-aligned chunks. The
// verb localrm removes files and trees locally, inside the device's file
// system only, with the removal group added to the caller's groups.
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cfgmgr/clem.h"
#include "cfgmgr/cmdobj.h"
#include "cfgmgr/fsetjunction.h"
#include "cfgmgr/pcachechunk.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/loghooks.h"
#include "pc/fc/encoders.h"
#include "platform/libvorq/include/vorq.h"

namespace {

// Parses a device, a verb and the verb's options into a Request and sends it to the daemon, or
// removes files in this process for localrm. Requests go through sendOne, once for inline text or
// no text, and once per chunk through chunkSink for a command file. Local removal resolves the
// mount point first, adds the removal group next, and then passes each path through removeInside,
// which decodes and checks it before anything is unlinked. Bad arguments end in usage, which
// exits, so the code after such a call relies on it not returning.
constexpr CommandType kCacheCommand = 72;
// Negative, so it cannot meet a number that is sent; main branches off on it before a Request is
// built.
constexpr int kLocalVerb = -1;
// The group through which the file system grants the cache daemon's local
// removals.
constexpr gid_t kLocalRemoveGroup = 0x7FFF0A5Cu;
// The longest list line in bytes, without its newline. The read buffer is one byte larger for the
// terminator.
constexpr size_t kListLineMax = 4159;

struct Verb {
    const char* name;
    int number;
    bool needsFileset;
};

// The names are matched without regard to case. start and restart share number 22 and so reach the
// daemon as the same request.
const Verb kVerbs[] = {
    {"queue", 1, true},           {"failover", 2, true},        {"resync", 3, true},
    {"cleanup", 4, true},         {"flushpending", 5, false},   {"droppending", 6, false},
    {"flushpendingnowait", 7, false}, {"stopflush", 8, false},  {"restartflush", 9, false},
    {"expire", 10, true},         {"unexpire", 11, true},       {"resumeops", 12, false},
    {"resumerequeued", 13, false}, {"getstate", 14, false},     {"getsnapstate", 15, false},
    {"getprepopstate", 16, false}, {"iwfailback", 17, true},    {"recover", 18, true},
    {"suspend", 19, false},       {"resume", 20, false},        {"stop", 21, false},
    {"restart", 22, false},       {"start", 22, false},         {"getprimaryid", 23, true},
    {"resetresync", 24, false},   {"getgateway", 26, true},     {"unmount", 27, true},
    {"localrm", kLocalVerb, false},
};

struct NamedFlags {
    const char* name;
    long long flags;
};
// async, with 0x100, is the one type that may be combined with the options of the next table.
const NamedFlags kQueueTypes[] = {
    {"recovery", 3}, {"failover", 0x202}, {"async", 0x100}, {"failoverb", 0x2202}};
// Each option has a bit of its own, so several can be joined: -r and -f give 0x400001, and with
// async 0x400101.
const NamedFlags kAsyncOptions[] = {
    {"-r", 0x1}, {"-f", 0x400000}, {"-m", 0x40000}, {"-d", 0x200000}, {"-q", 0x80000}};
// The same bit differs in meaning between this table and the next: 0x10000 is start here and stop
// there. The verb must therefore choose the table.
const NamedFlags kFailoverTypes[] = {{"stop", 0x20000}, {"start", 0x10000}, {"resyncstart", 0x410000}};
const NamedFlags kFailbackTypes[] = {{"start", 0x8000}, {"stop", 0x10000}};

template <size_t N>
const NamedFlags* findFlags(const NamedFlags (&table)[N], const char* name) {
    // The result points into a static table and stays valid; null means no entry has exactly this
    // name.
    for (const NamedFlags& f : table)
        if (!strcmp(f.name, name)) return &f;
    return nullptr;
}

[[noreturn]] void usage(const char* argv0) {
    const char* name = shortProgramName(argv0);
    fputs(CATMSG(9, 60), stderr);
    const char* lines[] = {CATMSG(9, 61), CATMSG(9, 62), CATMSG(9, 63), CATMSG(9, 64),
                           CATMSG(9, 65), CATMSG(9, 66), CATMSG(9, 67), CATMSG(9, 68),
                           CATMSG(9, 69), CATMSG(9, 70), CATMSG(9, 71), CATMSG(9, 72),
                           CATMSG(9, 73), CATMSG(9, 74), CATMSG(9, 75)};
    // Each catalog line serves as a format that receives the program name.
    for (const char* line : lines) fprintf(stderr, line, name);
    exit(1);
}

// The exit status of a result: -1 and anything else outside 0..255 is 255.
int exitStatus(int rc) { return rc < 0 || rc > 255 ? 255 : rc; }

bool parseNumber(const char* text, long long* value) {
    // Empty text is refused here, since strtoll would turn it into 0 without an error. Base 0
    // accepts prefixes: 0x10 is 16 and 010 is 8. On failure the caller's value is left untouched.
    if (!text[0]) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

// ---- local removal ----

struct RemoveScope {
    std::string mount;  // the file system's mount point, without a trailing '/'
    // Compared with st_dev of what is to be removed, to stay within one file system.
    dev_t device = 0;
};

int removeDirectory(const char* path, dev_t device);

// Removes one path, whether file, link or directory tree, and returns 0 or -1. lstat makes a
// symbolic link the object itself, so its target is left alone. A path that is already gone counts
// as success, which lets a removal be repeated.
int removeFile(const char* path, dev_t device) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT) return 0;
        fprintf(stderr, CATMSG(9, 80), cmdQuoted(path, kCmdQuotePath).c_str(), strerror(errno));
        return -1;
    }
    if (st.st_dev != device) {
        fprintf(stderr, CATMSG(9, 80), cmdQuoted(path, kCmdQuotePath).c_str(), strerror(EXDEV));
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return removeDirectory(path, device);
    if (unlink(path) != 0) {
        if (errno == ENOENT) return 0;
        fprintf(stderr, CATMSG(9, 81), cmdQuoted(path, kCmdQuotePath).c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

// Empties the directory depth first and then removes it. It stops at the first failure, and what
// was deleted up to then stays deleted. Each level of the recursion holds its directory stream
// open, so deep trees use one descriptor per level.
int removeDirectory(const char* path, dev_t device) {
    DIR* dir = opendir(path);
    if (!dir) return -1;
    int rc = 0;
    while (struct dirent* e = readdir(dir)) {
        // Following these two would lead the recursion back into this directory or up into its
        // parent.
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string child;
        child.reserve(strlen(path) + strlen(e->d_name) + 2);
        child.append(path).append("/").append(e->d_name);
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) {
            // The entry vanished between readdir and lstat, which is the wanted outcome.
            if (errno == ENOENT) continue;
            fprintf(stderr, CATMSG(9, 80), child.c_str(), strerror(errno));
            rc = -1;
            break;
        }
        if (st.st_dev != device) {
            // Another file system is mounted here: never cross into it.
            fprintf(stderr, CATMSG(9, 82), child.c_str(), strerror(EXDEV));
            rc = -1;
            break;
        }
        // A link to a directory is not a directory to lstat, so it goes to unlink and is not
        // descended into.
        if (S_ISDIR(st.st_mode)) {
            if (removeDirectory(child.c_str(), device) != 0 && errno != ENOENT) {
                fprintf(stderr, CATMSG(9, 82), child.c_str(), strerror(errno));
                rc = -1;
                break;
            }
        } else if (unlink(child.c_str()) != 0 && errno != ENOENT) {
            fprintf(stderr, CATMSG(9, 81), child.c_str(), strerror(errno));
            rc = -1;
            break;
        }
    }
    closedir(dir);
    // After a failure entries may remain, so rmdir is not tried.
    if (rc != 0) return rc;
    return rmdir(path);
}

// Whether path names something strictly inside the file system: absolute,
// no ".." component, under the mount point, and no symbolic link among
// the directories between the mount point and the last component.
bool insideFileSystem(const RemoveScope& scope, const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // The path is split by hand so that repeated slashes and "." drop out: /fs//a/./b gives fs, a,
    // b. A ".." is refused instead of resolved, because after a symbolic link its meaning cannot
    // be told from the text.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') i++;
        size_t start = i;
        while (i < path.size() && path[i] != '/') i++;
        if (i == start) break;
        std::string part = path.substr(start, i - start);
        if (part == "..") return false;
        if (part != ".") parts.push_back(part);
    }
    std::string normal;
    for (const std::string& p : parts) normal += "/" + p;
    if (normal.empty()) return false;  // "/"
    const std::string& m = scope.mount;
    // With the mount /fs, the path /fs itself is too short, and /fsx/a fails because the character
    // after the prefix is not a slash. For a file system mounted at the root m is empty, and the
    // slash test is left out.
    if (normal.size() <= m.size() + 1 || normal.compare(0, m.size(), m) != 0 ||
        (normal[m.size()] != '/' && !m.empty()))
        return false;
    // Walk the parent directories below the mount point without following links.
    std::string dir = m;
    // The number of slashes in the mount point equals the number of its components, given that it
    // has no doubled slash. For /fs/one it is 2, so parts[2] is the first component below the
    // mount.
    size_t skip = 0;
    for (size_t pos = 0; pos < m.size(); pos++)
        if (m[pos] == '/') skip++;
    // The last component is left out: it may be a link or a file, and removeFile examines it by
    // itself.
    for (size_t k = skip; k + 1 < parts.size(); k++) {
        dir += "/" + parts[k];
        struct stat st;
        // A missing parent passes as inside, and removeFile then finds nothing and reports
        // success. Other errors refuse the path.
        if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT;  // nothing there to remove
        // A symbolic link fails the directory test, since lstat does not follow it.
        if (!S_ISDIR(st.st_mode) || st.st_dev != scope.device) return false;
    }
    return true;
}

int removeInside(const RemoveScope& scope, char* path, const char* device) {
    // Decoding happens in place, so path must be writable, and it must precede the check: an
    // encoded ".." would otherwise pass as an ordinary name and become a parent step later.
    percentDecode(path);
    if (!insideFileSystem(scope, path)) {
        fprintf(stderr, CATMSG(9, 83), cmdQuoted(path, kCmdQuotePath).c_str(), cmdQuoted(device).c_str());
        return 22;
    }
    return removeFile(path, scope.device);
}

// Returns 0 on success, 12 without memory and -1 when a system call fails. setgroups replaces the
// whole list, so the present groups are read first and the new one is appended.
int addRemovalGroup() {
    int n = getgroups(0, nullptr);
    if (n < 0) return -1;
    // One element more than the present groups, for the one that is added.
    std::unique_ptr<gid_t[]> groups(new (std::nothrow) gid_t[size_t(n) + 1]);
    if (!groups) return 12;
    n = getgroups(n, groups.get());
    if (n < 0) return -1;
    // Uses the count of the second getgroups call, so the new group directly follows the groups
    // really read.
    groups[size_t(n)] = kLocalRemoveGroup;
    return setgroups(size_t(n) + 1, groups.get());
}

int handleLocalRemove(int argc, char** argv) {
    // The layout is device, localrm, FILE or LIST, and a path. The count is tested first, so
    // argv[3] is compared only when it exists.
    if (argc != 5 || (strcmp(argv[3], "FILE") != 0 && strcmp(argv[3], "LIST") != 0))
        usage(argv[0]);
    const char* device = argv[1];
    RemoveScope scope;
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name(device, nullptr);
    const char* mount = h ? vorq_get_pathname_from_fssnaphandle(h) : nullptr;
    struct stat mst;
    if (!mount || mount[0] != '/' || lstat(mount, &mst) != 0) {
        // errno is saved before the message and the release of the handle can change it. It may be
        // 0, for instance when the mount path is merely not absolute, and then ENOENT stands in.
        int e = errno ? errno : ENOENT;
        fprintf(stderr, CATMSG(9, 84), cmdQuoted(device).c_str(), strerror(e));
        if (h) vorq_free_fssnaphandle(h);
        return exitStatus(e);
    }
    // The path is copied while the handle is still held. Trailing slashes are cut next, so a mount
    // at "/" becomes the empty string that insideFileSystem expects.
    scope.mount = mount;
    while (!scope.mount.empty() && scope.mount.back() == '/') scope.mount.pop_back();
    scope.device = mst.st_dev;
    vorq_free_fssnaphandle(h);

    if (!strcmp(argv[3], "FILE")) {
        int rc = addRemovalGroup();
        if (rc != 0) return exitStatus(rc);
        // A copy, because removeInside decodes the text in place.
        std::string path = argv[4];
        return exitStatus(removeInside(scope, path.data(), device));
    }
    // A list file, not a stream: nothing but a regular file is read.
    FILE* list = cmdOpenInputFile(argv[4]);
    if (!list) {
        int e = errno;
        fprintf(stderr, CATMSG(9, 78), cmdQuoted(argv[4], kCmdQuotePath).c_str(), cmdInputErrorText(argv[4], e));
        return exitStatus(e);
    }
    // The group is added after the list is opened, so opening the list uses the groups the caller
    // came with.
    int rc = addRemovalGroup();
    if (rc != 0) {
        fclose(list);
        return exitStatus(rc);
    }
    char line[kListLineMax + 1];
    unsigned long number = 0;
    while (fgets(line, sizeof line, list)) {
        number++;
        size_t len = strlen(line);
        // Most lines end here, with the newline cut off and len kept in step.
        if (len && line[len - 1] == '\n') {
            line[--len] = '\0';
        } else if (len == kListLineMax) {
            // A line longer than a list line is invalid whole: a path cut from it
            // would name another file, and its rest is no line of its own.
            size_t total = len;
            int c;
            while ((c = getc(list)) != EOF && c != '\n') total++;
            if (total > len) {
                fprintf(stderr, CATMSG(9, 79), number, cmdQuotedBytes(line, total).c_str());
                continue;
            }
        }
        const char* word = nullptr;
        size_t wordLength = 0;
        // 0 marks a line with nothing to do, a negative kind an invalid one. Invalid lines are
        // reported by number and the loop goes on with the next.
        int kind = pcacheListLine(line, len, &word, &wordLength);
        if (kind == 0) continue;
        if (kind < 0) {
            fprintf(stderr, CATMSG(9, 79), number, cmdQuotedBytes(line, len).c_str());
            continue;
        }
        // The word is a pointer and a length, so it is copied into a terminated, writable string
        // for removeInside.
        std::string path(word, wordLength);
        rc = removeInside(scope, path.data(), device);
    }
    fclose(list);
    return exitStatus(rc);
}

// ---- sending ----

struct Request {
    // The pointers are borrowed, from argv or from literals, and must outlive the sending.
    const char* argv0;
    const char* device;
    int verb = 0;
    const char* fileset = "";
    bool machine = false;
    long long flags = 0;
    // Stays -1 unless -s is given or iwfailback start supplies a number.
    long long sequence = -1;
    long long snapId = 0;
    long long pValue = 0;
};

// sendOne's result when no command object could be made (12 to the caller).
constexpr int kNoCommandObject = -12;

int sendOne(const Request& r, const char* text, int length, int position) {
    // One command object per chunk; the last stays reachable to the end of the
    // process, as every client keeps its command object.
    static CommandObj* cmd = nullptr;
    delete cmd;
    cmd = new (std::nothrow) CommandObj();
    if (!cmd) return kNoCommandObject;
    CommandObj::init_seg();
    // Named strings, not temporaries: params keeps pointers into them until main_loop has
    // returned.
    std::string verb = std::to_string(r.verb), flags = std::to_string(r.flags),
                seq = std::to_string(r.sequence), snap = std::to_string(r.snapId),
                pv = std::to_string(r.pValue), len = std::to_string(length),
                pos = std::to_string(position);
    // The order is fixed by position, and the count must agree with the 11 passed to main_loop.
    const char* params[] = {r.argv0,     r.device,    verb.c_str(), r.fileset,
                            r.machine ? "1" : "0",    flags.c_str(), seq.c_str(),
                            snap.c_str(), pv.c_str(),  len.c_str(),  pos.c_str()};
    // The text travels beside the parameters, and its length is given both here and as the tenth
    // of them.
    int rc = cmd->main_loop(kCacheCommand, r.device, 11, params, nullptr, text, length, -1);
    cmd->exit_command(0);
    return rc;
}

// The callback through which pcacheSendChunks delivers a chunk; context is the Request that
// sendCommandFile passed in.
int chunkSink(const char* text, int length, int position, void* context, int* code) {
    int rc = sendOne(*static_cast<const Request*>(context), text, length, position);
    // The negative marker keeps a failed allocation apart from a 12 returned by main_loop. Just
    // the former sets the extra code.
    if (rc == kNoCommandObject) {
        *code = pcacheCodeNoCommand;
        rc = 12;
    }
    return rc;
}

// Takes over f and closes it on both ways out, so the caller must not use it afterwards.
int sendCommandFile(const Request& r, FILE* f, const char* cmdFile, bool markable) {
    struct stat st;
    // The size is taken from the open descriptor, so it belongs to the file that will be read even
    // if the name is replaced meanwhile.
    if (fstat(fileno(f), &st) != 0) {
        int e = errno;
        fprintf(stderr, CATMSG(9, 76), cmdQuoted(cmdFile, kCmdQuotePath).c_str(), strerror(e));
        fprintf(stderr, CATMSG(9, 77), 255, 0);
        fclose(f);
        return 255;
    }
    int code = 0;
    // The cast only fits the untyped context; chunkSink turns it back into a const Request.
    int rc = pcacheSendChunks(f, (long long)st.st_size, markable, chunkSink,
                              const_cast<Request*>(&r), &code);
    if (rc != 0) fprintf(stderr, CATMSG(9, 77), rc, code);
    fclose(f);
    return exitStatus(rc);
}

}  // namespace

int main(int argc, char** argv) {
    logInit(argv[0]);
    InitPelvoNLS();
    if (argc < 3) {
        printCLEM(0, CLEM_TOO_FEW_ARGS);
        usage(argv[0]);
    }
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
        if (!strcasecmp(v.name, argv[2])) verb = &v;
    if (!verb) {
        printCLEM(0, CLEM_BAD_PARAMETER, cmdQuoted(argv[2]).c_str());
        usage(argv[0]);
    }
    // Branches off before the -j parsing, as localrm has its own argument layout.
    if (verb->number == kLocalVerb) return handleLocalRemove(argc, argv);

    Request r;
    r.argv0 = argv[0];
    r.device = argv[1];
    r.verb = verb->number;
    // i marks the first argument not yet consumed, and the cases below go on from it.
    int i = 3;
    if (argc > 3 && !strcmp(argv[3], "-j")) {
        if (argc < 5) {
            printCLEM(0, CLEM_VALUE_MISSING, "-j");
            usage(argv[0]);
        }
        r.fileset = argv[4];
        i = 5;
    }
    if (verb->needsFileset && !r.fileset[0]) {
        printCLEM(0, CLEM_TOO_FEW_ARGS);
        usage(argv[0]);
    }
    // Returns the argument after position at and does not move the cursor. Callers in loops pass
    // i++: for -t at 3 the value is argv[4], i becomes 4, and the loop's own step moves to 5.
    auto valueOf = [&](int at) -> const char* {
        if (at + 1 >= argc) {
            printCLEM(0, CLEM_VALUE_MISSING, argv[at]);
            usage(argv[0]);
        }
        return argv[at + 1];
    };
    auto numberOf = [&](int at) -> long long {
        long long v = 0;
        const char* text = valueOf(at);
        if (!parseNumber(text, &v)) {
            printCLEM(0, CLEM_BAD_VALUE, cmdQuoted(text).c_str(), argv[at]);
            usage(argv[0]);
        }
        return v;
    };
    // Does not return, since usage exits; the cases below dereference a looked-up pointer right
    // after calling it on null.
    auto refuse = [&](const char* word) {
        printCLEM(0, CLEM_BAD_PARAMETER, cmdQuoted(word).c_str());
        usage(argv[0]);
    };

    const char* cmdFile = nullptr;
    std::string text;
    bool haveText = false;
    bool async = false;
    switch (verb->number) {
    case 5:  // flushpending
        for (; i < argc; i++) {
            if (strcmp(argv[i], "-F") != 0) refuse(argv[i]);
            // When -F is repeated the last file counts. Without it the verb is sent with no text.
            cmdFile = valueOf(i++);
        }
        break;
    case 1: {  // queue
        const NamedFlags* type = nullptr;
        // Remembers the first async option, because -t may follow it and the check can be made
        // only after the loop. The message then names that option.
        const char* asyncOnly = nullptr;
        long long extra = 0;
        for (; i < argc; i++) {
            const char* a = argv[i];
            if (!strcmp(a, "-t")) {
                const char* value = valueOf(i++);
                type = findFlags(kQueueTypes, value);
                if (!type) refuse(value);
            } else if (const NamedFlags* o = findFlags(kAsyncOptions, a)) {
                extra |= o->flags;
                if (!asyncOnly) asyncOnly = o->name;
            } else if (!strcmp(a, "-s")) {
                r.sequence = numberOf(i++);
            } else if (!strcmp(a, "-i")) {
                r.snapId = numberOf(i++);
            } else if (!strcmp(a, "-p")) {
                r.pValue = numberOf(i++);
            } else if (!strcmp(a, "-F")) {
                if (haveText) {
                    printCLEM(0, CLEM_TOO_MANY_VALUES, a);
                    usage(argv[0]);
                }
                cmdFile = valueOf(i++);
            } else if (!strcmp(a, "-c")) {
                if (cmdFile) {
                    printCLEM(0, CLEM_TOO_MANY_VALUES, a);
                    usage(argv[0]);
                }
                if (i + 1 >= argc) {
                    printCLEM(0, CLEM_TOO_FEW_ARGS);
                    usage(argv[0]);
                }
                // Everything after -c belongs to the command, joined by single spaces, so options
                // of this program must come before it.
                for (int k = i + 1; k < argc; k++) {
                    if (k > i + 1) text += ' ';
                    text += argv[k];
                }
                haveText = true;
                break;
            }
            // Any other word is passed over.
        }
        if (!type || (!cmdFile && !haveText)) {
            printCLEM(0, CLEM_TOO_FEW_ARGS);
            usage(argv[0]);
        }
        // Besides permitting the extra options, this becomes the markable argument when a command
        // file is sent.
        async = type->flags == 0x100;
        if (extra && !async) refuse(asyncOnly);
        r.flags = type->flags | extra;
        break;
    }
    case 2:    // failover
    case 17: {  // iwfailback
        if (i >= argc) {
            printCLEM(0, CLEM_OPT_REQUIRED, "-t");
            usage(argv[0]);
        }
        if (strcmp(argv[i], "-t") == 0) {
            int at = i;
            const char* value = valueOf(at);
            i += 2;
            const NamedFlags* f = verb->number == 2 ? findFlags(kFailoverTypes, value)
                                                    : findFlags(kFailbackTypes, value);
            if (!f) refuse(value);
            r.flags = f->flags;
            // Only this form takes a third word. With -t at 5, start is argv[6] and the number
            // argv[7], which valueOf finds as the word after at + 1.
            if (verb->number == 17 && !strcmp(value, "start")) {
                r.sequence = numberOf(at + 1);
                i++;
            }
        }
        break;
    }
    case 16:  // getprepopstate
        if (i < argc && !strcmp(argv[i], "-Y")) {
            r.machine = true;
            i++;
        }
        if (i < argc) refuse(argv[i]);
        break;
    case 14:  // getstate
        if (i < argc && !strcasecmp(argv[i], "primary")) {
            r.flags = 1;
            i++;
        }
        // -Y sets the same flag as the word primary, besides asking for machine output.
        if (i < argc && !strcmp(argv[i], "-Y")) {
            r.machine = true;
            r.flags = 1;
            i++;
        }
        if (i < argc) refuse(argv[i]);
        break;
    default:
        if (i < argc) refuse(argv[i]);
        break;
    }

    if (cmdFile) {
        // Sent by its size: a regular file, never a stream.
        FILE* f = cmdOpenInputFile(cmdFile);
        if (!f) {
            // Saved first, because printing may change errno before it is tested.
            int e = errno;
            printCLEM(0, CLEM_OPEN_FAILED, cmdQuoted(cmdFile, kCmdQuotePath).c_str());
            if (e == EINVAL) fprintf(stderr, "%s: %s\n", cmdQuoted(cmdFile, kCmdQuotePath).c_str(), cmdInputErrorText(cmdFile, e));
            usage(argv[0]);
        }
        return sendCommandFile(r, f, cmdFile, async);
    }
    // The terminating zero is counted, so the text "a b" is sent with length 4. A request without
    // text passes null and 0.
    int rc = haveText ? sendOne(r, text.c_str(), int(text.size() + 1), 0) : sendOne(r, nullptr, 0, 0);
    // The marker must become 12 here, as exitStatus would turn the negative value into 255.
    return exitStatus(rc == kNoCommandObject ? 12 : rc);
}
