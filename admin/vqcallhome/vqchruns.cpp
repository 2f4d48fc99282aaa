// Data-collection runs, the upload of a file for a support ticket, and the
// status of past runs. The upload cuts the file into the chunks whose size the
// system monitor chooses and hands them over one after the other in a
// detached child, so that the command returns at once; the child stops at the
// first chunk that cannot be copied or handed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqfileio.h"
#include "admin/vqutils/vqtext.h"
#include "platform/regularfile.h"

namespace {

// readProgressFile appends the task name, so the daily task is read from
// ".../callhome-progress.daily".
const std::string PROGRESS_PREFIX = "/var/zelt/tmp/callhome/progress/callhome-progress.";
const std::string QZDIAG = "/usr/qrv/zelt/bin/qzdiag --config -Y";
// parseColonFormat uses this text twice: to tell header lines from data lines, and to work out how
// many leading fields to cut from both.
const std::string HEADER_MARKER = ":HEADER:version:reserved:reserved:";
const std::string SCP = "/usr/bin/scp";
// The child copies a chunk in pieces of this size, whatever the chunk size.
const size_t COPY_PIECE = 1 << 20;

// For failures in ticketUpload before the fork. It does not return, so callers can go on as if the
// checked value were good.
[[noreturn]] void fail(const std::string& response) {
    chServiceP->response() = response;
    chServiceP->terminateProgram(1);
}

// Shared gate of the run commands. On refusal the response and the return code are already set, so
// callers only have to return 1.
int runCmdPreCheck() {
    VqCallhome* ch = chServiceP;
    if (!ch->isCurrNodeInCallhomeGroup()) {
        ch->response() = CH_NO_GROUP_NODE;
        ch->setRc(1);
        return 1;
    }
    if (!ch->isCapabilityEnabled()) {
        ch->response() = "Please enable capability prior to running data collection";
        ch->setRc(1);
        return 1;
    }
    return 0;
}

// Returns the word that follows the first match of a or b. An empty b means there is no second
// spelling. If the option is absent or is the last word, the result is "", so callers can't tell
// the two cases apart.
std::string wordAfter(const std::vector<std::string>& words, const std::string& a, const std::string& b) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == a || (!b.empty() && words[i] == b)) return words[i + 1];
    return "";
}

// Everything the child needs, filled in by ticketUpload before the fork. Afterwards parent and
// child each hold their own copy, and each closes its own descriptor.
struct Upload {
    int fd = -1;
    long long size = 0;
    long long chunk = 0;
    std::string job;
    std::string dumpDir;
    std::string node;  // the call-home node's admin long name
    bool local = false;
};

// Copies [offset, offset + length) of the file into a new chunk file; 0 or an errno.
int writeChunk(const Upload& u, const std::string& path, long long offset, long long length) {
    // O_EXCL makes an existing file of the same name an error (EEXIST) instead of overwriting it,
    // and O_NOFOLLOW refuses a symbolic link in its place.
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    // The extra byte keeps the buffer from being empty even for a length of 0.
    std::vector<char> buffer(size_t(std::min<long long>(length, COPY_PIECE)) + 1);
    long long done = 0;
    int err = 0;
    while (done < length) {
        size_t want = size_t(std::min<long long>(length - done, COPY_PIECE));
        // pread takes an explicit position, so the file offset shared with the parent across the
        // fork plays no part.
        ssize_t got = pread(u.fd, buffer.data(), want, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the file ended before the chunk was full, for example because it was
        // truncated after its size was taken. This is reported as EIO, since the chunk would be
        // short.
        if (got <= 0) {
            err = got < 0 ? errno : EIO;
            break;
        }
        // write may take only part of the piece, so the rest is offered again until all bytes read
        // are stored.
        for (ssize_t w = 0; w < got;) {
            ssize_t put = write(out, buffer.data() + w, size_t(got - w));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                err = put < 0 ? errno : EIO;
                break;
            }
            w += put;
        }
        if (err) break;
        done += got;
    }
    // An error that shows up only on close also fails the chunk, but it never hides an earlier
    // one.
    if (close(out) != 0 && !err) err = errno;
    return err;
}

// Body of the forked child. It must leave through terminateProgram and not return, or it would run
// on into the parent's part of ticketUpload.
[[noreturn]] void uploadChild(const Upload& u) {
    VqCallhome* ch = chServiceP;
    ch->response() = "silent";
    if (setsid() < 0) VqErrorService::pushNewMsg("runSendFile: setsid failed: " + std::string(strerror(errno)));
    // With the standard streams on /dev/null, a caller that reads the command's output through a
    // pipe is not kept waiting for the whole upload.
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) {
        VqErrorService::pushNewMsg("Could not detach the tty");
        ch->terminateProgram(1);
    }
    umask(077);
    // Rounds up so that the rest gets its own chunk. Size 2500 with chunk 1000 gives (2500 + 999)
    // / 1000 = 3 chunks, at offsets 0, 1000 and 2000.
    long long chunks = u.chunk > 0 ? (u.size + u.chunk - 1) / u.chunk : 0;
    long long offset = 0;
    for (long long i = 0; i < chunks; ++i, offset += u.chunk) {
        std::string file = u.dumpDir + "/callhomeChunk_" + u.job + "_" + std::to_string(i);
        // The last chunk is cut to what is left: in the example above min(1000, 2500 - 2000) =
        // 500.
        long long length = std::min(u.chunk, u.size - offset);
        int err = writeChunk(u, file, offset, length);
        if (err) {
            VqErrorService::pushNewMsg("runSendFile: chunk " + std::to_string(i) + ": cannot write " + file + ": " +
                                       strerror(err));
            ch->terminateProgram(1);
        }
        // On another node the chunk is copied into the directory of the same path there, so the
        // file name passed to sendChunk below holds on both sides. The copy on this node is then
        // removed, which keeps the space needed here to about one chunk.
        if (!u.local) {
            std::string cmd = SCP + " " + shellQuote(file) + " " + shellQuote(u.node + ":" + u.dumpDir);
            int rc = ch->executeCMD(cmd, nullptr);
            if (rc != 0) {
                VqErrorService::pushNewMsg("runSendFile: chunk " + std::to_string(i) + ": " + cmd + " rc = " +
                                           std::to_string(rc));
                // An exit status carries only eight bits, so 256 would read as 0, that is success.
                // Values outside 1 to 255 are therefore turned into 1.
                ch->terminateProgram(rc > 0 && rc < 256 ? rc : 1);
            }
            unlink(file.c_str());
        }
        // The offset tells the receiver where the chunk belongs in the whole file. The next chunk
        // is not written until this command has returned 0.
        std::vector<std::string> words{"sendChunk", u.job, file, std::to_string(offset), "--wait", "86400"};
        int rc = ch->runQzsysmonCmdOnCallhomeNode(words, nullptr);
        if (rc != 0) {
            VqErrorService::pushNewMsg("runSendFile: chunk " + std::to_string(i) + ": " + toString(words, " ") +
                                       " rc = " + std::to_string(rc));
            ch->terminateProgram(rc > 0 && rc < 256 ? rc : 1);
        }
    }
    close(u.fd);
    ch->terminateProgram(0);
}

int ticketUpload() {
    VqCallhome* ch = chServiceP;
    // Checked before the file is opened or any command is run.
    if (ch->getThisGroupMasterVersion() < std::string(CH_SYSMON_RELEASE)) {
        ch->response() = "The release level of the callhome node " + ch->getCallhomeNode() +
                         " is too low for this operation (required 4.2.3.7+)";
        ch->setRc(1);
        return 1;
    }
    const std::vector<std::string>& words = ch->options();
    std::string file = wordAfter(words, "-F", "--file");
    std::string ticket = wordAfter(words, "--tkr", "");
    Upload u;
    // Opened without blocking, so that a FIFO given for the file is refused, not waited on.
    u.fd = standinfile::openRegular(file.c_str(), O_RDONLY);
    struct stat st;
    // The next line still reads the errno of a failed open, so no other call may come between the
    // two.
    if (u.fd < 0 || fstat(u.fd, &st) != 0) {
        if (u.fd < 0 && standinfile::refusedAsNotRegular(file, errno)) ch->pushMessage(file + " is not a regular file.");
        fail("Could not read the specified file");
    }
    u.size = st.st_size;

    std::vector<std::string> lines;
    if (ch->executeCMD(QZDIAG, &lines) != 0) fail("Could not read the cluster configuration");
    // If several rows carry the name, the last one wins. A row without a value clears the
    // directory, which the check below then refuses.
    for (const auto& row : parseColonFormat(lines, HEADER_MARKER)) {
        auto name = row.find("name");
        auto value = row.find("value");
        if (name != row.end() && name->second == "dataStructureDump")
            u.dumpDir = value == row.end() ? "" : value->second;
    }
    struct stat ds;
    // The directory names chunk files in shell lines and paths: it must be a real one.
    if (u.dumpDir.empty() || u.dumpDir[0] != '/' || stat(u.dumpDir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
        fail("Could not determine the value of dataStructureDump");
    while (u.dumpDir.size() > 1 && u.dumpDir.back() == '/') u.dumpDir.pop_back();
    // Free space is measured on this node, where each chunk is written first.
    unsigned long freeSpace = getFreeDiskSpace(u.dumpDir);
    u.local = ch->localIsCallhomeNode();
    u.node = ch->resolvedCallhomeNode();

    lines.clear();
    std::vector<std::string> query{"computeChunkSize", std::to_string(u.size), std::to_string(freeSpace),
                                   "SendTKRData",      file,                   ticket,
                                   "-Y"};
    if (ch->runQzsysmonCmdOnCallhomeNode(query, &lines) != 0) fail("Failed while executing a query to sysmonitor");
    ChRows rows = parseColonFormat(lines, HEADER_MARKER);
    const char* const wrong = "Received wrong results from the sysmonitor when querying for a chunk size";
    // Only the first row of the answer is used. It must hold both the chunk size and the job ID.
    if (rows.empty()) fail(wrong);
    std::string chunkText = rows[0].count("Chunk size") ? rows[0]["Chunk size"] : "";
    u.job = rows[0].count("Job ID") ? rows[0]["Job ID"] : "";
    char* end = nullptr;
    // strtoll sets errno only on overflow, so an old value has to be cleared first.
    errno = 0;
    u.chunk = strtoll(chunkText.c_str(), &end, 10);
    // Refuses an empty text, trailing characters as in "1000k", an overflow and sizes below 1. The
    // job ID is checked here because it becomes part of the chunk file names.
    if (chunkText.empty() || *end != '\0' || errno != 0 || u.chunk <= 0 || !chValidJobId(u.job)) fail(wrong);

    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        // Saved at once, because the calls below may change errno.
        int err = errno;
        ch->response() = "Failed";
        ch->pushMessage("Could not start the upload process: " + std::string(strerror(err)));
        ch->setRc(1);
        return 1;
    }
    // uploadChild does not return, so only the parent gets past this line.
    if (pid == 0) uploadChild(u);
    close(u.fd);
    if (ch->getMachineReadableOutput()) {
        std::string text;
        for (std::string l : lines) {
            // Cutting the newline and adding one back gives exactly one per line, whether or not
            // the line came with it.
            trimRight(l, "\n");
            text += l + "\n";
        }
        std::cout << text;
    } else {
        std::cout << "Task initialized.\nChunk size: " << chunkText << "\nJob ID: " << u.job << "\n";
    }
    std::cout.flush();
    ch->response() = "silent";
    return 0;
}

}  // namespace

// Accepts letters, digits, '.', '_' and '-' only, so an ID can neither add a directory level to a
// path nor split into two words. "a/b", "a b", "." and ".." are refused.
bool chValidJobId(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id)
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// Turns progress lines into table rows with one row per start time (field 2). Walking from the end
// lets the last line for a start time win. Lines with start times 10, 11, 10 give 11 and then the
// later 10, since rows keep the order of the lines they came from.
std::vector<std::vector<std::string>> chProgressRows(const std::vector<std::string>& lines,
                                                     const std::string& groupName, uint64_t listFlags,
                                                     bool machine) {
    std::vector<std::vector<std::string>> rows;
    std::set<std::string> seen;
    const bool verbose = listFlags & 2;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = *it;
        trimRight(line, "\n\r");
        if (line.empty()) continue;
        std::vector<std::string> f = split(line, "|");
        // Guards the fixed indexes below, which reach up to f[10].
        if (f.size() != 12) {
            VqErrorService::pushNewMsg(
                "VqCallhome::readProgressFile: Skipping a progress line because of a wrong format: " + line);
            continue;
        }
        if (!seen.insert(f[2]).second) continue;
        std::vector<std::string> row{groupName, f[1], f[2], f[4]};
        // These columns must match the header that statusList builds: three more in verbose mode,
        // then the package name last.
        if (verbose) {
            std::string rc = f[7];
            // Machine output gets the bare value: "rc=0" becomes "0". A text without '=' stays as
            // it is.
            if (machine) {
                size_t eq = rc.find('=');
                rc = eq == std::string::npos ? rc : rc.substr(eq + 1);
            }
            row.push_back(rc);
            row.push_back(f[9]);
            row.push_back(f[10]);
        }
        size_t slash = f[8].rfind('/');
        std::string package = slash == std::string::npos ? f[8] : f[8].substr(slash + 1);
        // The short form keeps seven characters before "gat_": "abcdefghij.gat_daily" has it at
        // position 11 and becomes "...efghij.gat_daily".
        if (!verbose) {
            size_t gat = package.find("gat_");
            if (gat != std::string::npos && gat >= 7) package = "..." + package.substr(gat - 7);
        }
        row.push_back(package);
        rows.push_back(row);
    }
    return {rows.rbegin(), rows.rend()};
}

// Appends to rows without clearing them, so the caller's header and the rows of earlier tasks
// stay. Returns 1 if the file gave no data, which statusList counts.
int VqCallhome::readProgressFile(const std::string& task, std::vector<std::vector<std::string>>* rows) {
    VQ_TRACE_FUNC();
    const std::string path = PROGRESS_PREFIX + task;
    VqFileIO file(path);
    std::vector<std::string> lines;
    const int rc = file.readFile();
    if (rc != 0) {
        // A missing file is a task without runs; anything else is worth a word.
        if (standinfile::refusedAsNotRegular(path, rc)) {
            pushMessage(path + " is not a regular file; its task is skipped.");
            progressRefused = true;
        }
        return 1;
    }
    if (file.getData(&lines) != 0) return 1;
    for (auto& r : chProgressRows(lines, groupName, listFlags, getMachineReadableOutput())) rows->push_back(r);
    return 0;
}

extern "C" int runGatherSend(const char*, char* rest, int) {
    // The words are rewritten inside rest itself, the same text that is handed to executeCHcmd
    // below.
    if (rest) {
        mapOption(rest, "--task", "-F");
        mapOption(rest, "DAILY", "daily");
        mapOption(rest, "WEEKLY", "weekly");
    }
    if (runCmdPreCheck()) return 1;
    return chServiceP->executeCHcmd("run", "gatherSend", rest, nullptr, "");
}

// A "--tkr" word anywhere among the options selects the chunked ticketUpload. Otherwise the
// request goes to the helper through executeCHcmd. Both routes pass the same precheck.
extern "C" int runSendFile(const char*, char* rest, int) {
    if (rest) mapOption(rest, "--file", "-F");
    if (runCmdPreCheck()) return 1;
    const std::vector<std::string>& words = chServiceP->options();
    bool tkr = false;
    for (const std::string& w : words) tkr = tkr || w == "--tkr";
    if (!tkr) return chServiceP->executeCHcmd("run", "sendFile", rest, nullptr, "");
    return ticketUpload();
}

extern "C" int statusList(const char*, char* rest, int) {
    VqCallhome* ch = chServiceP;
    // Machine output sets bit 1 (table built here) and bit 2 (verbose columns), so it never takes
    // the helper route below.
    if (ch->getMachineReadableOutput()) ch->listFlags |= 3;
    if (!(ch->listFlags & 1)) {
        if (rest) {
            mapOption(rest, "--verbose", "-v");
            // Lowering the case keeps the length, as mapOption requires.
            for (const char* t : {"DAILY", "WEEKLY", "SENDFILE", "SENDTKRDATA"}) {
                std::string lower = t;
                toLower(lower);
                mapOption(rest, t, lower.c_str());
            }
        }
        return ch->executeCHcmd("status", "list", rest, nullptr, "");
    }
    std::vector<std::vector<std::string>> rows{{"group", "task", "startTime", "status"}};
    if (ch->listFlags & 2)
        for (const char* c : {"rc", "dataID", "originalFilename"}) rows[0].push_back(c);
    rows[0].push_back("packageFileName");
    int unread = 0;
    for (const char* task : {"daily", "weekly", "sendfile", "sendtkrdata"}) unread += ch->readProgressFile(task, &rows);
    // Fails only if none of the four files could be read. A file that was read but gave no rows
    // still leads to a table.
    if (unread == 4) {
        ch->pushMessage("No progress for task found.");
        return 1;
    }
    chShowTable(rows);
    // A progress file refused for its type leaves the list incomplete.
    return ch->progressRefused ? 1 : 0;
}

extern "C" int statusDelete(const char*, char* rest, int) {
    // The long names must be mapped before the short ones they contain. Otherwise
    // "--starttimebefore" would first turn into "--startTimebefore", which the longer pattern no
    // longer matches.
    if (rest) {
        mapOption(rest, "--StartTimeBefore", "--startTimeBefore");
        mapOption(rest, "--starttimebefore", "--startTimeBefore");
        mapOption(rest, "--StartTime", "--startTime");
        mapOption(rest, "--starttime", "--startTime");
    }
    return chServiceP->executeCHcmd("status", "delete", rest, nullptr, "");
}
