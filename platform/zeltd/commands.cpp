// What the stand-in daemon does for the commands that no script names. Each
// asks for the parameters first and ends with "done"; listings go out as
// kind-1 prints of "%s\n" with the line as argument, so that nothing in them
// is taken for a tag or a conversion.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "classes/basic/vorqerrno.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/regularfile.h"
#include "platform/zeltd/serve.h"

namespace {

void printLine(Session& s, const std::string& line) { s.print(1, 0, 0, "%s\n", {line}); }

// The value of NAME in the stand-in directory's cfgvalues ("NAME VALUE" lines).
bool cfgValue(const std::string& dir, const std::string& name, std::string* value) {
    std::string text;
    if (standinfile::readRegular(dir + "/cfgvalues", text) != 0) return false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        size_t e = line.find_first_of(" \t", b);
        if (line.substr(b, e == std::string::npos ? std::string::npos : e - b) != name) continue;
        size_t vb = e == std::string::npos ? line.size() : line.find_first_not_of(" \t", e);
        *value = vb == std::string::npos ? "" : line.substr(vb);
        while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
        return true;
    }
    return false;
}

// syncfs of the mount of the file system the command names; the whole
// system is synced when the stand-in does not know it.
void syncMount(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    char mount[4096];
    if (vorq_standin_mount(name.c_str(), mount, sizeof mount) == 0) {
        int fd = open(mount, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
            return;
        }
    }
    sync();
}

int toInt(const std::string& s) { return int(strtol(s.c_str(), nullptr, 10)); }

}  // namespace

void runBuiltinCommand(Session& s) {
    if (!s.connectBack(false, false)) return;
    std::vector<std::string> args;
    if (!s.params(&args)) return;
    int type = s.type();
    if (type == 26) {
        // wqctl showCfgValue NAME
        std::string value;
        if (args.size() >= 3 && args[1] == "showCfgValue" && cfgValue(s.opt.dir, args[2], &value)) {
            printLine(s, value);
            s.done(0);
        } else {
            s.done(VORQErrnoFull(2));
        }
        return;
    }
    if (type == 44) {
        // wqfsctl DEV VERB [FSET]
        std::string verb = args.size() >= 3 ? args[2] : "";
        if (verb != "flush" && verb != "suspendandflush" && verb != "resume") {
            s.recordLine("fsctl verb=\"" + verb + "\" refused");
            s.done(VORQErrnoFull(22));
            return;
        }
        syncMount(args.size() >= 2 ? args[1] : "");
        auto it = s.opt.fsctl.find(verb);
        int status = it == s.opt.fsctl.end() ? 0 : it->second;
        s.recordLine("fsctl verb=" + verb + " status=" + std::to_string(status));
        s.done(status == 0 ? 0 : VORQErrnoFull(status));
        return;
    }
    // The length parameters count from the program name as parameter 1.
    if (type == 50 && args.size() > 3) {
        if (!s.buffer(toInt(args[3]))) return;
    } else if (type == 72 && args.size() > 9 && toInt(args[9]) != 0) {
        if (!s.buffer(toInt(args[9]))) return;
    }
    s.done(0);
}
