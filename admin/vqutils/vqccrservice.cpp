// The configuration-repository service. Local copies are created 0600 before
// each fetch, since repository files can hold secrets; a value is everything
// after the second colon of the answer up to its final newline.
#include "admin/vqutils/vqccrservice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqfileio.h"
#include "admin/vqutils/vqtext.h"
#include "classes/basic/ownfile.h"

namespace {
const std::string QZCCR = "/usr/qrv/zelt/bin/qzccr ";
}

VqCcrService::VqCcrService(const std::string& n, const std::string& directory)
    : name(n), localCopy(new VqFileIO(directory + "/" + n)) {
    VQ_TRACE_FUNC();
}

// For a local file whose name differs from the repository name; fget and fput still use the
// repository name.
VqCcrService::VqCcrService(const std::string& n, const std::string& directory, const std::string& localName)
    : name(n), localCopy(new VqFileIO(directory + "/" + localName)) {
    VQ_TRACE_FUNC();
}

VqCcrService::~VqCcrService() {
    VQ_TRACE_FUNC();
    delete localCopy;
}

const std::string& VqCcrService::getLocalPath() const { return localCopy->getFileName(); }

// The local copy may hold secrets: it is always a new file of our own, 0600,
// before the repository command writes into it; an entry planted at its name
// is removed, never written through.
bool VqCcrService::prepareLocalCopy() {
    int fd = openOwnFile(getLocalPath().c_str(), OwnFile::Replace, 0600);
    if (fd < 0) {
        VqErrorService::pushNewMsg("VqCcrService::prepareLocalCopy: cannot create <" + getLocalPath() +
                                   ">: " + strerror(errno));
        return false;
    }
    // Only the empty 0600 file is wanted here; the later writer opens it again by its path.
    close(fd);
    return true;
}

int VqCcrService::readCcrFile() {
    VQ_TRACE_FUNC();
    // A local copy that cannot be made fails like one that cannot be read; nothing is fetched.
    if (!prepareLocalCopy()) return 3;
    int rc = _executeCMD(QZCCR + "fget " + shellQuote(name) + " " + shellQuote(getLocalPath()) +
                             " 1>/dev/null 2>/dev/null",
                         nullptr);
    // 155 is accepted like 0 and the copy is read; 149 becomes 1, the code for a missing
    // repository file, and other failures become 2.
    if (rc == 0 || rc == 155) return readLocalCopy();
    return rc == 149 ? 1 : 2;
}

int VqCcrService::readLocalCopy() {
    VQ_TRACE_FUNC();
    return localCopy->readFile() == 0 ? 0 : 3;
}

int VqCcrService::getCcrData(std::vector<std::string>* lines) {
    VQ_TRACE_FUNC();
    return localCopy->getData(lines);
}

// Only hands the text to the local copy object. writeCcrFile puts it on disk and into the
// repository, so it has to be called afterwards.
int VqCcrService::setCcr(const std::string& text) {
    VQ_TRACE_FUNC();
    return localCopy->setData(text);
}

int VqCcrService::writeCcrFile() {
    VQ_TRACE_FUNC();
    // The order matters: the file is first replaced by an empty 0600 one, and the text is written
    // only if that worked. A failure of either step keeps fput from sending an empty or partial
    // file.
    if (!prepareLocalCopy() || localCopy->writeFile() != 0) {
        VqErrorService::pushNewMsg("VqCcrService::writeCcrFile: cannot write ccr file to disk");
        return 1;
    }
    int rc = _executeCMD(QZCCR + "fput " + shellQuote(name) + " " + shellQuote(getLocalPath()) +
                             " 1>/dev/null 2>/dev/null",
                         nullptr);
    return rc == 0 ? 0 : 1;
}

int VqCcrService::removeLocalCopy() {
    VQ_TRACE_FUNC();
    // A file that is already gone counts as removed, so the call can be repeated.
    return unlink(getLocalPath().c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// For "vget:7:a:b\n" the colons at 4 and 6 enclose the version 7, and the rest without its newline
// is the value "a:b", so later colons belong to the value. A malformed answer gives version -1 and
// an empty value.
std::pair<int, std::string> VqCcrService::parseKeyValue(const std::string& text) {
    VQ_TRACE_FUNC();
    size_t first = text.find(':');
    // Without this test a missing first colon would make first + 1 wrap to 0 and search from the
    // beginning again.
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    // The empty test comes first because back() must not be called on an empty string.
    if (text.empty() || text.back() != '\n' || second == std::string::npos) {
        VqErrorService::pushNewMsg("VqCcrService::getKeyValue invalid response " + text);
        return {-1, ""};
    }
    std::string version = text.substr(first + 1, second - first - 1);
    std::string value = text.substr(second + 1);
    value.pop_back();  // the final newline
    return {int(strtol(version.c_str(), nullptr, 10)), value};
}

std::pair<int, std::string> VqCcrService::getKeyValue(const std::string& key) {
    VQ_TRACE_FUNC();
    std::vector<std::string> lines;
    int rc = _executeCMD(QZCCR + "vget " + shellQuote(key), &lines);
    // A failed command gives version 0 with an error text in place of the value, so a caller has
    // to look at the version before it uses the second part.
    if (rc != 0) return {0, "invalid key " + key};
    // The lines keep their newlines, so joining them with nothing between restores a value that
    // spans several lines.
    return parseKeyValue(toString(lines, ""));
}

// The first part of the result is true on failure. The new version is the checked one plus 1:
// version 4 sends "-c 4 -v 5", while -1 is taken as 0 and sends "-c 0 -v 1".
std::pair<bool, std::string> VqCcrService::setKeyValue(const std::pair<std::string, std::string>& entry,
                                                       int version) {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqCcrService::setKeyValue start ");
    if (version == -1) version = 0;
    if (version < 0) return {true, "Invalid version specified: " + std::to_string(version)};
    std::vector<std::string> lines;
    int rc = _executeCMD(QZCCR + "vput -c " + std::to_string(version) + " -v " + std::to_string(version + 1) + " " +
                             shellQuote(entry.first) + " " + shellQuote(entry.second) + " 2>&1",
                         &lines);
    std::cout << toString(lines, "");
    std::cout.flush();
    std::string text = "for (" + entry.first + ", " + entry.second + ") rc = " + std::to_string(rc);
    if (rc == 0) {
        VqErrorService::pushNewMsg("VqCcrService::setKeyValue success " + text);
        return {false, "ccr vput success " + text};
    }
    VqErrorService::pushNewMsg("VqCcrService::setKeyValue failed wit rc = " + std::to_string(rc) + text);
    return {true, "ccr vput failed " + text};
}

// True means success here, the reverse of setKeyValue. Version -1 leaves out the -c check
// altogether, while 0 is still passed as "-c 0".
bool VqCcrService::delKey(const std::string& key, int version) {
    VQ_TRACE_FUNC();
    std::string check = version != -1 ? "-c " + std::to_string(version) + " " : "";
    int rc = _executeCMD(QZCCR + "vdel " + check + shellQuote(key), nullptr);
    if (rc == 0) {
        VqErrorService::pushNewMsg("VqCcrService::delKey for " + key);
        return true;
    }
    VqErrorService::pushNewMsg("VqCcrService::delKey: Value with rc = " + std::to_string(rc) + "for " + key);
    return false;
}
