// Readers and the writer of the simple lists.
#include "util/cand/simplelist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/runctx.h"

namespace {
CodePlace& finalPlace() {
    static CodePlace cp("SimpFileListReader.final_rc");
    return cp;
}
constexpr long NAME_MAX_LEN = 2048;
constexpr long DIR_MAX_LEN = 8192;
constexpr long PATH_MAX_LEN = 5121;
constexpr long EXTRA_MAX_LEN = 16384;
// One byte more than EXTRA_MAX_LEN, the largest limit, so that each text fits with a closing NUL.
constexpr int SCRATCH = 16385;
}  // namespace

// Splits at the last slash: "/a/b/c" gives dir "/a/b" and name "c". When only one of the two is
// asked for, it gets the whole path. The search is bounded by len, so path needs no closing NUL.
void split_list_path(const char* path, int len, fcString* name, fcString* dir) {
    if (name && dir) {
        const char* slash = static_cast<const char*>(memrchr(path, '/', len));
        if (slash) {
            dir->set(path, static_cast<int>(slash - path));
            name->set(slash + 1, static_cast<int>(path + len - slash - 1));
        } else {
            *dir = "";
            name->set(path, len);
        }
    } else if (name) {
        name->set(path, len);
    } else if (dir) {
        dir->set(path, len);
    }
}

// ---- the interface ----

Inode2NameDBReader::Inode2NameDBReader() : pending(false), pIno(0), pGen(0), pA(0), pB(0), pType(0) {}
Inode2NameDBReader::~Inode2NameDBReader() = default;

// Hands out the pushed-back record once. The readers call this before they look at sticky, so a
// pushed-back record is still delivered after the end was met. Null outputs are passed over.
bool Inode2NameDBReader::takePending(unsigned long long& ino, unsigned long long& gen, unsigned long long* a,
                                     unsigned long long* b, fcString* name, fcString* dir, unsigned short* type) {
    if (!pending) return false;
    pending = false;
    ino = pIno;
    gen = pGen;
    if (a) *a = pA;
    if (b) *b = pB;
    if (name) *name = pName;
    if (dir) *dir = pDir;
    if (type) *type = pType;
    return true;
}

// The form without a directory is refused here; the other two give a pushed-back record or 42.
fcRC Inode2NameDBReader::readNext(unsigned long long&, unsigned long long&, unsigned long long&,
                                  unsigned long long&, fcString*, unsigned short*) {
    return 38;
}

fcRC Inode2NameDBReader::readNext(unsigned long long& ino, unsigned long long& gen, unsigned long long& a,
                                  unsigned long long& b, fcString* name, fcString* dir, unsigned short* type) {
    return takePending(ino, gen, &a, &b, name, dir, type) ? 0 : 42;
}

fcRC Inode2NameDBReader::readNext(unsigned long long& ino, unsigned long long& gen, fcString* name,
                                  fcString* dir, unsigned short* type) {
    return takePending(ino, gen, nullptr, nullptr, name, dir, type) ? 0 : 42;
}

// There is room for one record: a second push-back before the next read replaces the first.
fcRC Inode2NameDBReader::pushBack(unsigned long long ino, unsigned long long gen, unsigned long long a,
                                  unsigned long long b, fcString* name, fcString* dir, unsigned short* type) {
    pending = true;
    pIno = ino;
    pGen = gen;
    pA = a;
    pB = b;
    pName = name ? name->c_str() : "";
    if (dir) pDir = *dir;
    if (type) pType = *type;
    return 0;
}

// This form has no a and b, so they come back as 0.
fcRC Inode2NameDBReader::pushBack(unsigned long long ino, unsigned long long gen, fcString* name, fcString* dir,
                                  unsigned short* type) {
    return pushBack(ino, gen, 0, 0, name, dir, type);
}

// ---- inode-name list ----

SimpFileListReader::SimpFileListReader() : sticky(0), scratch(new char[SCRATCH]) {}

SimpFileListReader::SimpFileListReader(const char* path, const char* spec, bool exitOnError, bool fromCommand)
    : sticky(0), scratch(new char[SCRATCH]) {
    setSpecAndEOR(spec);
    reopen(path, fromCommand ? "|r" : "rf", false, exitOnError);
    // Carries a failed open over, so that the first readNext() answers it without touching the
    // stream.
    if (sticky_error) sticky = sticky_error;
}

SimpFileListReader::~SimpFileListReader() { delete[] scratch; }

fcRC SimpFileListReader::final_rc() {
    CondyThing::lock(finalPlace(), nullptr, "CT");
    int rc = sticky;
    CondyThing::unlock(finalPlace(), nullptr);
    return rc;
}

// Only the cursor 0, 0 is supported, which means start again; any other gets 38.
fcRC SimpFileListReader::setCursor(unsigned long long a, unsigned long long b) {
    if (a == 0 && b == 0 && wf_stream) {
        // A command's output cannot be rewound, but before its first record
        // it stands at the start already.
        bool atStart = wf_pipe && !pending && sc_value == 0;
        if (!atStart)
            if (int e = setPos(0)) {
                // A FIFO or a device cannot be rewound: name the seek that
                // failed, with its errno for strerror().
                sticky_error = e;
                fprintf(siderr, "[E] Error seeking to the start of work file %s: %s\n", wf_name.c_str(),
                        strerror());
                return fail(e);
            }
        // A pushed-back record belongs to the old position and must not come out ahead of the
        // first record.
        pending = false;
        // Clears a kept end or error, without which readNext() would go on answering it after the
        // rewind.
        __atomic_store_n(&sticky, 0, __ATOMIC_RELEASE);
        return 0;
    }
    return fail(38);
}

// Called when the scan found no number, to judge the byte that stopped it. Answers 1 when
// something was passed over and the caller should scan again, else the final code. eitherEnd adds
// the lone NUL at the very end and lets the second end byte close a '!' mark.
int SimpFileListReader::byteRule(int serviceIndex, bool eitherEnd) {
    int c = getc(wf_stream);
    if (c == EOF) return fail(42);
    // A lone NUL is no empty line but at the very end: those lists end
    // records with NUL only after a record, and a run of NULs (a device, a
    // hole) would never end.
    if (eitherEnd && c == '\0') {
        int d = getc(wf_stream);
        if (d != EOF) {
            ungetc(d, wf_stream);
            return fail(corruption(serviceIndex));
        }
        return 1;
    }
    if (c == static_cast<unsigned char>(wf_eor) || c == static_cast<unsigned char>(wf_altEor)) return 1;
    if (c == '#') {
        if (int e = skip_pad()) return fail(e);
        return 1;
    }
    if (c == '!') {
        int d = getc(wf_stream);
        if (d != EOF && (d == static_cast<unsigned char>(wf_eor) ||
                         (eitherEnd && d == static_cast<unsigned char>(wf_altEor))))
            return fail(42);
        // Only the byte after '!' goes back, because ungetc() guarantees just one byte of
        // push-back.
        if (d != EOF) ungetc(d, wf_stream);
    } else {
        ungetc(c, wf_stream);
    }
    return fail(corruption(serviceIndex));
}

// A negative length marks an escaped text: -5 means five bytes in the file, which shrink when the
// escapes are undone. Length 0 is a valid empty text, but an escaped text must not come out empty.
// The limit must stay below SCRATCH, as scratch takes the bytes and a NUL.
int SimpFileListReader::readText(long len, long limit, bool mayEscape, fcString* out, int serviceIndex) {
    bool escaped = len < 0;
    long n = escaped ? -len : len;
    if ((escaped && !mayEscape) || n > limit) return corruption(serviceIndex);
    if (fread(scratch, 1, n, wf_stream) != static_cast<size_t>(n)) return corruption(serviceIndex);
    int got = static_cast<int>(n);
    if (escaped) {
        got = WorkFile::escapeUndo(scratch, got, wf_spec);
        if (got < 1) return corruption(serviceIndex);
    }
    scratch[got] = '\0';
    // A NUL inside the text would cut it short for every user of C strings, so it counts as
    // corrupt.
    if (static_cast<int>(strlen(scratch)) != got) return corruption(serviceIndex);
    if (out) out->set(scratch, got);
    return 0;
}

// A record is two hex numbers, then name and directory, each with its length:
// "0000000000000010:1:3!abc:2!/x" is ino 16, gen 1, name "abc", dir "/x". ino and gen are set only
// when the whole record has been read, while name and dir may already be filled when a later part
// fails.
fcRC SimpFileListReader::readNext(unsigned long long& ino, unsigned long long& gen, fcString* name,
                                  fcString* dir, unsigned short* type) {
    if (takePending(ino, gen, nullptr, nullptr, name, dir, type)) return 0;
    if (sticky) return sticky;
    if (!wf_stream) return fail(sticky_error ? sticky_error : 42);
    for (;;) {
        unsigned long long i = 0, g = 0;
        // fscanf() does not count %n in its answer. end stays -1 unless the second ':' matched, so
        // "10:1" at the end of the list is told from a full head.
        int end = -1;
        // %llx skips leading white space, so blank lines before a record are passed over here and
        // do not reach byteRule().
        int n = fscanf(wf_stream, "%16llx:%llx:%n", &i, &g, &end);
        // A list that simply stops, with no '!' mark, ends with 42 as well.
        if (n == EOF) return fail(42);
        if (n == 0) {
            int r = byteRule(7, false);
            if (r == 1) continue;
            return r;
        }
        long len = 0;
        if (n < 2 || end < 0 || scan_len_bang(wf_stream, len) != 1) return fail(corruption(1));
        if (int e = readText(len, NAME_MAX_LEN, true, name, 2)) return fail(e);
        long dlen = 0;
        if (getc(wf_stream) != ':' || scan_len_bang(wf_stream, dlen) != 1) return fail(corruption(3));
        if (int e = readText(dlen, DIR_MAX_LEN, true, dir, 4)) return fail(e);
        int c = getc(wf_stream);
        // Only the first end byte closes a record here; the second is taken as corrupt.
        if (c == EOF || c != static_cast<unsigned char>(wf_eor)) {
            if (c != EOF) ungetc(c, wf_stream);
            return fail(corruption(5));
        }
        ino = i;
        gen = g;
        StatCounter::stat_bump();
        return 0;
    }
}

// ---- -i inode list and spill records ----

OneFileListReader::OneFileListReader(const char* path, const char* spec, bool exitOnError, bool fromCommand) {
    setSpec(spec);
    // Records may end with NUL or newline, so that paths holding newlines can be listed.
    setEOR('\0', '\n');
    reopen(path, fromCommand ? "|r" : "rf", false, exitOnError);
    if (sticky_error) sticky = sticky_error;
}

// Answers -1 at the end of the file, 0 when no number was found, 4 for a full head and 1 to 3 for
// a broken one. A length out of range still answers 4 but sets length to -1, so readNext() reports
// 9002 and not 9001.
int OneFileListReader::rec_scan(unsigned long long& ino, unsigned long long& gen, int& length,
                                unsigned short* type) {
    int end = -1;
    int n = fscanf(wf_stream, "%16llx:%llx:%n", &ino, &gen, &end);
    if (n == EOF) return -1;
    if (n < 2 || end < 0) return n;
    long len = 0;
    int r = scan_len_bang(wf_stream, len);
    if (r != 1) return 2;
    // Texts are never escaped here: a negative length is corrupt.
    length = len < 0 || len > PATH_MAX_LEN ? -1 : static_cast<int>(len);
    if (type) *type = 0;
    return 4;
}

// Reads "10:1:6!/a/b/c" as ino 16, gen 1, dir "/a/b" and name "c". A ';' may follow, with one more
// counted text that is read and dropped. The head comes from rec_scan(), the rest is handled here.
fcRC OneFileListReader::readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                                 unsigned short* type) {
    if (takePending(ino, gen, nullptr, nullptr, name, dir, type)) return 0;
    if (sticky) return sticky;
    if (!wf_stream) return fail(sticky_error ? sticky_error : 42);
    for (;;) {
        unsigned long long i = 0, g = 0;
        int len = 0;
        unsigned short t = 0;
        int n = rec_scan(i, g, len, &t);
        if (n == -1) return fail(42);
        if (n == 0) {
            int r = byteRule(9009, true);
            if (r == 1) continue;
            return r;
        }
        if (n < 4) return fail(corruption(9001));
        if (len < 0 || fread(scratch, 1, len, wf_stream) != static_cast<size_t>(len)) return fail(corruption(9002));
        scratch[len] = '\0';
        if (static_cast<int>(strlen(scratch)) != len) return fail(corruption(9002));
        // Must come before the ';' part, which reads into the same scratch buffer.
        split_list_path(scratch, len, name, dir);
        int c = getc(wf_stream);
        if (c == ';') {
            long x = 0;
            if (scan_len_bang(wf_stream, x) != 1) return fail(corruption(9005));
            // The extra text is bounded by its own limit, which still fits scratch. Its content is
            // not looked at, so NULs are allowed in it.
            if (x < 0 || x > EXTRA_MAX_LEN || fread(scratch, 1, x, wf_stream) != static_cast<size_t>(x))
                return fail(corruption(9006));
            c = getc(wf_stream);
        }
        if (c == EOF || (c != static_cast<unsigned char>(wf_eor) && c != static_cast<unsigned char>(wf_altEor))) {
            if (c != EOF) ungetc(c, wf_stream);
            return fail(corruption(9007));
        }
        ino = i;
        gen = g;
        if (type) *type = t;
        StatCounter::stat_bump();
        return 0;
    }
}

QueueSpillFileReader::QueueSpillFileReader(const char* path, bool exitOnError, bool fromCommand) {
    setSpec(escbadsubNone);
    setEOR('\0', '\n');
    reopen(path, fromCommand ? "|r" : "rf", false, exitOnError);
    if (sticky_error) sticky = sticky_error;
}

// Answers in the same terms as OneFileListReader::rec_scan(), but the head has a third hex number,
// the type: "10:1:8:" gives type 8.
int QueueSpillFileReader::rec_scan(unsigned long long& ino, unsigned long long& gen, int& length,
                                   unsigned short* type) {
    unsigned int t = 0;
    int end = -1;
    int n = fscanf(wf_stream, "%llx:%llx:%x:%n", &ino, &gen, &t, &end);
    if (n == EOF) return -1;
    if (n < 3 || end < 0) return n;
    long len = 0;
    // 3 is below the full head's 4, so a bad length counts as a broken head.
    if (scan_len_bang(wf_stream, len) != 1) return 3;
    length = len < 0 || len > PATH_MAX_LEN ? -1 : static_cast<int>(len);
    // Only the low 16 bits are kept: 12345 in hex becomes 2345.
    if (type) *type = static_cast<unsigned short>(t);
    return 4;
}

// ---- plain path list ----

TrivFileListReader::TrivFileListReader(const char* path, const char* spec, bool exitOnError, bool fromCommand)
    : StringSeq(path), fromCmd(fromCommand) {
    setSpec(spec);
    setEOR('\n', '\n');
    reopen(path, fromCommand ? "|r" : "rf", false, exitOnError);
    // The object is itself the current string of the sequence, which stays empty until next() has
    // read a path.
    fcString::operator=("");
    if (sticky_error) sticky = sticky_error;
}

// Each line is one path, with no numbers, so ino, gen and type are 0. '#' and '!' have no special
// meaning here and can begin a path.
fcRC TrivFileListReader::readNext(unsigned long long& ino, unsigned long long& gen, fcString* name,
                                  fcString* dir, unsigned short* type) {
    if (takePending(ino, gen, nullptr, nullptr, name, dir, type)) return 0;
    if (sticky) return sticky;
    if (!wf_stream) return fail(sticky_error ? sticky_error : 42);
    ino = gen = 0;
    if (type) *type = 0;
    errno = 0;
    // fgets() stores at most 5121 bytes here, the newline included. A path of 5120 bytes and its
    // newline just fits; 5121 bytes without a newline are accepted only at the very end of the
    // file.
    if (!::fgets(scratch, static_cast<int>(PATH_MAX_LEN) + 1, wf_stream)) {
        // fgets() answers null both at the end and on a read error, and only ferror() tells them
        // apart.
        if (ferror(wf_stream)) return fail(corruption(9301));
        return fail(42);
    }
    int len = static_cast<int>(strlen(scratch));
    if (len > 0 && scratch[len - 1] == '\n') {
        scratch[--len] = '\0';
    } else if (len == PATH_MAX_LEN) {
        // The buffer filled before the line ended: no path is that long,
        // and the rest of the line is no path of its own.
        int c = getc(wf_stream);
        if (c != EOF) return fail(corruption(9303));
    }
    len = WorkFile::escapeUndo(scratch, len, wf_spec);
    // Tested after the escapes are undone, since undoing them can bring in a NUL or leave nothing.
    if (len <= 0 || static_cast<int>(strlen(scratch)) != len) return fail(corruption(9303));
    split_list_path(scratch, len, name, dir);
    StatCounter::stat_bump();
    return 0;
}

// Serves the StringSeq side through readNext(). Two null pointers for dir and type make the whole
// path land in one string. position grows only when a path was read, and at the end or on an error
// the string becomes empty.
int TrivFileListReader::next() {
    unsigned long long i, g;
    fcString path;
    int rc = readNext(i, g, &path, nullptr, nullptr);
    fcString::operator=(rc == 0 ? path.c_str() : "");
    if (rc == 0) position++;
    return rc;
}

int TrivFileListReader::close() {
    fcString::operator=("");
    // The position before the first path, so that the next successful read counts as number 0.
    position = -1;
    return WorkFile::close(nullptr);
}

// Opens the list again by name, with a stream of its own, so reading the clone does not move this
// one. The caller owns the result.
StringSeq* TrivFileListReader::clone() const {
    return new TrivFileListReader(wf_name.c_str(), escbadsubList, wf_exitOnError, fromCmd);
}

// ---- inode-name writer ----

SimpFileListWriter::SimpFileListWriter(const char* path, const char* spec, bool exitOnError, const char* mode,
                                       bool autoRemove) {
    reopen(path, mode, autoRemove, exitOnError);
    setSpecAndEOR(spec);
}

// Writes the form that SimpFileListReader::readNext() reads. Null name or dir is written as an
// empty text of length 0.
int SimpFileListWriter::write(unsigned long long ino, unsigned long long gen, const char* name, const char* dir) {
    if (!wf_stream) return sticky_error ? sticky_error : EBADF;
    const char* n = name ? name : "";
    const char* d = dir ? dir : "";
    int nl = static_cast<int>(strlen(n)), dl = static_cast<int>(strlen(d));
    if (wf_spec[1]) {
        int e = WorkFile::escapeIfReq(n, nameEsc, n, wf_spec, false);
        // A positive answer is the length of the escaped text. It is written negative so that
        // readText() undoes the escapes: a name that grows from 3 to 5 bytes goes out as "-5!".
        if (e > 0) nl = -e;
        e = WorkFile::escapeIfReq(d, dirEsc, d, wf_spec, false);
        if (e > 0) dl = -e;
    }
    // Set before the write, so that a record that fails halfway still leaves the file marked.
    wf_dirty = true;
    errno = 0;
    if (fprintf(wf_stream, "%016llx:%llx:%d!%s:%d!%s", ino, gen, nl, n, dl, d) < 0)
        return print_error(errno ? errno : EIO);
    if (int rc = writeEOR(0, false, false)) return rc;
    // Raised only after the end of the record is out, so a broken record is not counted.
    recordsWritten++;
    return 0;
}
