// wqfindinode -i INO -- ROOT: prints "INO 0 0xHEX PATH" (the number in decimal and in
// hexadecimal) for the first name of inode INO found below ROOT, a fileset's path or a
// snapshot's directory, walking it depth first in directory order; numbers are the file
// system's (vorq_stat), so a snapshot's objects show their original numbers. Symbolic
// links are neither followed nor matched. Exit 0 when found, 1 when not (nothing
// printed), 2 for a usage error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/libvorq/include/vorq.h"

namespace {

int usage(const char* why) {
    fprintf(stderr, "wqfindinode: %s\nusage: wqfindinode -i INO -- ROOT\n", why);
    return 2;
}

bool matches(const std::string& path, uint64_t ino) {
    struct stat st {};
    return vorq_stat(path.c_str(), &st) == 0 && st.st_ino == ino;
}

// Depth first below the directory dirfd (whose path is `path`); true when found, with
// path then naming the object.
bool walk(int dirfd, std::string& path, uint64_t ino, int depth) {
    if (depth > 4096) return false;
    int rfd = dup(dirfd);
    DIR* dir = rfd >= 0 ? fdopendir(rfd) : nullptr;
    if (!dir) {
        if (rfd >= 0) close(rfd);
        return false;
    }
    bool found = false;
    while (!found) {
        struct dirent* de = readdir(dir);
        if (!de) break;
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        struct stat st {};
        if (fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
        size_t len = path.size();
        path.append("/").append(n);
        if (matches(path, ino)) {
            found = true;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int cfd = openat(dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (cfd >= 0) {
                found = walk(cfd, path, ino, depth + 1);
                close(cfd);
            }
        }
        if (!found) path.resize(len);
    }
    closedir(dir);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const char* inoText = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "-i") == 0 && i + 1 < argc) inoText = argv[++i];
        else return usage("unknown argument");
    }
    if (!inoText || i != argc - 1) return usage("-i INO and one ROOT are needed");
    char* end = nullptr;
    errno = 0;
    unsigned long long ino = strtoull(inoText, &end, 10);
    if (errno || !*inoText || *end || inoText[0] == '-') return usage("INO is a decimal number");
    std::string root = argv[i];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::string path = root == "/" ? "" : root;
    bool found = matches(root, ino);
    if (found) path = root;
    else found = walk(fd, path, ino, 0);
    close(fd);
    if (!found) return 1;
    printf("%llu 0 0x%llX %s\n", ino, ino, path.c_str());
    return 0;
}
