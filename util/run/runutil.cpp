// Run utilities.
#include "util/run/runutil.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "tasking/lockthing.h"
#include "util/run/runsettings.h"
#include "util/run/statcounter.h"

namespace {
// Builds file names and shell command lines, runs those lines, and prints time stamps and pauses
// for debugging. A sort takes one path: sort_file assembles the quoted line, run_sort_line picks
// the impact class, and run_command_line flushes the streams, calls system and turns a failure
// into a warning code, messages and an impact count. The file-name helpers extend the text already
// in the string, while merge_files_str and read_small_text replace it.
void dotPart(fcString& s) {
    if (s.isEmpty() || s[s.length() - 1] != '.') s += '.';
}
void numPart(fcString& s, unsigned v) {
    if (v == 0xffffffffu) return;
    dotPart(s);
    if (v == 0xfffffffeu)
        s += '*';
    else
        s.appendf("%u", v);
}
}  // namespace

// Base "x", a 3, b 0xfffffffe, c 0xffffffff and name "n" give "x.3.*.n". A zero is dropped only
// for a; for b or c it is written as ".0".
fcString& fab_pilname(fcString& out, const char* base, unsigned a, unsigned b, unsigned c,
                      const char* name) {
    if (base) out += base;
    if (a) {
        dotPart(out);
        out.appendf("%u", a);
    }
    numPart(out, b);
    numPart(out, c);
    if (name && *name) {
        dotPart(out);
        out += name;
    }
    return out;
}

fcString& append_slash_or_dot(fcString& p) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory also gets "/". A path that cannot be
    // examined gets ".".
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        p += '/';
    else
        p += '.';
    return p;
}

long stat_file_size(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

int split(std::vector<fcString>& fields, char separator, const fcString& text) {
    fields.clear();
    const char* s = text.c_str();
    int len = text.length();
    int start = 0;
    for (int i = 0; i < len; i++) {
        if (s[i] == separator) {
            fields.emplace_back(s + start, i - start);
            start = i + 1;
        }
    }
    // "a,,b," gives "a", "" and "b": inner empty pieces are kept, but nothing is added when the
    // text ends at a separator. Empty text gives 0 pieces.
    if (start < len) fields.emplace_back(s + start, len - start);
    return static_cast<int>(fields.size());
}

int sort_file(const char* file, const char* sortCmd, const char* opts, const char* tmpDir) {
    fcString line(sortCmd ? sortCmd : "LC_ALL=C /usr/bin/sort");
    line += ' ';
    // The options go in unquoted, so the shell splits them into separate words.
    if (opts) line += opts;
    if (tmpDir && *tmpDir) {
        line += " -T ";
        pcRulesExp::appendShellQuoted(line, tmpDir);
    }
    line += " -o ";
    // The same file is output and input. This works because sort reads all its input before it
    // opens the -o file.
    pcRulesExp::appendShellQuoted(line, file);
    line += ' ';
    pcRulesExp::appendShellQuoted(line, file);
    if (debugg) fprintf(sidbug, "~ sort_file: %s\n", line.c_str());
    return run_sort_line(line.c_str(), nullptr);
}

int run_sort_line(const char* line, const char* errFile) {
    return run_command_line(line, errFile, IMPACT_SORT_FAILED);
}

// Text still buffered here would otherwise appear after the child's own output when both write to
// the same place.
void flushRunStreams() {
    fflush(sidout);
    fflush(siderr);
    fflush(sidbug);
    if (progressStream) fflush(progressStream);
    fflush(stdout);
    fflush(stderr);
}

int run_command_line(const char* line, const char* errFile, int impactClass) {
    flushRunStreams();
    int status = system(line);
    if (status == 0) return 0;
    // An exit code of 2 arrives as status 512 and is reported as 2. A shell killed by signal 9 has
    // no exit code, so the raw status 9 is used.
    int code = (status != -1 && WIFEXITED(status) && WEXITSTATUS(status)) ? WEXITSTATUS(status) : status;
    // When system itself fails it answers -1, which becomes 1 here, so callers see a positive code
    // for a failure.
    if (code < 0) code = -code;
    set_warn(code);
    fprintf(siderr, CATMSG(27, 318), line, code);
    if (errFile) {
        fcString text;
        if (read_small_text(errFile, text) && !text.isEmpty()) fprintf(siderr, CATMSG(27, 379), line, text.c_str());
    }
    impact(impactClass, 1);
    return code;
}

bool read_small_text(const char* path, fcString& out) {
    out = "";
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    // One trailing newline is the command's line end, not part of the text.
    if (n && buf[n - 1] == '\n') n--;
    out.set(buf, static_cast<int>(n));
    return true;
}

// With "sort", options "-k1", merge set, output "o" and files "a b" the line is: sort -k1 -m -o
// 'o' a b.
fcString& merge_files_str(fcString& out, const char* sortCmd, const char* files, const char* tmpDir,
                          const char* opts, const char* errFile, const char* outFile, bool merge,
                          bool unique) {
    out = sortCmd;
    if (opts) {
        out += ' ';
        out += opts;
    }
    if (tmpDir && *tmpDir) {
        out += " -T ";
        pcRulesExp::appendShellQuoted(out, tmpDir);
    }
    if (merge) out += " -m";
    if (unique) out += " -u";
    if (errFile) {
        out += " 2>";
        pcRulesExp::appendShellQuoted(out, errFile);
    }
    if (outFile) {
        out += " -o ";
        pcRulesExp::appendShellQuoted(out, outFile);
    }
    out += ' ';
    if (files) out += files;
    if (debugg) fprintf(sidbug, "~ merge_files_str: %s\n", out.c_str());
    return out;
}

void service_check(const char* what) {
    fprintf(siderr, CATMSG(27, 447), what ? what : "");
    impact(IMPACT_SERIOUS, 1);
    set_warn(14);
}

void time_stamp_msg(const char* msg, time_stamp_t* stamp, const char* tag) {
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tms t;
    times(&t);
    // The child times cover children already waited for, so the processor time of finished shell
    // commands is included.
    double user = (t.tms_utime + t.tms_cutime) / ticks;
    double sys = (t.tms_stime + t.tms_cstime) / ticks;
    double wall = tv.tv_sec + tv.tv_usec / 1e6;
    struct tm tmv;
    gmtime_r(&tv.tv_sec, &tmv);
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d@%H:%M:%S", &tmv);
    int ms = static_cast<int>(tv.tv_usec / 1000);
    if (stamp) {
        if (msg) {
            // On a stamp's first use the wall difference is 0, but user and system show the full
            // totals since the process began.
            double dw = stamp->set ? wall - stamp->wall : 0;
            double du = stamp->set ? user - stamp->user : user;
            double ds = stamp->set ? sys - stamp->sys : sys;
            fprintf(sidbug, "%s %s.%03d (+%1.3f,+%1.3f,+%1.3f): %s\n", tag ? tag : "", when, ms, dw, du, ds,
                    msg);
        }
        // The stamp restarts even when no message was given, so the next difference counts from
        // this call.
        stamp->set = true;
        stamp->wall = wall;
        stamp->user = user;
        stamp->sys = sys;
        return;
    }
    fprintf(sidbug, "%s %s.%03d (,%1.3f,%1.3f): %s\n", tag ? tag : "", when, ms, user, sys, msg ? msg : "");
}

void dbgPause(const char* label) {
    FILE* dbg = sidbug;
    if (statThreads) {
        ThreadThing::printTTs(dbg, "~ ");
        CodePlace::printCPs(dbg, false, "~ ");
    }
    fprintf(dbg, "~ ?? %s ??\n", label ? label : "");
    fflush(dbg);
    if (iPause) {
        // A period of 10 seconds gives 3333 ms, split below into 3 s and 333000000 ns.
        long ms = periSecs > 0 ? static_cast<long>(periSecs) * 1000 / 3 : 0;
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        // nanosleep writes the remaining time back into ts, so a signal does not shorten or
        // restart the pause.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    char line[10];
    // The buffer holds 9 characters and the NUL; the rest of a longer line stays for the next
    // read. Clearing the end-of-file mark lets a later pause try the input again.
    if (!fgets(line, sizeof line, stdin)) clearerr(stdin);
}

// "/tmp", prefix "w", number 12 and suffix "s" give "/tmp/w12.s".
fcString& fabricate_filename(fcString& out, const char* prefix, unsigned number, const char* suffix) {
    if (!out.isEmpty()) out += '/';
    if (prefix) out += prefix;
    out.appendf("%u", number);
    if (suffix && *suffix) {
        out += '.';
        out += suffix;
    }
    return out;
}
