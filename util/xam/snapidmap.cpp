// Snapshot ids by name through the file system's snapshot handles.
#include "util/xam/snapidmap.h"

#include <cerrno>

#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq.h"

// Resolves a snapshot name to its id through a temporary handle, looked up within the fileset if
// one is given and in the whole file system if fileset is null, and returns 0, or an error code
// with id left at 0.
int iSnapIdMap::operator()(const char* fileset, int filesetLength, const char* snapshot,
                           int snapshotLength, long& id) {
    id = 0;
    fcString fsetName(fileset ? fileset : "", fileset ? filesetLength : 0);
    fcString snapName(snapshot ? snapshot : "", snapshot ? snapshotLength : 0);
    // Cleared so that a failure that sets no errno is reported as ENOENT, not as some earlier
    // error.
    errno = 0;
    vorq_fssnap_handle* h =
        fileset ? vorq_get_fset_snaphandle_by_name(m_fsName.c_str(), fsetName.c_str(), snapName.c_str())
                : vorq_get_fssnaphandle_by_name(m_fsName.c_str(), snapName.c_str());
    int rc;
    if (h) {
        id = long(vorq_get_snapid_from_fssnaphandle64(h));
        vorq_free_fssnaphandle(h);
        rc = 0;
    } else {
        rc = errno ? errno : ENOENT;
    }
    if (debugv)
        std::fprintf(sidbug, "~ iSnapIdMap(%s,%s,%s) yields %lld (%d)\n", m_fsName.c_str(),
                     fileset ? fsetName.c_str() : "(null)", snapName.c_str(), (long long)id, rc);
    return rc;
}
