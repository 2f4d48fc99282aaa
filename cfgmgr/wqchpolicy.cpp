// wqchpolicy: installs a policy file through daemon command 50. The text goes
// to the daemon as the caller's buffer: a header line recording device, user,
// host, time and descriptive name, three newlines, the file's bytes and a NUL.
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "cfgmgr/clem.h"
#include "cfgmgr/cmdobj.h"
#include "cfgmgr/fsetjunction.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/loghooks.h"
#include "pc/fc/encoders.h"

namespace {

// Reads a policy file whole, puts a header in front of it and passes the buffer to the daemon
// command, whose result becomes the exit status. main settles the arguments first, as usage() ends
// the process, then sizes one allocation from fstat and fills it. The command object is made and
// the segment mapped only once the buffer is complete, so a bad argument or file ends the program
// before that. The helpers supply time, host and user for the header.
constexpr CommandType kPolicyCommand = 50;
constexpr size_t kHeaderMax = 1174;

[[noreturn]] void usage(const char* argv0) {
    fprintf(stderr, CATMSG(1, 43), shortProgramName(argv0));
    exit(1);
}

std::string timeStamp() {
    time_t now = time(nullptr);
    char text[64];
    ctime_r(&now, text);
    text[strcspn(text, "\n")] = '\0';
    // Percent encoding can turn one byte into three, and the NUL needs one more: 24 characters
    // reserve 73 bytes.
    std::string out(strlen(text) * 3 + 1, '\0');
    percentEncode(out.data(), text, int(out.size()), 0);
    // Returning through c_str() ends the string at the first NUL and drops the unused rest of the
    // buffer.
    return out.c_str();
}

std::string hostName() {
    char host[256];
    if (gethostname(host, sizeof host) != 0) return CATMSG(1, 186);
    // A truncated host name may come back without a terminating NUL.
    host[sizeof host - 1] = '\0';
    return host;
}

std::string userName() {
    const char* login = getlogin();
    // getlogin can fail, for instance without a controlling terminal; the password entry of the
    // real user id is tried next, then a catalog text.
    if (login && strlen(login) < 256) return login;
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_name && strlen(pw->pw_name) < 256) return pw->pw_name;
    return CATMSG(1, 187);
}

}  // namespace

int main(int argc, char** argv) {
    logInit(argv[0]);
    InitPelvoNLS();
    if (argc < 2) {
        printCLEM(0, CLEM_DEVICE_MISSING);
        usage(argv[0]);
    }
    if (argc < 3) {
        printCLEM(0, CLEM_TOO_FEW_ARGS);
        usage(argv[0]);
    }
    const char* device = argv[1];
    const char* policyFile = argv[2];
    const char* name = shortProgramName(policyFile);
    int choice = 1;
    for (int i = 3; i < argc; i++) {
        const char* opt = argv[i];
        if (!strcmp(opt, "-h") || !strcmp(opt, "-?") || !strcmp(opt, "--help")) usage(argv[0]);
        if (strcmp(opt, "-I") != 0 && strcmp(opt, "-t") != 0) {
            printCLEM(0, CLEM_BAD_PARAMETER, opt);
            usage(argv[0]);
        }
        if (i + 1 >= argc) {
            printCLEM(0, CLEM_VALUE_MISSING, opt);
            usage(argv[0]);
        }
        const char* value = argv[++i];
        if (opt[1] == 't') {
            name = value;
        } else if (validate_and_cvt_str_choice(0, opt, value, &choice, "test", "yes", "lenient",
                                               nullptr) != 0) {
            usage(argv[0]);
        }
    }
    // The default name is empty when the policy path ends in '/', as in "dir/".
    if (name[0] == '\0' || strlen(name) > 255 || strlen(device) > 255) usage(argv[0]);

    // Sent by its size: a regular file, never a stream.
    FILE* f = cmdOpenInputFile(policyFile);
    if (!f) {
        int e = errno;
        fprintf(stderr, CATMSG(1, 386), policyFile, cmdInputErrorText(policyFile, e));
        return 255;
    }
    char header[kHeaderMax];
    snprintf(header, sizeof header, CATMSG(9, 40), device, userName().c_str(),
             hostName().c_str(), timeStamp().c_str(), name);
    std::string head = std::string(header) + "\n\n\n";
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        fprintf(stderr, CATMSG(1, 388), policyFile, strerror(errno));
        fclose(f);
        return 255;
    }
    // Counts header, file and final NUL: 100 and 900 bytes make 1001. The limit below keeps the
    // total within the int that main_loop is given.
    long long total = (long long)head.size() + st.st_size + 1;
    if (total >= 0x7FFFFFFFLL) {
        fclose(f);
        return 255;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(total)]);
    if (!text) {
        fclose(f);
        return 255;
    }
    memcpy(text.get(), head.data(), head.size());
    size_t got = fread(text.get() + head.size(), 1, size_t(st.st_size), f);
    // A file that shrank after fstat gives a short count here; bytes appended since then are not
    // read.
    if (got != size_t(st.st_size)) {
        fprintf(stderr, CATMSG(1, 387), policyFile, strerror(errno));
        fclose(f);
        return 255;
    }
    fclose(f);
    text[size_t(total) - 1] = '\0';

    // Kept to the end of the process, as every client keeps its command object.
    static CommandObj* cmd = new CommandObj();
    CommandObj::init_seg();
    std::string length = std::to_string(total);
    std::string choiceText = std::to_string(choice);
    // The length parameter is the same total as the buffer size passed below, so it includes the
    // NUL. The 5 in the call must match the entries here.
    const char* params[] = {argv[0], device, name, length.c_str(), choiceText.c_str()};
    return cmd->main_loop(kPolicyCommand, device, 5, params, nullptr, text.get(), int(total), -1);
}
