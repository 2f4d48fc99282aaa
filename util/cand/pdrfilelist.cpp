// Candidate list writer, line and field readers, and the multi-file reader.
#include "util/cand/pdrfilelist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/ownfile.h"
#include "classes/basic/runctx.h"
#include "util/run/laundry.h"
#include "util/run/retest.h"

namespace {
// Writes candidate lists and reads them back, as raw lines with read_buf or field by field with
// read. The writer can build a list under a temporary name, and close renames it only when all
// went well. Both ways of reading return views into the reader's one buffer, so a record's texts
// last until the next read. Both answer 42 at the end of a list, on which the multi-file reader
// moves to its next file.
CodePlace& writePlace() {
    static CodePlace cp("PDRFileListWriter.write");
    return cp;
}
// The field reader keeps its texts in the buffer's last 41988 bytes.
constexpr int FIELD_PATH_AT = PDR_LINE_BUF - 41988;
// Each area is one byte longer than its longest text, for the terminating zero.
constexpr int FIELD_POOL_AT = FIELD_PATH_AT + PDR_PATH_MAX + 1;
constexpr int FIELD_SHOW_AT = FIELD_POOL_AT + PDR_POOL_MAX_FIELD + 1;
// Changing one of the length limits without the offset above stops the build here.
static_assert(FIELD_SHOW_AT + PDR_SHOW_MAX + 1 == PDR_LINE_BUF, "field areas fill the buffer");
}  // namespace

// ---- writer ----

PDRFileListWriter::PDRFileListWriter(const char* rootPath, const char* path, const char* spec,
                                     bool flushEachRecord, bool exitOnError, const char* mode, bool autoRemove)
    : PDRWriterAB(rootPath), snapId(0), encoder(nullptr), encoderWholeRecord(false) {
    setLock(static_cast<MutexThing*>(this));
    reopen(path, mode, autoRemove, exitOnError);
    setSpecAndEOR(spec);
    setFlushEachRecord(flushEachRecord);
    checkRoot(rootPath);
}

PDRFileListWriter::PDRFileListWriter(const char* rootPath, WorkFile& stream)
    : WorkFile(stream), PDRWriterAB(rootPath), snapId(0), encoder(nullptr), encoderWholeRecord(false) {
    checkRoot(rootPath);
}

PDRFileListWriter::~PDRFileListWriter() {
    // Out of the clean-up list before any part goes (an interrupt may be cleaning it).
    Cleanable2::remove();
    // The lock is a base that goes before the file does.
    setLock(nullptr);
}

void PDRFileListWriter::checkRoot(const char* root) {
    // Without a root there is no check and snapId stays 0, which fprintFilelist then prints.
    if (!root || !*root) return;
    if (int e = retest_path(root, &snapId)) handle_error(e);
}

int PDRFileListWriter::reopenWhole(const char* name) {
    close(nullptr);  // the list before takes its own name first
    fcString temp(name);
    const char* slash = strrchr(name, '/');
    // Counts the slash: "/a/b/list" gives 5 and, with process number 77, the temporary name
    // "/a/b/.list.tc77". Staying in the same directory lets the later rename work within one file
    // system. A name without a slash gives 0 and the current directory.
    int dirLen = slash ? static_cast<int>(slash - name) + 1 : 0;
    temp.set(name, dirLen);
    temp.appendf(".%s.tc%u", name + dirLen, static_cast<unsigned>(getpid()));
    int fd = openOwnFile(temp.c_str(), OwnFile::Replace, 0666);
    if (fd < 0) {
        int e = errno ? errno : EIO;
        wf_name = name;
        // Later writes find no stream and answer this error instead of EBADF.
        sticky_error = e;
        fprintf(siderr, CATMSG(27, 312), name, strerror());
        handle_error(e);
        return e;
    }
    int rc = WorkFile::reopen(fd, temp.c_str(), "w", wf_exitOnError);
    ::close(fd);
    if (rc) return rc;
    // Until the rename the file is marked for removal and registered for clean-up, so an
    // interrupted run does not leave a partial list behind.
    wf_autoRemove = true;
    wholeName = name;
    laundry += this;
    return 0;
}

int PDRFileListWriter::close(ThreadThing* tt) {
    // Must be read before WorkFile::close ends the stream. Closing a file that was not open does
    // not try the rename.
    bool wasOpen = wf_stream != nullptr;
    int rc = WorkFile::close(tt);
    if (wholeName.isEmpty() || !wasOpen) return rc;
    return takeWholeName(rc);
}

int PDRFileListWriter::takeWholeName(int rc) {
    fcString name(wholeName);
    // Cleared before anything can fail, so a later close does not try to take the name a second
    // time.
    wholeName = "";
    // A close that succeeds must not hide an error kept from an earlier write.
    if (rc == 0) rc = sticky_error;
    if (rc) {
        // What there is of a list that was not written whole goes.
        cleanup();
        fprintf(siderr, "[E] The list %s was not written whole and is not left under its name.\n", name.c_str());
        return rc;
    }
    // The rename replaces a link at the name, never what it leads to; a
    // device or another entry there is never replaced by a list.
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        rc = EEXIST;
        fprintf(siderr, "[E] %s is not a regular file: the list is not put there.\n", name.c_str());
        set_warnC(rc);
    }
    if (rc == 0) rc = WorkFile::rename(name.c_str());
    if (rc == 0)
        wf_autoRemove = false;
    else
        cleanup();
    return rc;
}

// Writes the record without its end mark, which write or writeB adds through writeEOR.
int PDRFileListWriter::writeA(PDRal& r) {
    if (!wf_stream) return sticky_error ? sticky_error : EBADF;
    lineBuf = "";
    pdr_format_line(lineBuf, r, wf_spec, pathEsc, showEsc);
    wf_dirty = true;
    errno = 0;
    // A short write is a failure too, and EIO stands in when errno was not set.
    if (fwrite(lineBuf.c_str(), 1, lineBuf.length(), wf_stream) != static_cast<size_t>(lineBuf.length()))
        return print_error(errno ? errno : EIO);
    collect_stats(r);
    return 0;
}

int PDRFileListWriter::writeB(int result, bool more) {
    // A negative result is not counted as a record but is still passed on to writeEOR.
    if (result >= 0) recordsWritten++;
    return writeEOR(result, false, more);
}

int PDRFileListWriter::write(PDRal& r) {
    // Held over the record and its end mark, so that threads sharing the writer cannot mix their
    // lines.
    if (pw_sharing) MutexThing::lock(writePlace(), nullptr, "MU");
    int rc;
    if (r.unparsed) {
        // A record from read_buf is written back as the raw line. No writeEOR follows, since the
        // line still has the end it was read with.
        rc = WorkFile::fputs(r.unparsed, false);
        if (rc == 0) {
            collect_stats(r);
            recordsWritten++;
        }
    } else {
        rc = writeA(r);
        if (rc == 0) {
            recordsWritten++;
            rc = writeEOR(0, false, r.moreInBunch);
        }
    }
    if (pw_sharing) MutexThing::unlock(writePlace(), nullptr);
    return rc;
}

int PDRFileListWriter::fprintFilelist(PDRal& r, const char* text) {
    // An encoder for whole records takes the usual list format through write; otherwise only the
    // path and the SHOW text are encoded.
    if (encoder && encoderWholeRecord) return write(r);
    if (int rc = r.refuse_if_corrupt()) return rc;
    const char* full = get_filepathname(r.d_path_buf());
    const char* p = full;
    const char* s = r.show_buf();
    if (encoder) {
        encoder->encode(p, pathEsc, full);
        const char* raw = s;
        encoder->encode(s, showEsc, raw);
    } else {
        WorkFile::escapeIfReq(p, pathEsc, full, wf_spec, true);
        const char* raw = s;
        WorkFile::escapeIfReq(s, showEsc, raw, wf_spec, true);
    }
    if (!wf_stream) return sticky_error ? sticky_error : EBADF;
    wf_dirty = true;
    errno = 0;
    // Inode 12, generation 3, snapId 0, text "L", SHOW "x" and path "/a/b" give "12 3 0 L x --
    // /a/b", followed by the second character of the spec.
    if (fprintf(wf_stream, "%llu %llu %llu %s %s -- %s%c", static_cast<unsigned long long>(r.inode),
                static_cast<unsigned long long>(r.generation), static_cast<unsigned long long>(snapId),
                text ? text : "", s, p, wf_spec[1]) < 0)
        return print_error(errno ? errno : EIO);
    return 0;
}

// ---- reader ----

PDRFileListReader::PDRFileListReader() : buf(new char[PDR_LINE_BUF]) {
    setLock(static_cast<MutexThing*>(static_cast<CondyThing*>(this)));
}

PDRFileListReader::PDRFileListReader(const char* path, const char* spec, bool exitOnError, bool pipe)
    : buf(new char[PDR_LINE_BUF]) {
    setLock(static_cast<MutexThing*>(static_cast<CondyThing*>(this)));
    setSpecAndEOR(spec);
    reopen(path, pipe ? "|r" : "r", false, exitOnError);
}

PDRFileListReader::PDRFileListReader(WorkFile& stream) : WorkFile(stream), buf(new char[PDR_LINE_BUF]) {
    setLock(static_cast<MutexThing*>(static_cast<CondyThing*>(this)));
}

PDRFileListReader::~PDRFileListReader() {
    Cleanable2::remove();  // before any part goes: an interrupt may be cleaning it
    setLock(nullptr);
    delete[] buf;
}

int PDRFileListReader::openedState() const {
    if (wf_stream) return 0;
    return sticky_error ? sticky_error : 42;
}

int PDRFileListReader::reset_error_code() {
    int e = sticky_error;
    sticky_error = 0;
    return e;
}

int PDRFileListReader::read_buf(PDRal& r) {
    r.path = r.poolName = r.show = nullptr;
    // Set before the read and put back to null on each failure, so a caller never takes a stale or
    // partial line for a record.
    r.unparsed = buf;
    r.spec = wf_spec;
    r.source = this;
    r.moreInBunch = r.parseFailed = false;
    r.failIndex = 0;
    if (int s = openedState()) {
        r.unparsed = nullptr;
        return s;
    }
    errno = 0;
    if (!::fgets(buf, PDR_LINE_BUF, wf_stream)) {
        r.unparsed = nullptr;
        if (ferror(wf_stream)) return corruption(11);
        return 42;
    }
    Int64 len = static_cast<Int64>(strlen(buf));
    r.lineLength = len;
    // A full buffer without a newline is accepted only at the end of the file, where the last line
    // may lack one.
    if (len == PDR_LINE_BUF - 1 && buf[len - 1] != '\n' && !::feof(wf_stream)) {
        // Longer than any line can be.
        r.unparsed = nullptr;
        return corruption(11);
    }
    Int64 off = -1;
    int n = pdr_scan_fixed(buf, len, r, off);
    // All eight fixed fields and the start of the texts must be found; the texts stay undecoded in
    // the line, at textOffset.
    if (n == 8 && off >= 0) {
        r.textOffset = off;
        count();
        return 0;
    }
    r.unparsed = nullptr;
    if (n == 0) {
        // A line of only "!" and an end mark closes the list, so it answers 42 and is not
        // corruption.
        if (buf[0] == '!' && (buf[1] == wf_eor || buf[1] == wf_altEor || buf[1] == '\n')) return 42;
        return corruption(13);
    }
    return corruption(11);
}

int PDRFileListReader::read(PDRal& r) {
    r.reset();
    r.spec = wf_spec;
    r.source = this;
    if (int s = openedState()) return s;
    unsigned int klass = 0, rule = 0, pool = 0;
    unsigned long long key = 0, ino = 0, gen = 0, kb = 0, flags = 0;
    // Stays -1 unless the scan gets past the last colon to %n. As %n does not add to n, a record
    // that lacks that colon still gives n 8 and is caught only by the test of end.
    int end = -1;
    errno = 0;
    int n = fscanf(wf_stream, "%x:%16llx:%16llx:%llx:%llx:%x:%x:%llx:%n", &klass, &key, &ino, &gen, &kb, &rule,
                   &pool, &flags, &end);
    if (n == EOF) {
        if (ferror(wf_stream)) return print_error_reading(errno ? errno : EIO);
        return 42;
    }
    // No field matched: either the "!" that ends the list or damage. A character that does not fit
    // is put back before the corruption is reported.
    if (n == 0) {
        int c = getc(wf_stream);
        if (c == '!') {
            int e = getc(wf_stream);
            if (e != EOF && (e == static_cast<unsigned char>(wf_eor) || e == static_cast<unsigned char>(wf_altEor))) {
                r.moreInBunch = e == static_cast<unsigned char>(wf_altEor) && wf_altEor != wf_eor;
                return 42;
            }
            if (e != EOF) ungetc(e, wf_stream);
        } else if (c != EOF) {
            ungetc(c, wf_stream);
        }
        return corruption(11);
    }
    // The number given to corruption tells how far the record was good: 10 the fixed fields or the
    // path length, 20 the path, 30 and 40 the pool name, 50 and 60 SHOW, 90 the end mark.
    if (n < 8 || end < 0) return corruption(10);
    r.klass = klass;
    // The key holds the negated weight, so the sign is turned back here.
    r.weight = -mapo_uint64(key);
    r.inode = ino;
    r.generation = gen;
    r.kb = kb;
    r.rule = rule;
    r.poolId = pool;
    r.flags = flags;
    long len = 0;
    if (scan_len_bang(wf_stream, len) != 1) return corruption(10);
    // Path.
    char* path = buf + FIELD_PATH_AT;
    // A negative length marks an escaped text, and its magnitude is the number of bytes in the
    // file. For -9, nine bytes are read; if escapeUndo makes seven of them, plen is 7.
    long an = len < 0 ? -len : len;
    // The length is tested before fread, as the area holds no more than PDR_PATH_MAX bytes and the
    // zero.
    if (an > PDR_PATH_MAX || fread(path, 1, an, wf_stream) != static_cast<size_t>(an)) return corruption(20);
    int plen = static_cast<int>(an);
    if (len < 0) plen = WorkFile::escapeUndo(path, plen, wf_spec);
    path[plen] = '\0';
    // A zero byte inside the path makes strlen differ from plen. An escaped path must not come out
    // empty, while a plain length of 0 passes.
    if ((len < 0 && plen < 1) || static_cast<int>(strlen(path)) != plen) return corruption(20);
    // Pool name: never escaped.
    int c = getc(wf_stream);
    long m = 0;
    if (c != ':' || scan_len_bang(wf_stream, m) != 1) return corruption(30);
    char* poolName = buf + FIELD_POOL_AT;
    if (m < 0 || m > PDR_POOL_MAX_FIELD || fread(poolName, 1, m, wf_stream) != static_cast<size_t>(m))
        return corruption(40);
    poolName[m] = '\0';
    if (static_cast<long>(strlen(poolName)) != m) return corruption(40);
    // SHOW.
    char* show = buf + FIELD_SHOW_AT;
    // SHOW is optional: without the ";" the record gets an empty text, not that of the record
    // before.
    show[0] = '\0';
    int t = getc(wf_stream);
    if (t == ';') {
        long s = 0;
        if (scan_len_bang(wf_stream, s) != 1) return corruption(50);
        long as = s < 0 ? -s : s;
        if (as > PDR_SHOW_MAX || fread(show, 1, as, wf_stream) != static_cast<size_t>(as)) return corruption(60);
        int slen = static_cast<int>(as);
        if (s < 0) slen = WorkFile::escapeUndo(show, slen, wf_spec);
        show[slen] = '\0';
        if ((s < 0 && slen < 1) || static_cast<int>(strlen(show)) != slen) return corruption(60);
        t = getc(wf_stream);
    }
    if (t != EOF && (t == static_cast<unsigned char>(wf_eor) || t == static_cast<unsigned char>(wf_altEor))) {
        // The alternate end mark says that the bunch goes on. If both marks are the same character
        // they tell nothing apart, and the record counts as the last.
        r.moreInBunch = t == static_cast<unsigned char>(wf_altEor) && wf_altEor != wf_eor;
        // The texts are attached only once the end mark has been seen, so a record that fails
        // partway does not point at half-filled areas.
        r.path = path;
        r.poolName = poolName;
        r.show = show;
        count();
        return 0;
    }
    if (t != EOF) ungetc(t, wf_stream);
    return corruption(90);
}

// ---- multi-file reader ----

PDRMultiFileReader::PDRMultiFileReader(StringSeq* files, char* spec, bool exitOnError)
    : seq(files ? files->clone() : nullptr), mfSpec(spec) {
    setSpecAndEOR(spec);
    wf_exitOnError = exitOnError;
    int rc = seq ? seq->next() : 42;
    // With no first file there is no stream, and the reads answer this kept code.
    if (rc) {
        sticky_error = rc;
        return;
    }
    if (debugg) fprintf(sidbug, "~ openNextFile: %s \n", seq->ptr());
    reopen(seq->ptr(), "r", false, exitOnError);
    setSpecAndEOR(mfSpec);
}

PDRMultiFileReader::~PDRMultiFileReader() { delete seq; }

int PDRMultiFileReader::close() {
    int rc = WorkFile::close(nullptr);
    if (seq) seq->close();
    return rc;
}

int PDRMultiFileReader::advance() {
    WorkFile::close(nullptr);
    int rc = seq ? seq->next() : 42;
    if (rc) {
        // Kept so that reads after the last file go on answering the same code.
        sticky_error = rc;
        return rc;
    }
    if (debugg) fprintf(sidbug, "~ openNextFile: %s \n", seq->ptr());
    bool exitOnErr = wf_exitOnError;
    int e = reopen(seq->ptr(), "r", false, exitOnErr);
    setSpecAndEOR(mfSpec);
    return e;
}

int PDRMultiFileReader::read(PDRal& r) {
    for (;;) {
        if (!wf_stream) return sticky_error ? sticky_error : 42;
        int rc = PDRFileListReader::read(r);
        // 42 here ends one file only. Files of 2, 0 and 1 records give three records in a row, and
        // any other error is returned without moving on.
        if (rc != 42) return rc;
        if (int a = advance()) return a;
    }
}

int PDRMultiFileReader::read(PDR& record) {
    PDRal v;
    int rc = read(v);
    // Copies the texts out of the buffer; on failure the caller's record is left as it was.
    if (rc == 0) record.set(v);
    return rc;
}

int PDRMultiFileReader::read_buf(PDRal& r) {
    for (;;) {
        if (!wf_stream) return sticky_error ? sticky_error : 42;
        int rc = PDRFileListReader::read_buf(r);
        if (rc != 42) return rc;
        if (int a = advance()) return a;
    }
}

int PDRMultiFileReader::readCorr(int& slot) {
    for (;;) {
        if (!wf_stream) {
            slot = -1;
            return sticky_error ? sticky_error : 42;
        }
        // Slots are walked across the files as records are in read, with 42 again leading to the
        // next file.
        int rc = readSlot(slot, 14);
        if (rc != 42) return rc;
        if (int a = advance()) return a;
    }
}
