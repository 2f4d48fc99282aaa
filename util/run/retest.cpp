// retest_path over the file system's API library.
#include "util/run/retest.h"

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"
#include "vorq.h"

int retest_path(const char* path, UInt64* snapId) {
    errno = 0;
    vorq_fssnap_handle* h = nullptr;
    if (stayinFileset || stayinInodeSpace) h = vorq_get_fset_snaphandle_by_path(path);
    if (!h) h = vorq_get_fssnaphandle_by_path(path);
    if (!h) {
        // A look-up that fails without saying why is still a failure.
        int e = errno ? errno : EIO;
        set_warn(e);
        char buf[256];
        const char* text = strerror_r(e, buf, sizeof buf);
        fprintf(siderr, CATMSG(27, 308), path ? path : "", text ? text : "");
        impact(IMPACT_SERIOUS, 1);
        return e;
    }
    if (snapId) *snapId = static_cast<UInt64>(vorq_get_snapid_from_fssnaphandle64(h));
    vorq_free_fssnaphandle(h);
    return 0;
}
