// File-system location, quality of service and the support probes.
#include "util/run/runlocate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"
#include "util/run/vorqcalls.h"

namespace {
// Releases the handle it holds when it goes out of scope.
struct Handle {
    vorq_fssnap_handle* h = nullptr;
    ~Handle() { reset(nullptr); }
    // Frees the handle held so far before taking n, so a Handle owns at most one; reset(nullptr)
    // only releases. In h.reset(lookup(...)) the lookup runs first, while the old handle is still
    // open.
    void reset(vorq_fssnap_handle* n) {
        if (h) vorq_free_fssnaphandle(h);
        h = n;
    }
};

// The inode geometry from the root fileset's masks.
void readGeometry(const char* fsName, int* inodesPerBlock, unsigned long* maxChunk, unsigned long* inodeMask,
                  bool report) {
    // A failure anywhere in here is not fatal: the outputs keep the caller's values and the
    // location itself still succeeds. Only a failed root handle is recorded, as a warning.
    Handle root;
    root.reset(vorq_get_fset_snaphandle_by_name(fsName, "root", nullptr));
    if (!root.h) {
        int e = vorq_failure_errno();
        set_warn2(e);
        if (debugg) fprintf(sidbug, "~ get_fset_snaphandle_by_name(%s) failed rc2=%d\n", fsName, e);
        if (report) fprintf(siderr, CATMSG(27, 308), fsName, strerror(e));
        return;
    }
    uint64_t mask = 0;
    int ipb = 0;
    if (vorq_get_fset_masks(root.h, nullptr, &mask, &ipb) != 0) return;
    if (inodesPerBlock && ipb != 0) *inodesPerBlock = ipb;
    if (mask == 0) return;
    // Counts the low one bits of the mask, stopping at 63 so that the shift below stays within 64
    // bits. With mask 0x1FFF and 32 inodes per block, ones is 13 and maxChunk becomes 8192 * 32 =
    // 262144.
    int ones = 0;
    while (ones < 63 && ((mask >> ones) & 1)) ones++;
    if (maxChunk) *maxChunk = (1UL << ones) * static_cast<unsigned long>(ipb > 0 ? ipb : 0);
    if (inodeMask) {
        uint64_t m = mask;
        // Appends one low bit for each halving of ipb, so the mask also covers the inode's place
        // within its block. With ipb 32 that is five bits: 0x1FFF grows to 0x3FFFF, which is
        // maxChunk - 1.
        for (int k = ipb; k > 1; k /= 2) m = (m << 1) | 1;
        *inodeMask = static_cast<unsigned long>(m);
    }
}
}  // namespace

// Gets a handle by device name or by path; both ways meet at names, where the names, inode and
// geometry are read from it. Failures jump to end with how telling which closing message applies,
// so the handle release and the fatal code are handled in one place.
int locate_vorq_path_or_device(fcString& path, fcString& fsName, fcString& snapName, unsigned long long& inode,
                               const char* arg, const char* snapshot, bool report, unsigned long* device,
                               int* inodesPerBlock, unsigned long* maxChunk, unsigned long* inodeMask) {
    const char* snap = snapshot && *snapshot ? snapshot : nullptr;
    // Taken once at entry: the switch to inode-space scope further down changes the global but not
    // this copy.
    const bool scoped = stayinFileset || stayinInodeSpace;
    Handle h;
    int rc = 0;
    enum { done, failed, denied, quietEnd } how = done;
    // Declared before the first goto, because C++ forbids a jump forward past an initialisation in
    // the same scope.
    const char* sn = nullptr;
    const char* fn = nullptr;
    struct stat st;

    // An absolute path outside /dev/ skips the device lookup. "/data/a" goes straight to the path
    // branch, while "fs1", "/dev/fs1" and "data/a" are first tried as device names.
    if (!(arg[0] == '/' && strncmp(arg, "/dev/", 5) != 0)) {
        // A device name first.
        errno = 0;
        h.reset(vorq_get_fssnaphandle_by_name(arg, snap));
        // Access denied ends the search here instead of trying the argument as a path. errno was
        // cleared before the call so that an old EACCES cannot be mistaken for this one.
        if (!h.h && errno == EACCES) {
            how = denied;
            goto end;
        }
        if (h.h) {
            // The device name is replaced by the path the handle gives, since the later stat and
            // the scan work on a path.
            const char* p = vorq_get_pathname_from_fssnaphandle(h.h);
            if (!p) {
                rc = vorq_failure_errno();
                set_warn(rc);
                if (report) fprintf(siderr, CATMSG(27, 294), arg, strerror(rc));
                how = failed;
                goto end;
            }
            path = p;
            goto names;
        }
        // Kept now because the lookup of the live file system below may bring its own error; this
        // first one is what the caller gets.
        int first = vorq_failure_errno();
        if (snap) {
            // Tells a missing snapshot from an unknown device: if the name works without the
            // snapshot, the snapshot is at fault. quietEnd then suppresses the general closing
            // message, though the code still becomes fatal.
            Handle live;
            live.reset(vorq_get_fssnaphandle_by_name(arg, nullptr));
            if (live.h) {
                if (report) fprintf(siderr, CATMSG(27, 343), arg, snap);
                rc = first;
                how = quietEnd;
                goto end;
            }
        }
        // Only a "/dev/..." argument is absolute here. Anything else is made absolute from the
        // working directory: "data/a" in "/home" becomes "/home/data/a".
        if (arg[0] == '/') {
            path = arg;
        } else {
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd)) {
                rc = errno ? errno : EIO;
                set_warn(rc);
                if (report) fprintf(siderr, CATMSG(27, 293), arg, strerror(rc));
                how = failed;
                goto end;
            }
            path = cwd;
            path += '/';
            path += arg;
        }
    } else {
        path = arg;
    }
    // A path: the fileset's handle first when the scope is limited to one.
    if (scoped) h.reset(vorq_get_fset_snaphandle_by_path(path.c_str()));
    // Reached without a handle when no scope was asked for or when the fileset lookup failed; the
    // whole file system's handle then serves.
    if (!h.h) h.reset(vorq_get_fssnaphandle_by_path(path.c_str()));
    if (!h.h) {
        rc = vorq_failure_errno();
        if (rc == EACCES) {
            how = denied;
            goto end;
        }
        set_warn(rc);
        if (report) fprintf(siderr, CATMSG(27, 308), path.c_str(), strerror(rc));
        how = failed;
        goto end;
    }
names:
    fn = vorq_get_fsname_from_fssnaphandle(h.h);
    if (!fn) {
        rc = vorq_failure_errno();
        set_warn(rc);
        if (report) fprintf(siderr, CATMSG(27, 335), strerror(rc));
        how = failed;
        goto end;
    }
    fsName = fn;
    sn = vorq_get_snapname_from_fssnaphandle(h.h);
    if (!sn) {
        rc = vorq_failure_errno();
        // Recoverable only when no scope was chosen. The handle is replaced by the fileset's, the
        // name is asked again, and stayinInodeSpace stays set for the rest of the run. rc must go
        // back to 0, or the end section would record a fatal code.
        if (rc == VORQ_E_INODE_SPACE && !scoped) {
            // The path lies in an inode space of its own: go on in that scope.
            h.reset(vorq_get_fset_snaphandle_by_path(path.c_str()));
            sn = h.h ? vorq_get_snapname_from_fssnaphandle(h.h) : nullptr;
            if (sn) {
                stayinInodeSpace = true;
                set_warn2(VORQ_E_INODE_SPACE);
                fprintf(siderr, CATMSG(27, 434), path.c_str());
                rc = 0;
            } else {
                rc = vorq_failure_errno();
            }
        }
        if (!sn) {
            set_warn(rc);
            if (report) fprintf(siderr, CATMSG(27, 336), strerror(rc));
            how = failed;
            goto end;
        }
    }
    snapName = sn;
    if (vorq_stat(path.c_str(), &st) != 0) {
        rc = vorq_failure_errno();
        set_warn(rc);
        if (report) fprintf(siderr, CATMSG(27, 297), path.c_str(), strerror(rc));
        how = failed;
        goto end;
    }
    inode = static_cast<unsigned long long>(st.st_ino);
    if (device) *device = static_cast<unsigned long>(st.st_dev);
    // The geometry costs another handle and is read only if the caller wants at least one of its
    // values.
    if (inodesPerBlock || maxChunk || inodeMask)
        readGeometry(fsName.c_str(), inodesPerBlock, maxChunk, inodeMask, report);

end:
    h.reset(nullptr);
    if (how == denied) {
        // The device-name branch sets how without setting rc, so the code is supplied here.
        rc = EACCES;
        if (report) fprintf(siderr, CATMSG(27, 647), arg);
    } else if (how == failed && report) {
        // A general closing line that follows the specific message of the failed step; permission
        // errors get wording of their own.
        if (rc == EACCES)
            fprintf(siderr, CATMSG(27, 647), arg);
        else if (rc == EPERM)
            fprintf(siderr, CATMSG(27, 577), arg);
        else
            fprintf(siderr, CATMSG(27, 295), arg);
    }
    // Each failure passes here once, the quiet one included, so there is exactly one impact per
    // failed call.
    if (rc) {
        set_fatal(rc);
        impact(IMPACT_SERIOUS, 1);
    }
    return rc;
}

// Tries the wanted class first. ENOENT leads to one retry with "maintenance"; ENXIO, from either
// try, is returned with a message only if a class was asked for explicitly.
int setQos(const char* path, bool report) {
    const char* cls = useQosClass ? useQosClass : "maintenance";
    double value = 0;
    int rc = vorq_qos_set(path, cls, 0, 0, &value) == 0 ? 0 : vorq_failure_errno();
    if (rc == ENOENT) {
        if (report) fprintf(siderr, CATMSG(27, 549), cls);
        cls = "maintenance";
        rc = vorq_qos_set(path, cls, 0, 0, &value) == 0 ? 0 : vorq_failure_errno();
        if (rc && rc != ENXIO) {
            if (debugg) fprintf(sidbug, "~ vorq_qos_set unexpected rc=%d\n", rc);
            return rc;
        }
    }
    if (rc == ENXIO) {
        if (useQosClass && report) fprintf(siderr, CATMSG(65, 39), useQosClass);
        return ENXIO;
    }
    if (rc) return rc;
    if (!report) return 0;
    // The sign of value carries the unit: -500 is shown as 500 "IOPS", 30 as 30 "%". Infinity is
    // tested before the sign, so it is printed without a unit whichever sign it has.
    if (value == 0)
        fprintf(siderr, CATMSG(27, 551), cls, value);
    else if (std::isinf(value))
        fprintf(siderr, CATMSG(27, 550), cls, value, "");
    else if (value < 0)
        fprintf(siderr, CATMSG(27, 550), cls, -value, "IOPS");
    else
        fprintf(siderr, CATMSG(27, 550), cls, value, "%");
    return 0;
}

namespace {
struct ProbeRequest {
    vorq_fcntl_header_t header;
    vorq_fcntl_probe_t probe;
};
// totalLength is filled from sizeof, so padding or a changed member would alter the request handed
// to vorq_fcntl; the build stops instead.
static_assert(sizeof(ProbeRequest) == 48, "the probe request is 48 bytes");

int runProbe(const char* path, int code, int* word1, int* word2) {
    // O_NONBLOCK keeps the open from waiting, as it would for a FIFO without a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno ? errno : EIO;
        fprintf(siderr, CATMSG(27, 299), path, strerror(e));
        return e;
    }
    ProbeRequest req;
    memset(&req, 0, sizeof req);
    req.header.totalLength = sizeof req;
    req.header.version = VORQ_FCNTL_VERSION;
    req.probe.structLen = sizeof req.probe;
    req.probe.structType = code;
    // The error is fetched before close, which could otherwise replace it.
    int rc = vorq_fcntl(fd, &req) == 0 ? 0 : vorq_failure_errno();
    close(fd);
    if (rc == 0) {
        *word1 = req.probe.result1;
        *word2 = req.probe.result2;
    }
    return rc;
}
}  // namespace

int get_snapshot_migration_support(const char* path, int* notSupported) {
    int w1 = 0, w2 = 0;
    int rc = runProbe(path, VORQ_PT_PROBE_SNAPMIG, &w1, &w2);
    // The second word counts only when the first is 0. Otherwise the call returns 0 with
    // notSupported untouched, so the caller should initialise it.
    if (rc == 0 && w1 == 0) *notSupported = w2;
    return rc;
}

int get_compression_support(const char* path, int* notSupported) {
    int w1 = 0, w2 = 0;
    int rc = runProbe(path, VORQ_PT_PROBE_COMPRESS, &w1, &w2);
    // Unlike the snapshot probe, the answer is the first word itself.
    if (rc == 0) *notSupported = w1;
    return rc;
}
