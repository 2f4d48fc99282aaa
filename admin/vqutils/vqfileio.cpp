// Whole-file access. Files are small configuration and list files; they are
// read in bulk, which gives the same content as reading byte by byte, and
// only when they are regular files (opened without blocking).
#include "admin/vqutils/vqfileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "admin/vqutils/vqerrorservice.h"
#include "classes/basic/ownfile.h"
#include "platform/regularfile.h"

// Loads a whole file into the buffer content, lets callers look at it or change it there, and
// writes it back whole. readFile and writeFile move bytes between disk and buffer; setData, append
// and prepend change memory alone, so a change reaches the disk when writeFile runs. Calls that
// can fail return 0 on success and otherwise an errno value or a code of their own, with the
// reason pushed to VqErrorService. ioError takes that reason from errno, so it has to run before
// anything else can change errno.
VqFileIO::VqFileIO() { VQ_TRACE_FUNC(); }

VqFileIO::VqFileIO(const std::string& path) : fileName(path) { VQ_TRACE_FUNC(); }

int VqFileIO::setFileName(const std::string& path) {
    VQ_TRACE_FUNC();
    fileName = path;
    return 0;
}

const std::string& VqFileIO::getFileName() const {
    VQ_TRACE_FUNC();
    return fileName;
}

size_t VqFileIO::getSize() const {
    VQ_TRACE_FUNC();
    return content.size();
}

int VqFileIO::ioError(const std::string& text) {
    // Copied before the trace call, which could change errno. A value of 0 is reported as "passed"
    // and returned as 0, which is how writeFile reports success through this same method.
    int err = errno;
    VQ_TRACE_FUNC();
    if (err != 0) {
        VqErrorService::pushNewMsg(text + " failed. Reason: " + strerror(err));
    } else {
        VqErrorService::pushNewMsg(text + " passed.");
    }
    return err;
}

int VqFileIO::readFile() {
    VQ_TRACE_FUNC();
    VqTime watch;
    watch.start();
    // A FIFO or device planted at the name must not hang the program in open:
    // only a regular file is read.
    int fd = standinfile::openRegular(fileName.c_str(), O_RDONLY);
    if (fd < 0) {
        const std::string what = "error while open file for read: <" + fileName + ">";
        // An ordinary open failure returns its errno. A refusal because of the file type has its
        // own text and return code, since errno would not describe it.
        if (!standinfile::refusedAsNotRegular(fileName, errno)) return ioError(what);
        VqErrorService::pushNewMsg(what + " failed. Reason: not a regular file");
        return standinfile::kNotRegular;
    }
    // Collected in a local buffer first: if a read fails half way, content still holds what it
    // held before the call.
    std::vector<char> data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Reported before close, which could overwrite the errno of the failed read.
            int rc = ioError("error while reading file: <" + fileName + ">");
            close(fd);
            return rc;
        }
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    close(fd);
    content.swap(data);
    watch.stop();
    VqErrorService::pushDebugMsg("VqFileIO::readFile: file: " + fileName + " duration: " + watch.getTimeStr());
    return 0;
}

int VqFileIO::writeFile() {
    VQ_TRACE_FUNC();
    VqTime watch;
    watch.start();
    // Without a name nothing is opened or truncated; the caller gets 1.
    if (fileName.empty()) {
        watch.stop();
        VqErrorService::pushDebugMsg("VqFileIO::writeFile: file: " + fileName + " duration: " + watch.getTimeStr());
        VqErrorService::pushNewMsg("VqFileIO::writeFile: no file name defined.");
        return 1;
    }
    // Created or truncated, never through a link at the name (a file that is
    // there keeps its mode: a 0600 copy stays 0600).
    int fd = openOwnFile(fileName.c_str(), OwnFile::Rewrite, 0644);
    if (fd < 0) {
        // The timer and trace calls may change errno, so the reason of the failed open is saved
        // here and put back for ioError.
        int err = errno;
        watch.stop();
        VqErrorService::pushDebugMsg("VqFileIO::writeFile: file: " + fileName + " duration: " + watch.getTimeStr());
        errno = err;
        return ioError("error while open file for write: <" + fileName + ">");
    }
    VqErrorService::pushNewMsg("VqFileIO::writeFile: try to write: <" + fileName + ">");
    int result = 0;
    size_t done = 0;
    // write may take fewer bytes than offered, so done marks where to go on. With 100000 bytes and
    // a first write of 65536, the next call offers the remaining 34464. Empty content skips the
    // loop and leaves an empty file.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; EIO stands in so that the loop ends and the result
            // is still a failure.
            result = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    // close can report a write error that came late. An error already found in the loop is kept,
    // as it came first.
    if (close(fd) != 0 && result == 0) result = errno;
    watch.stop();
    VqErrorService::pushDebugMsg("VqFileIO::writeFile: file: " + fileName + " duration: " + watch.getTimeStr());
    // The outcome of this write alone, not a number left over from earlier.
    errno = result;
    return ioError("VqFileIO::writeFile: " + fileName);
}

int VqFileIO::statFile() {
    VQ_TRACE_FUNC();
    if (fileName.empty()) {
        // No system call has failed here, so errno is set by hand; otherwise ioError could return
        // 0 for an empty name.
        errno = ENOENT;
        return ioError("VqFileIO::statFile: failed to get stats for file '" + fileName + "'");
    }
    if (stat(fileName.c_str(), &status) != 0) {
        int rc = ioError("VqFileIO::statFile: failed to get stats for file '" + fileName + "'");
        // A failed stat must not come back as 0, even if errno was cleared on the way.
        return rc ? rc : 1;
    }
    return 0;
}

int VqFileIO::removeFile() {
    VQ_TRACE_FUNC();
    // Removes the name on disk; content in memory stays and can be written again.
    if (unlink(fileName.c_str()) != 0) {
        int rc = ioError("Error while deleting file");
        return rc ? rc : 1;
    }
    return 0;
}

// Hands out a pointer into content, not a copy. It is valid until the next call that loads or
// changes the content. An empty buffer counts as an error, whether the file was empty or was not
// read.
int VqFileIO::getData(char** bytes, int* length) {
    VQ_TRACE_FUNC();
    if (content.empty() || !bytes || !length) {
        VqErrorService::pushNewMsg("VqFileIO::getData: getData failed. No data available.");
        return 1;
    }
    *bytes = content.data();
    *length = int(content.size());
    return 0;
}

// Unlike the other forms, empty content is a success here and gives an empty text.
int VqFileIO::getData(std::string* text) {
    VQ_TRACE_FUNC();
    if (!text) return 1;
    text->assign(content.begin(), content.end());
    return 0;
}

// One body for vector and set: insert with an end position works for both. A vector keeps order
// and repeated lines, a set sorts them and drops duplicates. Lines are added to what the container
// already holds.
template <class Out>
int VqFileIO::splitLines(Out* out) {
    if (!out) {
        VqErrorService::pushNewMsg("VqFileIO::getData: Parameter is NULL.");
        return 1;
    }
    if (content.empty()) {
        VqErrorService::pushNewMsg("VqFileIO::getData: No data available.");
        return 2;
    }
    std::string line;
    for (char c : content) {
        if (c == '\n') {
            out->insert(out->end(), line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Takes a last line that has no newline. A closing newline adds no empty line: "a\n\nb\n"
    // gives "a", "" and "b".
    if (!line.empty()) out->insert(out->end(), line);
    return 0;
}

int VqFileIO::getData(std::vector<std::string>* lines) {
    VQ_TRACE_FUNC();
    return splitLines(lines);
}

int VqFileIO::getData(std::set<std::string>* lines) {
    VQ_TRACE_FUNC();
    return splitLines(lines);
}

int VqFileIO::setData(const char* bytes, size_t length) {
    VQ_TRACE_FUNC();
    if (!bytes) {
        VqErrorService::pushNewMsg("VqFileIO::setData: const char* is null pointer.");
        return 1;
    }
    // The bytes must not lie in content itself, as a pointer from getData does, because assign
    // overwrites its own source.
    content.assign(bytes, bytes + length);
    return 0;
}

int VqFileIO::setData(const std::string& text) {
    VQ_TRACE_FUNC();
    content.assign(text.begin(), text.end());
    return 0;
}

int VqFileIO::setData(const std::set<std::string>* lines) {
    VQ_TRACE_FUNC();
    if (!lines) {
        VqErrorService::pushNewMsg("VqFileIO::setData: Parameter is NULL.");
        return 1;
    }
    content.clear();
    // Lines come out in the set's sorted order, each with a newline, the last one too: {"b", "a"}
    // becomes "a\nb\n".
    for (const std::string& l : *lines) {
        content.insert(content.end(), l.begin(), l.end());
        content.push_back('\n');
    }
    return 0;
}

int VqFileIO::append(const char* bytes, size_t length) {
    VQ_TRACE_FUNC();
    if (!bytes) {
        VqErrorService::pushNewMsg("VqFileIO::append: const char* is null pointer.");
        return 1;
    }
    // The bytes are joined as they are; a caller that adds a line brings its own newline.
    content.insert(content.end(), bytes, bytes + length);
    return 0;
}

int VqFileIO::append(const std::string& text) {
    VQ_TRACE_FUNC();
    return append(text.data(), text.size());
}

int VqFileIO::prepend(const char* bytes, size_t length) {
    VQ_TRACE_FUNC();
    if (!bytes) {
        VqErrorService::pushNewMsg("VqFileIO::prepend: const char* is null pointer.");
        return 1;
    }
    VqErrorService::pushNewMsg("VqFileIO::prepend: try to append " + std::to_string(length) + " bytes");
    // Moves the whole existing content back, so the block prepended last stands first in the file.
    content.insert(content.begin(), bytes, bytes + length);
    VqErrorService::pushNewMsg("VqFileIO::prepend: done");
    return 0;
}

int VqFileIO::prepend(const std::string& text) {
    VQ_TRACE_FUNC();
    return prepend(text.data(), text.size());
}
