// wqimgrestore: rebuilds the file-system image of one archive object in an empty target
// file system through libvorq's restore interface, or (with -c) concludes all restore
// processing of the target. The archive is read in pieces of 8192 bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"

using namespace dravo;

namespace {

constexpr int kPiece = 8192;
// Volatile because the signal handlers read it; -1 means there is no descriptor to close.
volatile int restoreFD = -1;

// A signal may interrupt malloc or stdio, so the handler leaves through _exit: exit would run
// atexit handlers and flush stdio buffers that may be half updated.
void other_sig_handler(int sig) {
    writeSignalMessage("[E] dravoRestore: Signal ", sig, " caught! Cleaning up\n");
    if (restoreFD >= 0) close(restoreFD);
    _exit(255);
}

void broken_pipe_handler(int sig) {
    writeSignalMessage("[E] dravoRestore: pipe got broken. Signal ", sig, " caught!\n");
    if (restoreFD >= 0) close(restoreFD);
    _exit(255);
}

bool installSignals() {
    struct sigaction sa {};
    sa.sa_handler = other_sig_handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr) || sigaction(SIGTERM, &sa, nullptr) || sigaction(SIGQUIT, &sa, nullptr))
        return false;
    struct sigaction old {};
    if (sigaction(SIGHUP, nullptr, &old)) return false;
    // A SIGHUP that was already ignored at the start, as under nohup, stays ignored, so the
    // restore can outlive its terminal.
    if (old.sa_handler != SIG_IGN && sigaction(SIGHUP, &sa, nullptr)) return false;
    struct sigaction ps {};
    ps.sa_handler = broken_pipe_handler;
    sigemptyset(&ps.sa_mask);
    return sigaction(SIGPIPE, &ps, nullptr) == 0;
}

[[noreturn]] void usage(const char* prog) {
    fprintf(stderr,
            "Usage: %s [-v] [-c] arch-obj target-fs\n"
            "\twhere:\t-v\t\tverbose\n"
            "\t      \t-c\t\tconclude all restore processing\n"
            "\t      \tarch-obj\tarchive object file\n"
            "\t      \ttarget-fs\tempty file system to restore\n",
            prog);
    exit(1);
}

// Hands out the next piece of the archive in a newly allocated buffer, which the receiver must
// give back through file_rele_buf. Returns the byte count, 0 with a null buffer at the end, or -1
// with errno set. With 20000 bytes left and full reads, successive calls return 8192, 8192, 3616
// and 0.
int file_pull_buf(uint8_t** buffer) {
    auto* b = static_cast<uint8_t*>(malloc(kPiece));
    if (!b) {
        fprintf(stderr, "[E] dravoRestore: could not allocate buffer memory err=%d\n", errno);
        // Set after the message, because fprintf may change errno.
        errno = ENOMEM;
        return -1;
    }
    long got = readFull(restoreFD, b, kPiece);
    if (got < 0) {
        // Saved before free and fprintf, either of which may overwrite errno. A saved 0 is turned
        // into EIO below, so a failure does not come with an errno of 0.
        int e = errno;
        free(b);
        fprintf(stderr, "[E] dravoRestore: Error reading from restore file\n");
        errno = e ? e : EIO;
        return -1;
    }
    if (got == 0) {
        // Freed here because the receiver gets a null pointer and has nothing to release.
        free(b);
        *buffer = nullptr;
        return 0;
    }
    if (Debug) fprintf(stderr, "file_pull_buf: delivering %d bytes in buffer 0x%lx\n", static_cast<int>(got),
                       reinterpret_cast<unsigned long>(b));
    *buffer = b;
    return static_cast<int>(got);
}

void file_rele_buf(uint8_t* buffer) { free(buffer); }

void printHeader(const uint8_t* h) {
    fprintf(stderr, "[I] This backup object is: %s\n", loadText(h, kHdrObject, kHdrObjectSize).c_str());
    fprintf(stderr, "    Archive was made at node: %s\n", loadText(h, kHdrNode, kHdrNodeSize).c_str());
    fprintf(stderr, "    Archive version %u begins at inode: %12llu\n", load32(h, kHdrVersion),
            static_cast<unsigned long long>(load64(h, kHdrStartIno)));
    fprintf(stderr, "    Archive  time  stamp  is: %s", calendarText(load64(h, kHdrTime)).c_str());
    fprintf(stderr, "Archive object flags are: 0x%x\n", load32(h, kHdrFlags));
    fprintf(stderr, "    Archive made from internal snapid: %u\n", static_cast<uint32_t>(load64(h, kHdrSnapId)));
    fprintf(stderr, "    Archive external fssnapid: ");
    for (size_t i = 0; i < kFsSnapIdSize; i++) fprintf(stderr, "%02X ", h[kHdrFsSnapId + i]);
    fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* prog = argv[0];
    unsigned long dbg = debugValue(getenv("DRAVO_DEBUG"));
    // The low byte is the debug level and the next byte is kept unshifted: 0x0203 gives Debug 3
    // and TestDebug 0x200, and Debug 3 then raises Verbose to 3.
    Debug = dbg & 0xff;
    TestDebug = dbg & 0xff00;
    if (Debug > 1) Verbose = static_cast<int>(Debug);
    if (isatty(1)) {
        fprintf(stderr, "[I] Starting image restore program\n");
    } else {
        // When stdout is not a terminal, stderr is pointed at the same destination, so the
        // messages of both streams arrive together.
        dup2(1, 2);
        fprintf(stderr, "[I] Starting image restore pipeline\n");
    }
    // Line buffering keeps stdout lines in step with the unbuffered stderr. The call has to
    // precede the first output to stdout.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!installSignals()) {
        fprintf(stderr, "[E] dravoRestore: Signal handler could not be set.\n");
        return 255;
    }
    int verboseLetters = 0, conclude = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        for (const char* c = argv[i] + 1; *c; c++) {
            if (*c == 'v') verboseLetters++;
            else if (*c == 'c') conclude++;
            else usage(prog);
        }
    }
    // Both names are required with -c too, although a conclusion run uses the archive name only in
    // a message.
    if (argc < 3 || argc - i != 2) usage(prog);
    // The larger value wins: -vv together with Debug 3 leaves Verbose at 3.
    if (verboseLetters > Verbose) Verbose = verboseLetters;
    const char* archive = argv[i];
    const char* target = argv[i + 1];
    if (conclude) {
        int rc = dravoCleanUpRestore(target);
        if (rc && Verbose) fprintf(stderr, "[E] Image restore from image object %s failed with rc=%d\n", archive, rc);
        return rc < 0 ? 255 : rc;
    }
    if (Verbose) fprintf(stderr, "[I] %s: restoring vorq:%s from archive obj %s\n", prog, target, archive);
    struct stat st {};
    if (stat(archive, &st) != 0) {
        perror("stat archive object:");
        usage(prog);
    }
    if (!S_ISREG(st.st_mode) || access(archive, R_OK) != 0) {
        fprintf(stderr, "[E] %s: %s does not appear to be readable\n", prog, archive);
        usage(prog);
    }
    if (Verbose) fprintf(stderr, "[I] Reading archive obj %s metadata [%lld bytes file data]\n", archive, 0LL);
    restoreFD = open(archive, O_RDONLY | O_CLOEXEC);
    if (restoreFD < 0) {
        fprintf(stderr, "[E] Problem opening archive object: rc = %d errno = %d\n", restoreFD, errno);
        usage(prog);
    }
    uint8_t header[kHdrSize];
    // Takes the header off the descriptor, so file_pull_buf later continues from where this stops.
    // The header is then passed on, because the restore driver reads the archive's snapshot id
    // from it and checks the record count with it.
    int rc = dravoValidateHeaderRestore(header, restoreFD, stderr, Debug, TestDebug);
    if (rc) {
        fprintf(stderr, "[E] Failed to validate header from file %s rc=%d\n", archive, rc);
        close(restoreFD);
        return rc;
    }
    if (Verbose) printHeader(header);
    // file_pull_buf reads from the global restoreFD, so the descriptor must stay open until this
    // returns.
    rc = dravoRestoreImage(file_pull_buf, file_rele_buf, target, header);
    if (Verbose && rc) fprintf(stderr, "[E] Image restore from image object %s failed with rc=%d\n", archive, rc);
    close(restoreFD);
    restoreFD = -1;
    // Only the low eight bits of an exit status survive, so without the cap an error of 256 would
    // read as success.
    return rc < 0 ? 255 : (rc > 255 ? 255 : rc);
}
