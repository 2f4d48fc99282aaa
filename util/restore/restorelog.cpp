// Restore log, trace records and shared helpers. The log stream is line
// buffered and shared by the main thread and the comparison threads; each
// line is one formatted write. The operation counter is atomic because
// writers of different record types reach it at the same moment.
#include "util/restore/restorelog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/ownfile.h"
#include "classes/basic/trace.h"
#include "util/restore/restorectx.h"

// logPrintf formats a message once and offers it to two outputs with separate gates: the stream,
// by level and environment, and the trace, by the level set for the class. The fatal-error
// functions share two files under rctx.shareDir: a reserve written in advance is deleted when an
// append finds no space, and checkFatalError reads back the first code recorded. The reserve helps
// only if it was made before space ran out. The remaining helpers keep no state of their own,
// though incOpCount advances the counter in rctx.
const uint32_t kRestoreTraceHooks[6] = {0, 0x3D0001, 0x3D0002, 0x3D0003, 0x3D0004, 0x3D0005};

// Only the presence of a variable counts, so one set to 0 still enables its lines. A level outside
// 1 to 5 is treated like debug.
static bool logLevelDue(int level) {
    if (level >= kLogError && level <= kLogNotice) return true;
    if (level == kLogInfo)
        return getenv("VORQ_SNAP_RESTORE_INFO") != nullptr ||
               getenv("VORQ_SNAP_RESTORE_DEBUG") != nullptr;
    return getenv("VORQ_SNAP_RESTORE_DEBUG") != nullptr;
}

int logPrintf(FILE* stream, int level, const char* format, ...) {
    // Text beyond 1023 bytes is cut, and the returned length counts only what was kept.
    char* buf = static_cast<char*>(malloc(1024));
    if (!buf) return 0;
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, 1024, format, ap);
    va_end(ap);
    size_t len = strlen(buf);
    // The stream line below adds its own newline; without this cut a message ending in one would
    // leave a blank line.
    if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
    if (stream && level != kLogTraceOnly && logLevelDue(level)) {
        char now[32];
        fprintf(stream, "%s %s: %s\n", logLevel2Str(level), getCurTime(now), buf);
    }
    // Reached even when the stream line was not due. kLogTraceOnly (255) lies outside the range
    // trace accepts, so it goes out as info.
    trace(level == kLogTraceOnly ? kLogInfo : level, buf);
    free(buf);
    return static_cast<int>(len);
}

void trace(int level, const char* text) {
    // The range check also keeps level a valid index into the six trace hooks.
    if (!text || level < kLogError || level > kLogDebug) return;
    if (!traceAtLeast(kRestoreTraceClass, level)) return;
    _STrace(kRestoreTraceHooks[level], 0, 0, text);
}

char* getCurTime(char* buf) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // The text needs 19 characters and a terminator, exactly the 20 allowed. On a result of 0 the
    // buffer's contents are undefined, hence the explicit terminator.
    if (strftime(buf, 20, "%Y-%m-%d %H:%M:%S", &tmv) == 0) buf[0] = '\0';
    return buf;
}

static void fatalErrorPath(char* out, size_t size) {
    snprintf(out, size, "%s/fatal.error", rctx.shareDir);
}

static void fatalReservePath(char* out, size_t size) {
    snprintf(out, size, "%s/fatal.reserve", rctx.shareDir);
}

int reserveFatalErrorRoom() {
    char path[kShareDirMax + 16];
    fatalReservePath(path, sizeof path);
    int fd = openOwnFile(path, OwnFile::Fresh, 0600);
    if (fd < 0) return errno ? errno : EIO;
    static const char zeros[4096] = {};
    int rc = 0;
    // Sixteen writes of 4096 bytes make up the 64 KiB. Setting a length alone would leave a hole
    // that holds no blocks.
    for (size_t done = 0; rc == 0 && done < kFatalReserveBytes; done += sizeof zeros)
        if (write(fd, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros)) rc = errno ? errno : ENOSPC;
    if (close(fd) != 0 && rc == 0) rc = errno;
    if (rc != 0) unlink(path);
    return rc;
}

// One append of the line: 0 or the error number of the open, write or close.
static int appendFatalLine(const char* path, int code) {
    FILE* f = fopen(path, "a");
    if (!f) return errno ? errno : EIO;
    int rc = fprintf(f, "%d\n", code) < 0 ? (errno ? errno : EIO) : 0;
    // fprintf may only fill the buffer, so a full file system often shows up first at this close.
    if (fclose(f) != 0 && rc == 0) rc = errno ? errno : EIO;
    return rc;
}

int logFatalError(int code) {
    char path[kShareDirMax + 16];
    fatalErrorPath(path, sizeof path);
    int rc = appendFatalLine(path, code);
    if (rc == ENOSPC || rc == EDQUOT) {
        // The file system is full: the room the main run set aside goes.
        char reserve[kShareDirMax + 16];
        fatalReservePath(reserve, sizeof reserve);
        // The append is repeated only if this call removed the reserve; otherwise the first error
        // stands.
        if (unlink(reserve) == 0) rc = appendFatalLine(path, code);
    }
    if (rc != 0) {
        logPrintf(nullptr, kLogTraceOnly, "logFatalError: cannot append to %s, errno %d\n", path, rc);
        return 2;
    }
    return 0;
}

int checkFatalError() {
    char path[kShareDirMax + 16];
    fatalErrorPath(path, sizeof path);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[16];
    int code = -1;
    if (fgets(line, sizeof line, f)) {
        code = atoi(line);
        // Zero means no fatal error to the caller, so a first line of 0 or without a number
        // becomes -1.
        if (code == 0) code = -1;
    }
    fclose(f);
    return code;
}

void closeWrittenFile(FILE* stream, const char* name, int& rc) {
    const char* shown = name ? name : "NULL";
    int err = 0;
    if (fflush(stream) != 0) {
        err = errno;
        fprintf(stderr, CATMSG(27, 535), shown, strerror(err));
        logPrintf(nullptr, kLogTraceOnly, "closeWrittenFile: flush of %s failed, errno %d\n",
                  shown, err);
        fclose(stream);  // the stream is released all the same; its data is lost anyway
    } else if (fclose(stream) != 0) {
        err = errno;
        // fclose ends the stream even when it fails, so it must not be closed again.
        stream = nullptr;
        fprintf(stderr, CATMSG(27, 269), shown, strerror(err));
        logPrintf(nullptr, kLogTraceOnly, "closeWrittenFile: close of %s failed, errno %d\n",
                  shown, err);
    }
    // An earlier error in rc is kept, so one rc can pass through several closes.
    if (err != 0 && rc == 0) rc = err;
}

void incOpCount(bool force) {
    // fetch_add returns the old value, so concurrent callers get distinct counts. Unforced calls
    // in phase 0 print at 0, 1000, 2000 and so on.
    uint64_t before = rctx.opCount.fetch_add(1);
    if (force || (rctx.phase == 0 && before % 1000 == 0)) {
        char now[32];
        fprintf(stdout, CATMSG(27, 631), getCurTime(now), static_cast<long long>(before));
    }
}

int getColumnFromString(const char* line, char sep, int n, char* out, size_t outSize) {
    const char* start = line;
    int column = 0;
    for (const char* p = line; *p; p++) {
        // Only a separator ends a column: in "a:b:c" column 1 gives "b", while column 2 gives 0.
        if (*p != sep) continue;
        if (column == n) {
            size_t len = static_cast<size_t>(p - start);
            if (len == 0) return 0;
            // A length equal to outSize fails too, as the terminator needs a byte.
            if (len >= outSize) return -1;
            memcpy(out, start, len);
            out[len] = '\0';
            return static_cast<int>(len);
        }
        column++;
        start = p + 1;
    }
    return 0;
}

namespace {
struct NameRow {
    int code;
    const char* text;
};
template <size_t N>
const char* lookUp(const NameRow (&rows)[N], int code, const char* fallback) {
    for (const NameRow& r : rows)
        if (r.code == code) return r.text;
    return fallback;
}
const NameRow kLogLevels[] = {{1, "[E]"}, {2, "[W]"}, {3, "[N]"}, {4, "[I]"}, {5, "[D]"}};
const NameRow kDirTypes[] = {{1, "NEW_DIR"}, {2, "COM_DIR"}, {4, "DEL_DIR"}};
// Codes are compared whole, not bit by bit: 9 gives NEW_DEL_ITEM rather than NEW_ITEM, and 3 gets
// the fallback.
const NameRow kDiffTypes[] = {{1, "NEW_ITEM"}, {2, "DIFF_ITEM"}, {6, "DIFF_MOVED_ITEM"},
                              {8, "DEL_ITEM"}, {9, "NEW_DEL_ITEM"}};
// Each DE_DEL_ code is its plain counterpart plus 16, as 4 and 20 for directories.
const NameRow kDTypes[] = {{0, "DE_OTHER"},      {4, "DE_DIR"},      {8, "DE_REG"},
                           {10, "DE_LNK"},       {16, "DE_DEL_OTHER"}, {20, "DE_DEL_DIR"},
                           {24, "DE_DEL_REG"},   {26, "DE_DEL_LNK"}};
const NameRow kOpCodes[] = {{1, "CREATE"}, {2, "MODIFY"},  {3, "CRDIR"},    {4, "MOVE"},
                            {5, "FETCH"},  {6, "DELDIR"},  {7, "DELFILE"},  {8, "LINK"},
                            {10, "CLONE"}, {11, "TRUNC"},  {12, "SYMLINK"}, {13, "METACH"},
                            {15, "SPLIT"}, {16, "REDIRECT"}, {17, "SNAP"}};
// Differs from kOpCodes in naming 3 MKDIR and in omitting codes such as 5 and 10, which
// convertOpCode answers with its fallback.
const NameRow kReportOps[] = {{1, "CREATE"}, {2, "MODIFY"}, {3, "MKDIR"},  {4, "MOVE"},
                              {6, "DELDIR"}, {7, "DELFILE"}, {8, "LINK"},  {11, "TRUNC"},
                              {12, "SYMLINK"}, {13, "METACH"}};
}  // namespace

const char* logLevel2Str(int code) { return lookUp(kLogLevels, code, "[U]"); }
const char* dirType2String(uint8_t code) { return lookUp(kDirTypes, code, "type"); }
const char* diffType2String(uint8_t code) { return lookUp(kDiffTypes, code, "type"); }
const char* dType2String(uint8_t code) { return lookUp(kDTypes, code, "dType"); }
const char* opCode2String(int code) { return lookUp(kOpCodes, code, "opCode"); }
const char* convertOpCode(int code) { return lookUp(kReportOps, code, "opCode"); }
