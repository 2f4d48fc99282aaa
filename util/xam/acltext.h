// The one-line text forms of a file's ACL: the POSIX form ("u::rw, g::r, ")
// and the NFSv4 form ("A::owner@:rwtT, "), optionally preceded by the owner
// and group ("#owner:NAME, #group:NAME, "). The buffer comes from the file
// system's ACL query; every entry is checked against the buffer and the
// ACL's total length before it is read. Re-entrant: user and group names
// come from the re-entrant look-ups with a buffer on the caller's stack.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"
#include "platform/libvorq/include/vorq.h"

// Size of the scratch buffer of the user and group look-ups.
constexpr int AclNameBufferSize = 1024;

// bufferSize: the bytes of acl that may be read. nfs4 tells which form was
// written. Returns the formatter's result, 0.
int acl_to_string(fcString& out, const void* acl, unsigned bufferSize, const vorq_iattr64& attr,
                  bool comment, bool defaultAcl, bool& nfs4);
int PosAcl_to_string(fcString& out, const void* acl, unsigned bufferSize,
                     const vorq_iattr64& attr, bool comment, bool defaultAcl);
int V4Acl_to_string(fcString& out, const void* acl, unsigned bufferSize, const vorq_iattr64& attr,
                    bool comment);
// "#owner:" NAME sep "#group:" NAME sep; the user look-up's error, else the
// group look-up's.
int uid_gid_to_string(fcString& out, const vorq_iattr64& attr, const char* separator,
                      char* scratch);
// The name of the id, or the id as a signed decimal number when the
// database has none; the look-up's error code. scratch: AclNameBufferSize.
int uid_to_string(fcString& out, UInt32 id, char* scratch);
int gid_to_string(fcString& out, UInt32 id, char* scratch);
