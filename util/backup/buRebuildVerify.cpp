// Shadow rebuild and verification: both reconcile a shadow with the backup
// server's inventory (a query file in path order) or with a candidate list in
// inode order. Records are put in path order through a path index file that
// the system sort command writes; records are then read back by position.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "classes/basic/cxiStd.h"
#include "classes/basic/vorqerrno.h"
#include "pc/fc/fcstring.h"
#include "pc/pcrulesexp.h"
#include "util/backup/buhelper.h"

namespace buhelper {

namespace {

// Joins inventories that arrive in different orders by sorting small index lines, a file offset
// and a path, instead of whole records. sortPDRListByPathname writes and sorts the index,
// readIndexFile returns its entries, and the caller seeks to the offset in the unsorted file for
// the full record. rebuildShadow merges that index with the server's query file and writes a new
// shadow. Verify walks the shadow against the query the same way, or against a candidate list by
// inode, and only reports. The path merges compare with strcmp, so index and query must both be in
// plain byte order.
const char* sortWord() {
    static const char* word = nullptr;
    const char* opt = getenv("QZBACKUP_SORT_OPTIONS");
    if (opt && strlen(opt) < 4096) return opt;
    if (!word) word = access("/etc/debian_version", F_OK) == 0 ? "LC_ALL=C /usr/bin/sort" : "LC_ALL=C /bin/sort";
    return word;
}

// The 9 is the length of ".qzbackup", so any path beginning with those characters matches, while
// "." must be the whole path.
bool internalIndexPath(const char* p) { return strcmp(p, ".") == 0 || strncmp(p, ".qzbackup", 9) == 0; }

bool unsupportedBytes(const char* p) { return strchr(p, 0x18) || strchr(p, 0x19); }

}  // namespace

// The sort writes a temporary made beside the output (mkstemp), which then
// replaces the output: a link planted at the output's name is never written
// through.
int sortFile(const char* input, const char* output, const char* tmpDir, const char* options) {
    // Its destructor removes the temporary on each return before the commit, so a failed sort
    // leaves the previous output as it was.
    ReplacedFile sorted;
    if (int rc = sorted.create(output, false)) {
        fprintf(stderr, "wqbuhelper: sortFile: could not create a temporary file beside %s: %s\n", output,
                strerror(rc));
        return -1;
    }
    fcString line;
    // The finished command reads: sort word, options, -T directory, -o temporary, input. Only the
    // three paths are quoted for the shell; the options are meant to be split into words.
    line.appendf("%s %s -T ", sortWord(), options);
    pcRulesExp::appendShellQuoted(line, tmpDir ? tmpDir : "/tmp");
    line += " -o ";
    pcRulesExp::appendShellQuoted(line, sorted.tempName());
    line += " ";
    pcRulesExp::appendShellQuoted(line, input);
    line += " > /dev/null";
    if (strlen(line.c_str()) > 8191) {
        fprintf(stderr, "wqbuhelper: sortFile: command line too long\n");
        return -1;
    }
    // Pending output is written out first, so that messages of this process come before those of
    // the command.
    fflush(nullptr);
    int status = decodeWaitStatus(system(line.c_str()));
    if (status != 0) {
        fprintf(stderr, "wqbuhelper: sortFile: system(%s) returned %d\n", line.c_str(), status);
        return status;
    }
    // sort has filled the temporary by name; commit() then syncs it through the descriptor still
    // open here and renames it over the output.
    if (int rc = sorted.commit()) {
        fprintf(stderr, "wqbuhelper: sortFile: could not put the sorted file in place at %s: %s\n", output,
                strerror(rc));
        return -1;
    }
    return 0;
}

// Reads the input once, noting the start offset and path of each record in a file named input plus
// ".path", and sorts that file into output. prefix receives the leading fields for placeholder
// records. The ".path" file is removed whether or not the sort succeeds.
int sortPDRListByPathname(const char* input, bool inputIsList, const char* output, std::string& prefix,
                          const char* tmpDir) {
    PolicyRecord rec;
    rec.from(input, inputIsList);
    if (!rec.allocated()) {
        fprintf(stderr, "PROGRAM: sortPDRListByPathname: failed to allocate memory\n");
        return -1;
    }
    FILE* in = nullptr;
    FILE* tmp = nullptr;
    std::string tmpPath = std::string(input) + ".path";
    if (int err = openInputFile(input, false, false, &in)) {
        fprintf(stderr, "wqbuhelper: fopen scan result file: %s\n", strerror(err));
        fprintf(stderr, "wqbuhelper: sortPDRListByPathname: could not open %s\n", input);
        return -1;
    }
    if (int err = createRunFile(tmpPath.c_str(), &tmp)) {
        fprintf(stderr, "wqbuhelper: fopen tmp shadow file: %s\n", strerror(err));
        fprintf(stderr, "wqbuhelper: sortPDRListByPathname: could not open %s\n", tmpPath.c_str());
        cxiFclose(in);
        return -1;
    }
    // Stands when the input has no record to copy fields from; it has the same eight fields as the
    // prefix built below.
    prefix = "0000:0000000000000000:000000000000000d:-0x1:0:0:0:0";
    int rc = 0;
    for (bool first = true;; first = false) {
        // Must be taken before the read: the offset has to be where the record starts, as readers
        // of the index seek there.
        off_t pos = ftello(in);
        if (pos < 0) {
            fprintf(stderr, "wqbuhelper: sortPDRListByPathname: ftell fail err=%d\n", errno);
            rc = -1;
            break;
        }
        rc = readPolicyRecord(in, rec, false);
        if (rc != 0 || rec.eof) break;
        // Sixteen hex digits and one blank put the path at column 17, which readIndexFile relies
        // on. A record at offset 255 for a/b becomes "00000000000000ff a/b".
        if (fprintf(tmp, "%016llx %s\n", static_cast<unsigned long long>(pos), rec.path) < 0) {
            fprintf(stderr, "wqbuhelper rebuildshadow: write to %s fail err=%d\n", tmpPath.c_str(), errno);
            rc = -1;
            break;
        }
        if (first) {
            // class:weight, inode 13, generation all ones, size 0, rule:pool, flags 0
            std::string f[8];
            const char* p = rec.line;
            // Splits at the first seven colons. If one is missing, p becomes null and the
            // remaining fields stay empty.
            for (int i = 0; i < 8 && p; i++) {
                const char* c = strchr(p, ':');
                f[i].assign(p, c ? static_cast<size_t>(c - p) : strlen(p));
                p = c ? c + 1 : nullptr;
            }
            // Fields 0, 1, 5 and 6 come from the first record and the others are fixed:
            // "a:b:c:d:e:f:g:h" gives "a:b:000000000000000d:-0x1:0:f:g:0".
            prefix = f[0] + ":" + f[1] + ":000000000000000d:-0x1:0:" + f[5] + ":" + f[6] + ":0";
        }
    }
    cxiFclose(in);
    if (cxiFclose(tmp) != 0) fprintf(stderr, "wqbuhelper: fclose tmp shadow file: %s\n", strerror(errno));
    // The key runs from the second field to the end of the line, so blanks inside a path take part
    // in the order; -b leaves out the blank before it.
    if (rc == 0) rc = sortFile(tmpPath.c_str(), output, tmpDir, "-b -k 2");
    unlink(tmpPath.c_str());
    return rc;
}

// Returns the next entry that is not internal. At the end it sets *eofP and returns 0 with path
// and *posP untouched; a line it cannot parse gives -1.
int readIndexFile(FILE* in, std::string& path, UInt64* posP, bool* eofP) {
    char line[8192];
    *eofP = false;
    for (;;) {
        if (!fgets(line, sizeof line, in)) {
            *eofP = true;
            return 0;
        }
        unsigned long long pos = 0;
        int n = sscanf(line, "%016llx", &pos);
        size_t len = strlen(line);
        // Sixteen digits and a blank make 17 bytes, so at least one byte must follow before line +
        // 17 may be read as the path.
        if (n != 1 || len < 18) {
            fprintf(stderr, "wqbuhelper: readIndexFile: sscanf(%s) return %d\n", quoteInput(line, len).c_str(), n);
            return -1;
        }
        if (line[len - 1] == '\n') line[--len] = '\0';
        if (debugLevel > 4) fprintf(stderr, "readIndexFile:%lld:%s\n", pos, line + 17);
        if (internalIndexPath(line + 17)) continue;
        path.assign(line + 17);
        *posP = pos;
        return 0;
    }
}

namespace {
// Next blank-separated word of at most width characters: false when missing
// or too long.
bool word(const char*& p, char* out, size_t width) {
    while (*p == ' ') p++;
    const char* s = p;
    while (*p && *p != ' ' && *p != '\n') p++;
    // p is left on the blank or newline after the word, and the next call skips the blanks.
    size_t len = static_cast<size_t>(p - s);
    if (len == 0 || len > width) return false;
    memcpy(out, s, len);
    // width does not count this terminator, so the caller's array needs width + 1 bytes: 12 for a
    // width of 11.
    out[len] = '\0';
    return true;
}
}  // namespace

// Parses "flag mdate mtime cdate ctime size length!path". Returns 0 for a record or the end of the
// file, 22 for a path length over 4096 and -1 for a line that does not fit. The date fields are
// filled while parsing, so after a failure q may hold a mixture of two records.
int readQueryRecord(FILE* in, QueryRecord& q, bool* eofP) {
    *eofP = false;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t got = getline(&line, &cap, in);
    if (got <= 0) {
        free(line);
        *eofP = true;
        return 0;
    }
    if (debugLevel > 4) fprintf(stderr, "wqbuhelper:readQueryRecord: lineP=%s", line);
    const char* p = line;
    char* stop = nullptr;
    int rc = 0;
    long flag = strtol(p, &stop, 10);
    // The number must have digits and end at a blank; "12x" stops at the x and is refused.
    bool ok = stop != p && *stop == ' ';
    p = stop;
    ok = ok && word(p, q.mdate, 11) && word(p, q.mtime, 11) && word(p, q.cdate, 11) && word(p, q.ctime, 15);
    long long size = 0;
    long plen = 0;
    if (ok) {
        size = strtoll(p, &stop, 10);
        ok = stop != p && *stop == ' ';
        p = stop;
    }
    if (ok) {
        // The length ends at '!' and the path starts right after it. Since the path is taken by
        // count, it may itself contain blanks or '!'.
        plen = strtol(p, &stop, 10);
        ok = stop != p && *stop == '!' && plen >= 0;
        p = stop + 1;
    }
    // The bytes left on the line, without its newline, must cover the stated length: "5!a/b.c" has
    // exactly five and passes, "6!a/b.c" is refused. When parsing failed earlier, p is not used.
    if (ok && plen > 4096) rc = 22;
    else if (!ok || static_cast<long>(line + got - (line[got - 1] == '\n' ? 1 : 0) - p) < plen) {
        fprintf(stderr, "wqbuhelper: readQueryRecord: failed to parse query record line [%s]\n",
                quoteInput(line, static_cast<size_t>(got)).c_str());
        rc = -1;
    } else {
        q.ctimeFlag = static_cast<int>(flag);
        q.size = size;
        q.path.assign(p, static_cast<size_t>(plen));
        if (debugLevel >= 5)
            fprintf(stderr, "wqbuhelper:readQueryRecord: len=%d, pathname=%s, size=%lld\n", static_cast<int>(plen),
                    q.path.c_str(), size);
    }
    // getline allocated this buffer; path was copied out of it, so nothing in q points into it.
    free(line);
    return rc;
}

// ---------------------------------------------------------------- rebuild
namespace {

// Pads or cuts the date to 10 characters and the time to 8, then adds a zero fraction: 10 + 1 + 8
// + 7 = 26 characters. The merge relies on this layout when it compares the first 19 and replaces
// the fraction.
std::string serverTime(const char* date, const char* time) {
    char buf[64];
    snprintf(buf, sizeof buf, "%10.10s %8.8s.000000", date, time);
    return buf;
}

// Writes a record for a server object whose path the list lacks, using the prefix in place of real
// inode data and "root resdnt" as fileset and migration state.
int writePlaceholder(FILE* out, const std::string& prefix, const QueryRecord& q) {
    std::string show = serverTime(q.mdate, q.mtime) + " " + serverTime(q.cdate, q.ctime) + " " +
                       std::to_string(q.size) + " root resdnt";
    // Each text is preceded by its length. For path a/b and size 0 the line is the prefix, then
    // ":3!a/b:6!system;67!" and the 67 characters of show.
    return fprintf(out, "%s:%d!%s:6!system;%d!%s\n", prefix.c_str(), static_cast<int>(q.path.size()), q.path.c_str(),
                   static_cast<int>(show.size()), show.c_str()) < 0 ? -1 : 0;
}

// Goes to the offset from the index for the full list record and writes it as it is when the
// server's times agree; otherwise it writes the record with the server's times and size. Moves the
// position of list, which is therefore read only by offset.
int writeMergedRecord(FILE* out, FILE* list, UInt64 pos, const QueryRecord& q, PolicyRecord& rec) {
    if (fseeko(list, static_cast<off_t>(pos), SEEK_SET) != 0) {
        fprintf(stderr, "wqbuhelper: writeMergedRecord: fseek for scan file fail at offset=%lld, err=%d\n",
                static_cast<long long>(pos), errno);
        return -1;
    }
    if (readPolicyRecord(list, rec, false) != 0 || rec.eof) return -1;
    ShowParts s;
    if (parsePolicyShow(rec.line, s) != 0) return -1;
    std::string mtime = serverTime(q.mdate, q.mtime);
    std::string qctime = serverTime(q.cdate, q.ctime);
    // Nineteen characters cover date and time to the second. The fraction is left out because
    // serverTime fills it with zeros, so a list time ending in .123456 can still agree.
    bool sameM = s.mtime.compare(0, 19, mtime, 0, 19) == 0;
    if (sameM && (!q.ctimeFlag || s.ctime.compare(0, 19, qctime, 0, 19) == 0)) {
        if (debugLevel > 2) fprintf(stderr, "\tsame mtimes %s\n", rec.path);
        return fwrite(rec.line, 1, rec.lineLen, out) == rec.lineLen ? 0 : -1;
    }
    // Cuts the line at its last ';' so that everything before it is kept and only the attribute
    // text after it is rebuilt.
    char* semi = strrchr(rec.line, ';');
    if (!semi) return 0;
    *semi = '\0';
    // A negative size from the server means the list's own size is kept.
    long long size = q.size >= 0 ? q.size : s.size;
    std::string ctime = q.ctimeFlag ? qctime : s.ctime;
    // Character 19 is the point and 20 to 25 are the fraction, so "05.123456" at the end becomes
    // "05.000000". The length test keeps the replacement within a time of the expected form.
    if (!q.ctimeFlag && ctime.size() == 26) ctime.replace(20, 6, "000000");
    std::string show = mtime + " " + ctime + " " + std::to_string(size) + " " + s.fileset + " " + s.mig;
    if (show.size() > 509) {
        fprintf(stderr, "wqbuhelper: rebuildShadow: merged SHOW text too long for %s\n",
                quoteInput(rec.path, strlen(rec.path)).c_str());
        return -1;
    }
    // A state above 15 is written as 0; lower ones go over as they were read.
    if (rec.state > 15) changePDRState(rec.line, 0);
    if (debugLevel > 0) fprintf(stderr, "\t MERGED  %s\n", show.c_str());
    return fprintf(out, "%s;%d!%s\n", rec.line, static_cast<int>(show.size()), show.c_str()) < 0 ? -1 : 0;
}

}  // namespace

// Splits the attribute text after the last '!' into mtime, ctime, size, fileset and an optional
// migration state. The last check comes after the fields are set, so s must not be used when the
// result is -1.
int parsePolicyShow(const char* line, ShowParts& s) {
    const char* bang = strrchr(line, '!');
    if (!bang) {
        fprintf(stderr, "wqbuhelper: parsePolicyShow: could not find SHOW data\n");
        return -1;
    }
    std::string show(bang + 1);
    if (!show.empty() && show.back() == '\n') show.pop_back();
    if (show.size() > 255) {
        fprintf(stderr, "wqbuhelper: parsePolicyShow: could not copy SHOW data\n");
        return -1;
    }
    std::vector<std::string> w;
    size_t i = 0;
    // Splits at single blanks, so two in a row produce an empty word and shift the later fields by
    // one.
    while (i < show.size()) {
        size_t j = show.find(' ', i);
        if (j == std::string::npos) j = show.size();
        w.push_back(show.substr(i, j - i));
        i = j + 1;
    }
    static const char* const kMissing[] = {"could not find mtime date", "could not find mtime time",
                                           "could not find ctime date", "could not copy ctime",
                                           "could not find file size", "could not copy fileset name"};
    // The first six words are required and k also picks the message: with only four words, k = 4
    // reports the missing file size.
    for (size_t k = 0; k < 6; k++)
        if (w.size() <= k || (k == 5 && w[k].size() > 255)) {
            fprintf(stderr, "wqbuhelper: parsePolicyShow: %s\n", kMissing[k]);
            return -1;
        }
    s.mtime = w[0] + " " + w[1];
    s.ctime = w[2] + " " + w[3];
    // Base 0 lets the prefix choose the number system: "0x10" is read as 16 and "16" as 16.
    s.size = strtoll(w[4].c_str(), nullptr, 0);
    s.fileset = w[5];
    // A record without a seventh word counts as resident.
    s.mig = w.size() > 6 ? w[6] : "resdnt";
    if (s.mig.size() > 8) {
        fprintf(stderr, "wqbuhelper: parsePolicyShow: could not copy migration state\n");
        return -1;
    }
    return 0;
}

// Merges the query with the path index of fsList: a path on both sides gives a merged record, one
// only in the query a placeholder. A query out of byte order goes wrong without an error: with
// index a, c and query c, a, the entry for a is dropped while c is sought, and a then gets a
// placeholder. Open failures return -2 for the query, -3 for the list or its index and -4 for the
// output.
int rebuildShadow(const char* queryFile, const char* fsList, const char* outShadow, const char* tmpDir) {
    if (!queryFile || !fsList || !outShadow) {
        fprintf(stderr, "Usage: wqbuhelper rebuildShadow <qbs shadow file> <fs list file> <out shadow>\n");
        return -1;
    }
    std::string sorted = std::string(fsList) + ".Sorted", prefix;
    int rc = sortPDRListByPathname(fsList, true, sorted.c_str(), prefix, tmpDir);
    if (rc != 0) {
        fprintf(stderr, "wqbuhelper rebuildShadow : sort scan list file fail, rc = %d\n", rc);
        fprintf(stderr, "wqbuhelper:rebuildShadow: Failed with rc=%d\n", -1);
        return -1;
    }
    FILE *qf = nullptr, *idx = nullptr, *list = nullptr, *out = nullptr;
    auto openIn = [](const char* path, FILE** f, const char* what) {
        int err = openInputFile(path, false, false, f);
        if (err == 0) return true;
        fprintf(stderr, "wqbuhelper: fopen %s: %s\n", what, strerror(err));
        fprintf(stderr, "wqbuhelper: rebuildShadow: could not open %s\n", path);
        return false;
    };
    PolicyRecord rec;
    rec.from(fsList, true);
    QueryRecord q;
    // The shadow is written beside its name and put in place whole: a cut
    // shadow taken as the next update's previous one would expire every file.
    ReplacedFile outFile;
    if (!openIn(queryFile, &qf, "qbs query")) rc = -2;
    else if (!openIn(sorted.c_str(), &idx, "fs scan") || !openIn(fsList, &list, "fs scan")) rc = -3;
    else if (int err = outFile.create(outShadow, false)) {
        fprintf(stderr, "wqbuhelper: fopen out shadow: %s\n", strerror(err));
        fprintf(stderr, "wqbuhelper: rebuildShadow: could not open %s\n", outShadow);
        rc = -4;
    } else {
        out = outFile.stream();
    }
    // haveI means iPath holds an entry not yet used up. It survives from one query record to the
    // next, so an index entry ahead of the query waits its turn.
    bool qEof = false, iEof = false, haveI = false;
    std::string iPath;
    UInt64 iPos = 0;
    while (rc == 0) {
        int r = readQueryRecord(qf, q, &qEof);
        if (r != 0) {
            fprintf(stderr, "wqbuhelper: rebuildShadow: failed reading QBS record of %s, rc=%d\n", queryFile, r);
            rc = r;
            break;
        }
        // Index entries still unread here have no server object either, so ending with the query
        // leaves them out too.
        if (qEof) break;
        for (;;) {
            if (!haveI && !iEof) {
                if (readIndexFile(idx, iPath, &iPos, &iEof) != 0) {
                    fprintf(stderr, "wqbuhelper: rebuildShadow: failed reading list record\n");
                    rc = -1;
                    break;
                }
                haveI = !iEof;
            }
            // The index is used up, so this and every later query record becomes a placeholder.
            if (!haveI) {
                if (writePlaceholder(out, prefix, q) != 0) rc = -1;
                break;
            }
            int cmp = strcmp(q.path.c_str(), iPath.c_str());
            if (debugLevel > 3) fprintf(stderr, "rebuildcmp:%s\nrebuildcmp:%s\t%d\n", q.path.c_str(), iPath.c_str(), cmp);
            if (cmp > 0) {
                haveI = false;  // a file without server object is left out
                continue;
            }
            // The query path sorts before the waiting entry, so the list cannot contain it; haveI
            // stays set for the next query record.
            if (cmp < 0) {
                if (writePlaceholder(out, prefix, q) != 0) rc = -1;
            } else {
                haveI = false;
                if (writeMergedRecord(out, list, iPos, q, rec) != 0) {
                    fprintf(stderr, "wqbuhelper: rebuildShadow: writing merged record fail rc = %d\n", -1);
                    rc = -1;
                }
            }
            break;
        }
    }
    int c[4] = {0, 0, 0, 0};
    if (qf) c[0] = cxiFclose(qf);
    if (list) c[1] = cxiFclose(list);
    if (idx) c[2] = cxiFclose(idx);
    if (out) {
        int werr = ferror(out) ? errno : 0;
        // Only a run without errors is put in place. Otherwise abandon() below removes the
        // temporary and the old shadow keeps its name; after a commit it finds nothing left to
        // remove.
        c[3] = rc == 0 ? outFile.commit() : 0;
        if (c[3] || werr) fprintf(stderr, "wqbuhelper: rebuildShadow: could not write %s: %s\n", outShadow,
                                  strerror(c[3] ? c[3] : werr));
        outFile.abandon();
    }
    if (c[0] || c[1] || c[2] || c[3]) {
        fprintf(stderr, "wqbuhelper:rebuildShadow: db file I/O error [0%d 0%d 0%d 0%d]\n", c[0], c[1], c[2], c[3]);
        if (rc == 0) rc = -1;
    }
    if (rc != 0) fprintf(stderr, "wqbuhelper:rebuildShadow: Failed with rc=%d\n", rc);
    return rc;
}

// ---------------------------------------------------------------- verification
namespace {

// state is indexed by the record's state, so a value must be below 16 before it is used here. Of
// the other counts, only invalid and, in inode order, unhandled make the verification fail.
struct VerifyCounts {
    int state[16] = {0};
    int invalid = 0, unlinked = 0, unknown = 0, valid = 0, unhandled = 0, unsupported = 0;
};

// Checks the first line of a verified shadow; 0 or -1 with its message.
int checkHeader(const char* line, const char* shadow) {
    const char* p = line;
    std::string f[6];
    static const size_t kLimit[6] = {255, 255, 255, 8191, 255, 255};
    static const char* const kName[6] = {"magic", "tag", "format", "backup directory", "program", "count"};
    // All six fields must end in ':', the last one too: "m:t:1400:/d:p:0:" passes this loop, but
    // without the final colon it is refused.
    for (int i = 0; i < 6; i++) {
        const char* c = strchr(p, ':');
        if (!c) {
            fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::could not get shadow header in %s\n", shadow);
            return -1;
        }
        if (static_cast<size_t>(c - p) > kLimit[i]) {
            fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::shadow header field %s too long in %s\n", kName[i], shadow);
            return -1;
        }
        f[i].assign(p, static_cast<size_t>(c - p));
        p = c + 1;
    }
    // The third field must be the number 1400, the one shadow format accepted here.
    if (atoi(f[2].c_str()) != 1400) {
        fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::shadow file version %d shadow hdr version %s\n", 1400, f[2].c_str());
        return -1;
    }
    if (debugLevel > 4)
        fprintf(stderr, "wqbuhelper:VERIFYSHADOW::1::shadow header(version %d backupdir %s)\n", 1400, f[3].c_str());
    return 0;
}

// The default report: a new file under /tmp, never one that is there already.
FILE* openDefaultReport(std::string& name) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char base[128];
    snprintf(base, sizeof base, "/tmp/wqbuhelper.verifyShadow.%4d%02d%02d.%02d%02d%02d", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // The name is exact only to the second, so runs within one second meet here: the first gets
    // the plain name, later ones .1, .2 and so on up to .999. An error other than an existing name
    // ends the search at once.
    for (int i = 0; i < 1000; i++) {
        name = i ? std::string(base) + "." + std::to_string(i) : base;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fdopen(fd, "w");
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Accepts null as a wrong state, so callers may pass a record that has none.
bool goodMig(const char* m) {
    return m && (strcmp(m, "resdnt") == 0 || strcmp(m, "migrat") == 0 || strcmp(m, "premig") == 0);
}

// Checks a shadow in one of two ways: with a query path, against the server's inventory in path
// order; without, against the candidate list in inode order. s and l hold the current shadow and
// list records, and both walks write findings to report and add to n. open() must succeed before
// either walk, and run() closes what it opened.
class Verify {
public:
    Verify(const char* s, const char* l, const char* r, const char* q, const char* t)
        : shadowPath(s), listPath(l), reportArg(r), queryPath(q), tmpDir(t) {}
    int run();

private:
    int open();
    int inodeOrder();
    int pathOrder();
    void examine(const PolicyRecord& r, bool pathMode);
    void onlyInShadow(const PolicyRecord& r);
    void summary(bool pathMode);
    int readShadow();
    int readList();

    const char *shadowPath, *listPath, *reportArg, *queryPath, *tmpDir;
    FILE *shadow = nullptr, *list = nullptr, *report = nullptr;
    std::string reportName;
    PolicyRecord s, l;
    VerifyCounts n;
};

int Verify::open() {
    s.from(shadowPath, false);
    l.from(listPath, true);
    if (!s.allocated() || !l.allocated()) {
        fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::failed to allocate memory\n");
        return -1;
    }
    Errno e = VORQErrnoFull(openInputFile(shadowPath, false, false, &shadow));
    // In path order the candidate list is not opened, though run() still requires its name.
    if (e == 0 && !queryPath) {
        e = VORQErrnoFull(openInputFile(listPath, false, false, &list));
        if (e) fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::could not open %s for read (error=%d)\n", listPath, e);
    } else if (e) {
        fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::could not open %s for read (error=%d)\n", shadowPath, e);
    }
    if (e) return -1;
    // A missing name or the word NONE selects a default report under /tmp, whose name is kept for
    // the closing message.
    if (reportArg && strcmp(reportArg, "NONE") != 0) {
        if (strlen(reportArg) > 4095) {
            fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::report path too long\n");
            return -1;
        }
        reportName = reportArg;
        e = cxiFopen(reportArg, "w", &report, cxiNoInherit);
    } else {
        report = openDefaultReport(reportName);
        e = report ? 0 : 1;
    }
    if (e) {
        fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::could not open %s for write (error=%d)\n", reportName.c_str(), e);
        return -1;
    }
    // Large enough for the longest header that checkHeader accepts: 8191 + 5 * 255 characters and
    // 6 colons make 9472.
    char first[16384];
    if (!fgets(first, sizeof first, shadow)) {
        fprintf(stderr, "wqbuhelper::VERIFYSHADOW::1::could not get shadow header in %s\n", shadowPath);
        return -1;
    }
    // The header line has been consumed by the check; the record reader has to start from the top
    // of the file.
    rewind(shadow);
    return checkHeader(first, shadowPath);
}

// Checks one record by itself, without the other side. In inode order states below 16 are counted;
// in path order anything but 0 is reported as an error. A record with a bad migration state and a
// bad flag adds two to invalid.
void Verify::examine(const PolicyRecord& r, bool pathMode) {
    if (!goodMig(r.migState)) {
        fprintf(report, "Wrong migration state flag: %016llx %s %s\n", (unsigned long long)r.ino, r.path,
                r.migState ? r.migState : "");
        n.invalid++;
    }
    if (!pathMode) {
        if (r.state < 16) n.state[r.state]++;
    } else if (r.state == 0) {
        n.state[0]++;
    } else {
        fprintf(report, "Record flag is error: %016llx %s 0x%x\n", (unsigned long long)r.ino, r.path, r.state);
        n.invalid++;
    }
}

// A fileset name suggests the files went away with an unlinked fileset, which is counted but does
// not fail the verification; without a name the entry is invalid.
void Verify::onlyInShadow(const PolicyRecord& r) {
    if (r.fileset && *r.fileset) {
        fprintf(report, "Files only in shadow(could be unlinked fset): %016llx %s %s\n", (unsigned long long)r.ino, r.path, r.fileset);
        n.unlinked++;
    } else {
        fprintf(report, "Unvalid file in shadow: %016llx %s\n", (unsigned long long)r.ino, r.path);
        n.invalid++;
    }
}

// Records with result 2 or 3 are reported, counted as invalid and passed over, so the walk sees
// only usable ones. End of file returns 0 with s.eof set.
int Verify::readShadow() {
    for (;;) {
        int rc = readPolicyRecord(shadow, s, true);
        if (rc == 2 || rc == 3) {
            fprintf(report, "INTERNAL file or UNSUPPORTED characters in shadow: %016llx %s\n", (unsigned long long)s.ino, s.path);
            n.invalid++;
            continue;
        }
        return rc;
    }
}

// Unlike in the shadow, unsupported characters here are only counted and internal paths are
// dropped without a finding. End of file is not counted as a valid entry.
int Verify::readList() {
    for (;;) {
        int rc = readPolicyRecord(list, l, true);
        if (rc == 2) { n.unsupported++; continue; }
        if (rc == 3) {
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper: verifyShadow skipping internal path [%s]\n", l.path);
            continue;
        }
        if (rc == 0 && !l.eof) n.valid++;
        return rc;
    }
}

int Verify::inodeOrder() {
    // Inode of a CHANGE, DELETE or EXPIRE record that still waits for its companion; 0 means none
    // is waiting.
    UInt64 pairIno = 0;
    std::string pairPath;
    // Reports a waiting inode whose companion did not follow: CHANGE for 5 and then NORMAL for 7
    // gives lastIno 5, currIno 7. The reset comes after the message, which needs the old value.
    auto broken = [&](UInt64 curr) {
        fprintf(report, "Check lastIno failed: lastIno %016llx lastPath %s currIno %016llx\n", (unsigned long long)pairIno,
                pairPath.c_str(), (unsigned long long)curr);
        n.invalid++;
        pairIno = 0;
    };
    if (int rc = readList()) return rc;
    if (int rc = readShadow()) return rc;
    while (!s.eof && !l.eof) {
        if (debugLevel > 4) fprintf(stderr, "wqbuhelper::verifyShadow(list %x shadow %x) comparing \n %s %s\n", l.state, s.state, l.line, s.line);
        UInt32 st = s.state;
        bool nextL = false;
        examine(s, false);
        // Only the shadow moves on after this record. The list record stays for the companion with
        // the same inode, which is compared with it in the last branch.
        if (st == CHANGE) {
            if (pairIno) broken(s.ino);
            pairIno = s.ino;
            pairPath = s.path;
            fprintf(report, "File with CHANGE flag: %016llx %s\n", (unsigned long long)s.ino, s.path);
        } else if (st == DELETE || st == EXPIRE) {
            // Waits for a companion only if the list still has this inode and path; for a file
            // that is gone, the record stands alone.
            if (s.ino == l.ino && strcmp(s.path, l.path) == 0) {
                if (pairIno && pairIno != s.ino) broken(s.ino);
                pairIno = s.ino;
                pairPath = s.path;
            }
            if (st == EXPIRE) fprintf(report, "File with EXPIRE flag: %016llx %s\n", (unsigned long long)s.ino, s.path);
        } else if (st != NORMAL && st != METACH && st != BACKUP) {
            fprintf(report, "Record flag is UNKNOWN: %016llx %s\n", (unsigned long long)s.ino, s.path);
            n.unknown++;
        } else {
            if (pairIno && pairIno != s.ino) broken(s.ino);
            // Both sides are in inode order, so a shadow inode below the current list inode cannot
            // turn up later in the list.
            if (s.ino < l.ino) {
                onlyInShadow(s);
                pairIno = 0;
            } else if (s.ino == l.ino) {
                if (strcmp(s.path, l.path) != 0) {
                    fprintf(report, "Inode/Path not matched: shadow %016llx %s list %016llx %s\n", (unsigned long long)s.ino,
                            s.path, (unsigned long long)l.ino, l.path);
                    n.invalid++;
                } else if (diffShowData(s.show, l.show, s.fileset, l.fileset, s.migState, l.migState) != 0) {
                    // Same inode and path, so only the attributes can differ; both sides still
                    // move on afterwards.
                    fprintf(report, "Attr not matched: shadow %016llx %s %s list %016llx %s %s\n", (unsigned long long)s.ino,
                            s.path, s.show, (unsigned long long)l.ino, l.path, l.show);
                    n.invalid++;
                }
                nextL = true;
            } else {
                fprintf(report, "Unhandled file in prep list: %016llx %s\n", (unsigned long long)l.ino, l.path);
                n.unhandled++;
                // With shadow 9 and list 7, the list moves to 9 and the shadow record goes through
                // examine() again; without this step it would be counted twice.
                n.state[st]--;  // examined again with the next list record
                if (int rc = readList()) return rc;
                pairIno = 0;
                continue;
            }
        }
        if (nextL) {
            if (int rc = readList()) return rc;
            pairIno = 0;
        }
        if (int rc = readShadow()) return rc;
    }
    // The shadow has ended, so what is left in the list has no entry there.
    while (!l.eof) {
        fprintf(report, "Unhandled file in prep list: %016llx %s\n", (unsigned long long)l.ino, l.path);
        n.unhandled++;
        if (int rc = readList()) return rc;
    }
    // The list has ended. DELETE and EXPIRE records are expected to have no file in it, so they
    // are not reported as present only in the shadow.
    while (!s.eof) {
        if (s.state < 16) n.state[s.state]++;
        if (s.state == CHANGE) fprintf(report, "File with CHANGE flag: %016llx %s\n", (unsigned long long)s.ino, s.path);
        if (s.state == EXPIRE) fprintf(report, "File with EXPIRE flag: %016llx %s\n", (unsigned long long)s.ino, s.path);
        if (s.state != DELETE && s.state != EXPIRE) onlyInShadow(s);
        if (int rc = readShadow()) return rc;
    }
    return 0;
}

// Sorts an index of the shadow by path and walks it beside the query, reading each shadow record
// at its indexed offset. The shadow stream is moved by these seeks, so this walk and inodeOrder()
// cannot share a run.
int Verify::pathOrder() {
    std::string sorted = std::string(shadowPath) + ".Sorted", prefix;
    int rc = sortPDRListByPathname(shadowPath, false, sorted.c_str(), prefix, tmpDir);
    if (rc != 0) {
        fprintf(stderr, "wqbuhelper:VERIFYSHADOW::1::sort scan shadow file fail, rc = %d\n", rc);
        return rc;
    }
    FILE *idx = nullptr, *qf = nullptr;
    Errno e = VORQErrnoFull(openInputFile(sorted.c_str(), false, false, &idx));
    if (e) fprintf(stderr, "wqbuhelper:VERIFYSHADOW::1::could not open %s for read (error=%d)\n", sorted.c_str(), e);
    else if ((e = VORQErrnoFull(openInputFile(queryPath, false, false, &qf))) != 0)
        fprintf(stderr, "wqbuhelper:VERIFYSHADOW::1::could not open %s for read (error=%d)\n", queryPath, e);
    rc = e ? -1 : 0;
    QueryRecord q;
    // haveQ and haveI mark a record on that side not yet used up; only a side without one is read
    // again, which keeps the two in step.
    bool qEof = false, iEof = false, haveQ = false, haveI = false;
    std::string iPath;
    UInt64 iPos = 0;
    while (rc == 0) {
        if (!haveQ && !qEof) {
            int r = readQueryRecord(qf, q, &qEof);
            if (r) {
                fprintf(stderr, "wqbuhelper:VERIFYSHADOW::1::failed reading QBS QueryShadow record of %s, rc=%d\n", queryPath, r);
                rc = r;
                break;
            }
            // Such paths are counted and passed over before any comparison, so they are not
            // reported as absent from the shadow.
            if (!qEof && (strncmp(q.path.c_str(), ".qzbackup", 9) == 0 || unsupportedBytes(q.path.c_str()))) {
                n.unsupported++;
                continue;
            }
            haveQ = !qEof;
        }
        if (!haveI && !iEof) {
            if (readIndexFile(idx, iPath, &iPos, &iEof) != 0) {
                fprintf(stderr, "wqbuhelper: verifyShadow: failed reading sorted shadow record\n");
                rc = -1;
                break;
            }
            if (!iEof) {
                if (fseeko(shadow, static_cast<off_t>(iPos), SEEK_SET) != 0) {
                    fprintf(stderr, "wqbuhelper: verifyShadow: cannot seek to offset %lld of shadow file, err=%d\n", (long long)iPos, errno);
                    rc = -1;
                    break;
                }
                int r = readPolicyRecord(shadow, s, true);
                // haveI stays false, so the next round reads another index entry while the current
                // query record waits.
                if (r == 2 || r == 3) {
                    fprintf(report, "INTERNAL file or UNSUPPORTED characters in shadow: %016llx %s\n", (unsigned long long)s.ino, s.path);
                    n.invalid++;
                    continue;
                }
                // The index was made from this same file, so an end of file at an indexed offset
                // is an error and not the end of the walk.
                if (r != 0 || s.eof) {
                    fprintf(stderr, "wqbuhelper: verifyshadow: read shadow file failed at offset %lld\n", (long long)iPos);
                    rc = r ? r : -1;
                    break;
                }
                haveI = true;
            }
        }
        if (!haveQ && !haveI) break;
        // A side that has ended counts as the larger one: without a query record the shadow entry
        // is left over (1), without a shadow record the query entry is (-1).
        int cmp = !haveQ ? 1 : !haveI ? -1 : strcmp(q.path.c_str(), s.path);
        if (haveQ && haveI) {
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper::verifyshadow comparing \n %s %s \n", q.path.c_str(), s.line);
            examine(s, true);
        }
        if (cmp == 0) {
            // Each of the server's four date and time words must occur somewhere in the attribute
            // text. The comparison is made only when the query record carries a nonzero ctimeFlag.
            if (q.ctimeFlag && (!strstr(s.show, q.mdate) || !strstr(s.show, q.mtime) || !strstr(s.show, q.cdate) ||
                                !strstr(s.show, q.ctime))) {
                fprintf(report, "Attribute is error: %016llx %s %s\n", (unsigned long long)s.ino, s.path, s.show);
                n.invalid++;
            }
            haveQ = haveI = false;
        } else if (cmp < 0) {
            fprintf(report, "File doesn't exist in Shadow: %s\n", q.path.c_str());
            n.invalid++;
            haveQ = false;
            // Takes back what examine() just counted. With query a, b and shadow b, the round for
            // a counts b and removes it here; the round for b then counts it once. Only state 0 is
            // counted in path order, hence the comparison.
            if (haveI) n.state[0] -= s.state == 0;  // examined again with the next query record
        } else {
            fprintf(report, "Unvalid file in shadow: %016llx %s\n", (unsigned long long)s.ino, s.path);
            n.invalid++;
            haveI = false;
        }
    }
    if (idx) cxiFclose(idx);
    if (qf) cxiFclose(qf);
    return rc;
}

void Verify::summary(bool pathMode) {
    printf("wqbuhelper verifyshadow summary infomation:\n");
    static const char* const kNames[6] = {"NORMAL(0x0)", "METACH(0xa)", "BACKUP(0xb)", "CHANGE(0xc)", "DELETE(0xd)", "EXPIRE(0xe)"};
    static const int kStates[6] = {0, 0xa, 0xb, 0xc, 0xd, 0xe};
    // In path order only state 0 is counted, so only its line is printed.
    for (int i = 0; i < (pathMode ? 1 : 6); i++) {
        char label[64];
        snprintf(label, sizeof label, "total number of entries with record flag %s", kNames[i]);
        // The width of 61 puts the colon in the same column as in the fixed texts below.
        printf("%-61s:%d\n", label, n.state[kStates[i]]);
    }
    struct Line { const char* text; int value; };
    const Line lines[] = {
        {"total number of invalid entries in shadow                    :%d\n", n.invalid},
        {"total number of files (unlinked fileset) in shadow           :%d\n", n.unlinked},
        {"total number of entries with wrong record flag in shadow     :%d\n", n.unknown},
        {"total number of valid entries in list                        :%d\n", pathMode ? 0 : n.valid},
        {"total number of unhandled files in list                      :%d\n", pathMode ? 0 : n.unhandled},
        {"total number of entries with unsupported characters in list  :%d\n", n.unsupported},
    };
    // Unlike the state lines above, these are left out when zero, which also hides the two list
    // counts set to 0 for path order.
    for (const Line& l : lines)
        if (l.value) printf(l.text, l.value);
    printf("verifyShadow done, see %s to track files that cannot pass verification\n", reportName.c_str());
}

int Verify::run() {
    if (!shadowPath || !listPath) {
        fprintf(stderr, "Usage: verifyshadow <shadowFile> <prepListFile> [ <outputFile> <qbsQueryFile> <sortDirectory>]\n");
        return -1;
    }
    bool pathMode = queryPath != nullptr;
    int rc = open();
    // Remembers a failure before the walk began, so that the result line does not present counts
    // from a check that did not run.
    bool early = rc != 0;
    if (rc == 0) rc = pathMode ? pathOrder() : inodeOrder();
    if (rc == 0) {
        summary(pathMode);
        // 1 means the check ran and found something; other nonzero values mean it could not be
        // completed. Unlinked, unknown and unsupported entries alone leave the result at 0.
        rc = (n.invalid || (!pathMode && n.unhandled)) ? 1 : 0;
    }
    if (shadow) cxiFclose(shadow);
    if (list) cxiFclose(list);
    if (report) fclose(report);
    if (rc == 0) printf("::VERIFYSHADOW::0::\n");
    else if (early || rc != 1) printf("::VERIFYSHADOW::%d::%d::%d::\n", rc, 0, 0);
    else printf("::VERIFYSHADOW::%d::%d::%d::\n", rc, n.invalid, n.unhandled);
    fflush(stdout);
    return rc;
}

}  // namespace

int verifyShadow(const char* shadow, const char* prepList, const char* report, const char* queryFile, const char* tmpDir) {
    Verify v(shadow, prepList, report, queryFile, tmpDir);
    return v.run();
}

}  // namespace buhelper
