// Inode-to-directory-path interface: the base of the list readers. findPath
// builds the path of a directory inode from getParentOfDir answers; the base
// getParentOfDir answers 38 (not supported).
#pragma once

#include "pc/fc/fcstring.h"

class Inode2DirPathname {
public:
    virtual ~Inode2DirPathname();
    // The path relative to the root, without a leading "/".
    virtual fcRC findPath(unsigned long long& ino, unsigned long long& gen, fcString& path);
    virtual fcRC getParentOfDir(unsigned long long& ino, unsigned long long& gen, unsigned long long& parentIno,
                                unsigned long long& parentGen, fcString& name);
};
