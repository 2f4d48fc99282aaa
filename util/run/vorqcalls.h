// The file-system API calls the policy engine makes, gathered in one place;
// each is declared once, in vorq.h. Conventions every caller relies on: a
// call returns 0 (or a handle or pointer) on success and -1 (or null) with
// errno set on failure; texts a handle returns belong to the handle; a handle
// is released once. vorq_failure_errno() turns a failed call into its code.
#pragma once

#include <cerrno>

#include "vorq.h"

// X-macro of the calls: set-up, handles and their texts, status, inode scans,
// input/output by inode, attributes, control requests and quality of service.
#define WQ_VORQ_ENGINE_CALLS(X)                                                                   \
    X(vorq_lib_init)                                                                              \
    X(vorq_get_fssnaphandle_by_name) X(vorq_get_fssnaphandle_by_path)                             \
    X(vorq_get_fset_snaphandle_by_path) X(vorq_get_fset_snaphandle_by_name)                       \
    X(vorq_free_fssnaphandle) X(vorq_get_pathname_from_fssnaphandle)                              \
    X(vorq_get_fsname_from_fssnaphandle) X(vorq_get_snapname_from_fssnaphandle)                   \
    X(vorq_get_fssnapid_from_fssnaphandle) X(vorq_get_snapid_from_fssnaphandle64)                 \
    X(vorq_get_fset_masks) X(vorq_getfilesetid)                                                   \
    X(vorq_stat) X(vorq_statfs64) X(vorq_stat_inode64)                                            \
    X(vorq_open_inodescan64) X(vorq_next_inode64) X(vorq_close_inodescan)                         \
    X(vorq_iopen64) X(vorq_iclose) X(vorq_ireaddir64) X(vorq_iputattrsx) X(vorq_getacl)           \
    X(vorq_fcntl) X(vorq_restripe_file) X(vorq_enc_file_rewrap_key) X(vorq_qos_set)

// Every listed call is declared by vorq.h.
#define WQ_VORQ_DECLARED(name) static_assert(sizeof(&name) > 0, #name);
WQ_VORQ_ENGINE_CALLS(WQ_VORQ_DECLARED)
#undef WQ_VORQ_DECLARED

// The error code of a call that has just failed: errno, or EIO when the call
// left errno at 0, so that a failure never reads as success.
inline int vorq_failure_errno() {
    int e = errno;
    return e ? e : EIO;
}
