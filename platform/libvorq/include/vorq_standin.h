/* vorq_standin.h: the stand-in's own interface, beside the product calls of vorq.h.
 * Only the set-up tool, the probe, the tests and the vorqpath seam use it; programs
 * never do. It reaches the configuration, the per-file state and the numbering rule
 * (live numbers are st_ino except that the mount directory is 3 and a real 3 takes
 * the mount's real number; objects of a snapshot copy keep their original's number). */
#ifndef VORQ_STANDIN_H
#define VORQ_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stand-in directory: $VORQ_STANDIN_DIR when set and not empty, else /var/zelt/standin. */
const char* vorq_standin_dir(void);

/* Drops everything the process has read (configuration, indexes, state) and reads the
 * configuration again on next use; live handles and scans stay usable. For tests and the
 * tool, which change the configuration within one process. */
void vorq_standin_reload(void);

/* Text of the last failing vorq_standin_ call of this thread ("" when none). */
const char* vorq_standin_error(void);

/* Validates the configuration file `confPath` (null: vorq.conf of the stand-in directory)
 * and reports every error with its file and line. Returns the number of errors, or -1
 * with errno when the file cannot be read. */
typedef void (*vorq_standin_report_fn)(void* ctx, const char* file, int line, const char* message);
int vorq_standin_check(const char* confPath, vorq_standin_report_fn report, void* ctx);

/* Number and generation of an object by the numbering rule (vorqpath's stand-in flavour).
 * With a null or empty name the object is dirfd itself; flags take AT_SYMLINK_NOFOLLOW.
 * Objects outside every file system give their st_ino and generation 0. */
int vorq_standin_fileid(int dirfd, const char* name, int flags, uint64_t* ino, uint64_t* gen);

/* The rules of the vorqpath seam's path calls (call: the seam's name, such as
 * "vorqpath_unlink"): the injection rules of that call name for the path, then, by `what`,
 * a refusal when the object (OBJECT) or its parent directory (PARENT) is immutable or
 * append-only: EROFS, or EPERM with VORQ_PATHCHECK_EPERM (owner, attribute and ACL
 * changes). 0 when the call may go ahead, else -1 with errno. */
#define VORQ_PATHCHECK_OBJECT 1
#define VORQ_PATHCHECK_PARENT 2
#define VORQ_PATHCHECK_EPERM 4
/* A change of the object's data (a write open, a truncate): a clone parent is read-only
 * and refuses it with EPERM. */
#define VORQ_PATHCHECK_DATA 8
int vorq_standin_path_check(const char* call, const char* path, int what);

/* The stand-in's per-file state of the object at path (links not followed). */
typedef struct vorq_standin_state {
    uint64_t ino;
    uint64_t gen;                 /* with a generation override applied */
    uint64_t natural_gen;         /* from the birth time: the state table's key */
    uint32_t fileset_id;
    uint32_t pool_id;
    char fileset[256];
    char pool[256];
    unsigned repl_data, repl_meta;        /* replication counts */
    unsigned maxrepl_data, maxrepl_meta;  /* maxima */
    int compressed;
    char key[256];                /* encryption key name, "" when none */
    uint32_t moves;               /* immediate moves counted */
    uint32_t aflags, xflags, flags3, flags4;   /* the four flag words as reported */
    int in_snapshot;              /* the object lies in a snapshot copy */
    uint64_t alias;               /* the number it was made under, 0 when its own */
    int64_t ctime_sec, crtime_sec;        /* change and creation times as reported */
    uint32_t ctime_nsec, crtime_nsec;     /* (the kept overrides applied) */
} vorq_standin_state_t;
int vorq_standin_get_state(const char* path, vorq_standin_state_t* out);

/* Sets per-file state: n texts "KEY=VALUE" with the keys pool, repl=D,M, maxrepl=D,M,
 * compressed, key, gen, aflags, xflags, flags3, flags4, nfs4acl, ino (the number the object
 * is known by), ctime and crtime (SEC.NSEC, reported in place of the real ones). All are checked before
 * anything is written; then one record is appended. -1 with EINVAL and an error text
 * for an unknown key or a bad value; -1 with EINVAL for a path outside every file system. */
int vorq_standin_set(const char* path, int n, const char* const* keyValues);

/* Rewrites the file system's state table without the records whose object is gone or
 * whose generation no longer matches. Returns the number of records kept, or -1. */
int vorq_standin_compact(const char* fsName);

/* Product form of a stored extended-attribute name ("user.vorq.X" -> "vorq.X"); null for
 * names that never appear in attribute buffers (system.posix_acl_*). The result points
 * into `stored` or is a thread-local text valid until the next call. */
const char* vorq_standin_xattr_product_name(const char* stored);
/* Stored form of a product name ("vorq.X" -> "user.vorq.X"); null for a name that is not
 * valid (empty, over 255 bytes or without a known prefix). Thread-local result. */
const char* vorq_standin_xattr_stored_name(const char* product);

/* Where the stand-in keeps a file system's files. Each writes a NUL-terminated path into
 * buf; -1 with ENOENT for an unknown file system (or snapshot), ERANGE when buf is small. */
int vorq_standin_mount(const char* fsName, char* buf, size_t size);
int vorq_standin_state_table(const char* fsName, char* buf, size_t size);
/* The snapshot store's folder of a file system: copies are NAME/, manifests NAME.map and
 * state copies NAME.attrs in it. */
int vorq_standin_snapshot_store(const char* fsName, char* buf, size_t size);

/* A path as the stand-in's calls resolve it, component by component: how 0 the realpath
 * form (-1 with errno when it does not resolve), how 1 where it would lie (the deepest
 * existing ancestor resolved, the rest as given). Writes a NUL-terminated path into buf
 * (ERANGE when small); *steps, when not null, takes the look-ups (components and links)
 * it cost, also on failure. For tests that bound the cost of deep paths. */
int vorq_standin_resolve(const char* path, int how, char* buf, size_t size, uint64_t* steps);

/* Manifest of a snapshot copy: one line per object of the copy,
 * "COPYINO NUMBER GEN NATURALGEN\n" in decimal (the copy's real inode, then the original's
 * stand-in number, generation and natural generation). */
#define VORQ_STANDIN_MANIFEST_FORMAT "%llu %llu %llu %llu\n"
/* The copy writes the long form: the same four fields, then what the original was at
 * snapshot time: change time (seconds, nanoseconds), size, link count, mode, owner and
 * group, all decimal. Incremental scans compare against these facts; a line of the short
 * form has none, and its object counts as changed. */
#define VORQ_STANDIN_MANIFEST_FORMAT_LONG "%llu %llu %llu %llu %lld %llu %lld %llu %llu %llu %llu\n"
/* Copies made now add the original's creation time (seconds, nanoseconds) to the long
 * form; the copy reports it as its objects' creation time. */
#define VORQ_STANDIN_MANIFEST_FORMAT_BIRTH \
    "%llu %llu %llu %llu %lld %llu %lld %llu %llu %llu %llu %lld %llu\n"

/* Snapshot copies, for the set-up tool. vorq_standin_snapshot_copy copies the live tree of
 * file system fsName (the subtree of fileset `fileset` when not null) to the snapshot store
 * as snapName: the copy NAME/, the manifest NAME.map (the live number and generation of
 * every copied object) and NAME.attrs (the state table), keeping modes, owners, times, hard
 * and symbolic links, special files, extended attributes, ACLs and holes. The copy is made
 * under temporary names and renamed into place only when complete, so a failure leaves
 * nothing behind. The store's folder must exist. 0, or -1 with errno and a message in err
 * (EEXIST when any of the three exists already). vorq_standin_snapshot_discard removes the
 * three again (after the configuration could not take the snapshot): 0, or -1 with errno. */
int vorq_standin_snapshot_copy(const char* fsName, const char* snapName, const char* fileset, char* err,
                               size_t errSize);
int vorq_standin_snapshot_discard(const char* fsName, const char* snapName);

/* The content of a restore target, one call of fn per inode in number order: the record,
 * the extended attributes in the attribute-buffer format, the link target (null unless a
 * link) and the directory entries. state (when not null) gets the restore state as
 * "restore-mode=M started=N ended=N last-restore=HEX". 0, or -1 with errno (ENOENT for an
 * unknown file system, 197 for one that is not a restore target). */
typedef struct vorq_standin_inode {
    const struct vorq_iattr64* iattr;
    const char* xattrs;
    unsigned xattr_len;
    const char* link;
    int nentries;
    const struct vorq_direntx64* entries;
} vorq_standin_inode_t;
typedef void (*vorq_standin_inode_fn)(void* ctx, const vorq_standin_inode_t* inode);
int vorq_standin_target_read(const char* fsName, vorq_standin_inode_fn fn, void* ctx, char* state,
                             size_t stateSize);
/* Live fileset state (DIR/filesets.state, laid over vorq.conf). Unlink moves the fileset's
 * tree from its junction into the store DIR/fsetstore/FS/FSET; link moves it to the new
 * junction (an absolute path inside the mount that does not exist yet). set takes
 * "deleted", "mode=chmodOnly|setaclOnly|chmodAndSetacl" or "created=TEXT" ("root" takes a
 * mode). Each returns 0, or -1 with errno (EINVAL for a wrong state, the root fileset or a
 * bad value, EEXIST for an existing junction path, ENOENT for unknown names) and a text for
 * vorq_standin_fileset_error(). */
int vorq_standin_fileset_unlink(const char* fsName, const char* fsetName);
int vorq_standin_fileset_link(const char* fsName, const char* fsetName, const char* junction);
int vorq_standin_fileset_set(const char* fsName, const char* fsetName, const char* keyValue);
const char* vorq_standin_fileset_error(void);
/* The fileset table as it stands, root first, one line per fileset with tab-separated
 * fields: NAME ID ROOTINO STATUS(Linked|Unlinked|Deleted) JUNCTION(absolute, empty when
 * not linked) PARENT CREATED SPACE INDEPENDENT(0|1) MODE. Thread-local text valid until
 * the next call; null with errno ENOENT for an unknown file system. */
const char* vorq_standin_fileset_table(const char* fsName);
/* The snapshots of a file system, one line each: NAME ID FILESET CREATEDSEC, tab-separated
 * (FILESET empty for a file-system snapshot). Thread-local text as above. */
const char* vorq_standin_snapshot_table(const char* fsName);

#ifdef __cplusplus
}
#endif

#endif /* VORQ_STANDIN_H */
