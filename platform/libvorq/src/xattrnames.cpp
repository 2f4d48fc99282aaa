// Extended-attribute names between their product form and the form stored on the
// backing files: "vorq.X" lives as "user.vorq.X"; "user.", "trusted." and "security."
// names are stored unchanged. POSIX ACLs are attributes too but never shown as such.
#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

namespace {
constexpr std::string_view kPrefixes[] = {"user.", "trusted.", "security.", "system.", "vorq."};

bool startsWith(std::string_view s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
}  // namespace

bool validProductXattrName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (std::string_view p : kPrefixes)
        if (startsWith(name, p) && name.size() > p.size()) return true;
    return false;
}

bool storedXattrName(std::string_view product, std::string& stored) {
    if (!validProductXattrName(product)) return false;
    if (startsWith(product, "vorq.")) {
        stored = "user.";
        stored.append(product);
    } else {
        stored.assign(product);
    }
    return true;
}

bool productXattrName(std::string_view stored, std::string& product) {
    if (startsWith(stored, "system.posix_acl_")) return false;
    if (startsWith(stored, "user.vorq.") && stored.size() > 10) product.assign(stored.substr(5));
    else product.assign(stored);
    return true;
}

}  // namespace vorqsi
