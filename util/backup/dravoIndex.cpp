// wqdrvindex: lists the usable backup sets of an image index object, one line per set,
// for the scripts that choose an archive to restore. Stops with a failure at the first
// set record that is damaged or marks a failed backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "util/backup/dravo.h"

using namespace dravo;

namespace {

bool debugg = false;
int ListOnly = 0;
int restoreFD = -1;

// maybe_unused is needed because only main calls this, and main is left out when
// DRAVOINDEX_NO_MAIN is defined.
[[noreturn, maybe_unused]] void usage(const char* prog) {
    fprintf(stderr,
            "Usage: %s [-v] [-l] path\n\twhere:\t-v\tVerbose\n\t      \t-l\tList contents of archive only\n"
            "\t      \tpath\tPath to archive index file\n",
            prog);
    exit(1);
}

// 0 valid, 1 at the end of the index, -1 on any error.
int dravoValidSet(int fd, uint8_t* record, FILE* out) {
    // The order of the tests on got matters: a negative count is a read error, zero is the end on
    // a record boundary, and any other count below kSetSize is a record cut off in the middle.
    // Testing for the short count first would turn the normal end into an error.
    long got = readFull(fd, record, kSetSize);
    if (got < 0) {
        fprintf(out, "[E] ValidSet:Failed to read set record from index object: %d\n", errno);
        return -1;
    }
    if (got == 0) {
        if (debugg) fprintf(out, "[I] ValidSet: normal end of index file encountered\n");
        return 1;
    }
    if (got < static_cast<long>(kSetSize)) {
        fprintf(out, "[E] ValidSet:Bad read of set record from index object: %lld\n", static_cast<long long>(got));
        return -1;
    }
    // The version is checked before any other field is used, so kSetErrors is interpreted only in
    // a record of the expected version.
    uint32_t version = load32(record, kSetVersion);
    if (version != kSetVersionCur) {
        fprintf(out, "[E] ValidSet:Set record has incorrect version: %u\n", version);
        return -1;
    }
    uint32_t errors = load32(record, kSetErrors);
    if (errors != 0) {
        fprintf(out, "[E] ValidSet:Set record has error indication: %d\n", static_cast<int>(errors));
        return -1;
    }
    return 0;
}

// Writes name:file:generation to stdout. The generation is padded to at least four digits, so 7
// prints as 0007 while 12345 stays whole.
void dravoOutputSet(const uint8_t* record) {
    printf("%s:%s:%04d\n", loadText(record, kSetName, kSetTextSize).c_str(),
           loadText(record, kSetFileName, kSetTextSize).c_str(), static_cast<int>(load32(record, kSetGeneration)));
}

void dravoDumpSet(const uint8_t* record, int number, FILE* out) {
    fprintf(out, "Set Record #%2d vers:%2d gen:%2d err:%d\n", number, static_cast<int>(load32(record, kSetVersion)),
            static_cast<int>(load32(record, kSetGeneration)), static_cast<int>(load32(record, kSetErrors)));
    fprintf(out, "Set Name: %s\nSet time: %s\n", loadText(record, kSetName, kSetTextSize).c_str(),
            calendarText(load64(record, kSetTime)).c_str());
    fprintf(out, "Filename: %s\n", loadText(record, kSetFileName, kSetTextSize).c_str());
}

// Goes to stdout, so in a verbose run these lines precede the set lines in the same stream.
// dravoDumpSet, by contrast, is given stderr by its caller.
void printHeader(const uint8_t* h) {
    printf("This index object is: %s\n", loadText(h, kHdrObject, kHdrObjectSize).c_str());
    printf("Index was made at node: %s\n", loadText(h, kHdrNode, kHdrNodeSize).c_str());
    printf("Index version %u begins at inode: %12llu\n", load32(h, kHdrVersion),
           static_cast<unsigned long long>(load64(h, kHdrStartIno)));
    printf("Index  time  stamp  is: %s", calendarText(load64(h, kHdrTime)).c_str());
    printf("Index object flags are: 0x%x\n", load32(h, kHdrFlags));
    // The id is stored in 64 bits, but only its low 32 bits are shown.
    printf("Index made from internal snapid: %u\n", static_cast<uint32_t>(load64(h, kHdrSnapId)));
    printf("Index external fssnapid: ");
    for (size_t i = 0; i < kFsSnapIdSize; i++) printf("%02X ", h[kHdrFsSnapId + i]);
    printf("\n");
}

// Checks the header and lists the sets of an open index; the exit status.
int dravoListIndexFd(int fd, const char* prog, const char* path) {
    uint8_t hdr[kHdrSize];
    // Header validation reads from the same descriptor as the loop below, so it has to come first:
    // the loop takes its records from the position this call leaves.
    int rc = dravoValidateHeaderList(hdr, fd, stderr, debugg);
    if (rc != 0) {
        fprintf(stderr, "%s: failed to validate header from index file %s\n", prog, path);
        return rc;
    }
    if (debugg) printHeader(hdr);
    uint32_t flags = load32(hdr, kHdrFlags);
    if (!(flags & kFlagsIndexTest)) {
        fprintf(stderr, "%s: %s is not a DRV index object. Flags = 0x%x\n", prog, path, flags);
        return 0;
    }
    if (debugg)
        fprintf(stdout, "Index %s contains %2d-bit inode format archive\n", path, (flags & kFlag64BitInodes) ? 64 : 32);
    uint8_t record[kSetSize];
    int number = 0;
    int r;
    // The loop stops both on 1 at the end and on -1 for an error. Sets ahead of a damaged record
    // are already printed by then, so a caller must look at the exit status to learn whether a bad
    // record cut the list short.
    while ((r = dravoValidSet(fd, record, stderr)) == 0) {
        number++;
        if (debugg) dravoDumpSet(record, number, stderr);
        dravoOutputSet(record);
        // Flushed per set so that a reader on a pipe gets each line at once and not when a stdio
        // buffer fills.
        fflush(stdout);
    }
    // An exit status keeps only eight bits, so the error is given directly as 255.
    return r < 0 ? 255 : 0;
}

}  // namespace

#ifndef DRAVOINDEX_NO_MAIN
int main(int argc, char** argv) {
    const char* prog = argv[0];
    // Presence alone counts; an empty value also switches debug output on.
    if (getenv("DRAVO_DEBUG")) debugg = true;
    int i = 1;
    // Letters may be joined, as in -vl, and options end at the first argument without a leading
    // dash. A path that itself starts with a dash must be written as ./-name.
    for (; i < argc && argv[i][0] == '-'; i++) {
        for (const char* c = argv[i] + 1; *c; c++) {
            if (*c == 'v') debugg = true;
            else if (*c == 'l') ListOnly++;
            else usage(prog);
        }
    }
    if (argc < 2 || argc - i != 1) usage(prog);
    const char* path = argv[i];
    if (debugg) fprintf(stderr, "%s: Reading DRV Archive:%s\n", prog, path);

    struct stat st {};
    if (stat(path, &st) != 0) {
        perror("stat archive object:");
        usage(prog);
    }
    if (!S_ISREG(st.st_mode) || access(path, R_OK) != 0) {
        fprintf(stderr, "%s: %s does not appear to be readable\n", prog, path);
        usage(prog);
    }
    restoreFD = open(path, O_RDONLY | O_CLOEXEC);
    if (restoreFD < 0) {
        fprintf(stderr, "Problem opening DRV index: rc = %d errno = %d\n", restoreFD, errno);
        usage(prog);
    }
    int rc = dravoListIndexFd(restoreFD, prog, path);
    close(restoreFD);
    return rc;
}
#endif

