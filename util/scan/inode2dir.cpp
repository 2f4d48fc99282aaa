// The directory-path walk over getParentOfDir.
#include "util/scan/inode2dir.h"

// Builds a directory's path by climbing from its inode to the root, putting each parent's name in
// front.
Inode2DirPathname::~Inode2DirPathname() = default;

fcRC Inode2DirPathname::findPath(unsigned long long& ino, unsigned long long& gen, fcString& path) {
    path = "";
    unsigned long long i = ino, g = gen;
    for (;;) {
        unsigned long long pi = 0, pg = 0;
        fcString name;
        int rc = getParentOfDir(i, g, pi, pg, name);
        if (rc != 0 && rc != 42) {
            // Code 38 leaves no path; another error leaves the part built so far.
            if (rc == 38) path = "";
            return rc;
        }
        if (rc == 42) {
            // Code 42 ends the climb successfully, with "?" standing for the name not found:
            // "?/b/c".
            name = "?";
            pi = 0;
        }
        fcString built(name);
        if (!path.isEmpty()) {
            built += '/';
            built += path;
        }
        path = built;
        if (pi == 0) return 0;
        i = pi;
        g = pg;
    }
}

fcRC Inode2DirPathname::getParentOfDir(unsigned long long&, unsigned long long&, unsigned long long& parentIno,
                                       unsigned long long& parentGen, fcString& name) {
    parentIno = parentGen = 0;
    name = "";
    return 38;
}
