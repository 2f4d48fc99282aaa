// Building the extended-attribute buffers that scans hand out (the record format is
// fixed in vorq.h: [u32 name length][u32 value length][name, NUL][value], padded to 8).
// A selection is made once per scan from the caller's names; collecting one object's
// attributes then costs one list call (all names) or one get call per selected name.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorqsi {

// Which attributes a scan delivers: every one, or the named ones.
struct XattrSelection {
    bool all = false;
    std::vector<std::string> stored;    // stored names, in the caller's order
    std::vector<std::string> product;   // the same names in product form
};

// Builds the selection from the caller's list (n == -1: every attribute). EDOM when a
// name is not valid, EINVAL for a null list with n > 0 or n below -1.
int makeXattrSelection(int n, const char* const* names, XattrSelection& out);

// Appends one record (product name, raw value) to buf.
void appendXattrRecord(std::string& buf, std::string_view name, std::string_view value);

// The records of a put buffer, ended by a record of name length 0, as product name ->
// value (a later record of the same name wins). The buffer's length is not passed, so
// its bound is the attribute-buffer limit. 0, or EINVAL for a broken record.
int parseXattrPutBuffer(const void* buffer, std::map<std::string, std::string>& out);

// Replaces buf with the selected attributes of the object at path (links not followed).
// An object that vanished or cannot hold attributes gives an empty buffer; 0 or errno.
int collectXattrs(const std::string& path, const XattrSelection& sel, std::string& buf);

}  // namespace vorqsi
