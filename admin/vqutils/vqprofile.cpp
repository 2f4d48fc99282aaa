// Selection of the build profile: the program's own constant object when it
// defines one, else the canonical build of the library.
#include "admin/vqutils/vqprofile.h"

namespace {

constexpr VqProfile canonicalProfile = {
    "vqutils: 5.0.2-0.000", "vqutils: 20180621", true, true, false, nullptr, true, false, false, false, false,
};

}  // namespace

const VqProfile& vqProfile() {
    const VqProfile* own = &vqProgramProfile;
    return own ? *own : canonicalProfile;
}
