/* vorq.h: the C interface of the file system's API library libvorq.
 * Programs include this header and link libvorq, nothing else. Every call returns
 * 0 (or a handle or pointer) on success and -1 (or null) with errno set on failure;
 * texts a handle returns belong to the handle. Records are in host byte order; the
 * layouts below (sizes and offsets) are fixed and checked by the layout test.
 * Compiles as C and as C++. */
#ifndef VORQ_H
#define VORQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* System records are only passed by pointer, so their declarations are not needed here. */
struct stat;
struct statfs64;

/* ---- Versions, record lengths and raw product errno values ---- */
#define VORQ_IATTR64_VERSION   3     /* ia_version of vorq_iattr64 */
#define VORQ_IATTR_VERSION     1     /* ia_version of the 32-bit vorq_iattr */
#define VORQ_IATTR64_RECLEN    264
#define VORQ_IATTR_RECLEN      112
#define VORQ_IA_NO_CHECKSUM    66    /* ia_checksum: the record carries no checksum */
#define VORQ_DIRENT_VERSION    2     /* d_version of vorq_direntx64 */
#define VORQ_DIRENTX64_RECLEN  1056

/* Raw errno values of the product; never folded into system values. */
#define VORQ_E_INODE_SPACE     196   /* snapshot name of a file-system handle made inside an independent fileset */
#define VORQ_E_NO_QUOTA        237   /* quotas are not enabled */
#define VORQ_E_INODE_HOLE      238   /* a hole in the inode file of a snapshot-data scan */

/* ---- Opaque types ---- */
typedef struct vorq_fssnap_handle vorq_fssnap_handle;   /* file system, fileset or snapshot */
typedef struct vorq_iscan vorq_iscan_t;                 /* an inode scan */
typedef struct vorq_ifile vorq_ifile_t;                 /* an object opened by number */
typedef uint64_t vorq_ino64_t;
typedef int64_t vorq_snapid64_t;

/* 48-byte file-system snapshot id: which file system, which snapshot, made when. */
typedef struct vorq_fssnap_id {
    uint32_t fsid_magic;        /* 0x56534e50 */
    uint32_t fsid_version;      /* 1 */
    uint64_t fsid_devno;        /* the file system's device number */
    uint64_t fsid_snapid;       /* 0 for the live file system */
    int64_t fsid_created_sec;   /* creation time of the snapshot; 0 when live */
    uint32_t fsid_created_nsec;
    uint32_t fsid_fileset;      /* fileset id of a fileset snapshot, else 0 */
    uint64_t fsid_reserved;
} vorq_fssnap_id;

/* ---- Attribute records ---- */
typedef struct vorq_timestruc64 {
    int64_t tv_sec;
    uint32_t tv_nsec;
    uint32_t tv_pad;
} vorq_timestruc64_t;

typedef struct vorq_timestruc32 {
    uint32_t tv_sec;
    uint32_t tv_nsec;
} vorq_timestruc32_t;

/* Flag bits the library itself sets (extended flags word ia_winflags). */
#define VORQ_WINFLAG_COMPRESSED 0x100
/* Attribute flags word ia_flags: the inode could not be read; the inode is deleted (an
 * incremental scan's record of an object gone since the older snapshot). */
#define VORQ_IA_UNREADABLE      0x8
#define VORQ_IA_DELETED         0x800000

/* The 64-bit attribute record, 264 bytes. Four flag words: the extended flags word
 * (ia_winflags), the attribute flags word (ia_flags), the third (ia_xperm) and the
 * fourth (ia_pcacheflags). ia_dev and ia_rdev hold major << 16 | minor. */
typedef struct vorq_iattr64 {
    int32_t ia_version;               /*   0: 3 */
    int32_t ia_reclen;                /*   4: 264 */
    int32_t ia_checksum;              /*   8: 66 = none */
    uint32_t ia_mode;                 /*  12 */
    uint64_t ia_uid;                  /*  16 */
    uint64_t ia_gid;                  /*  24 */
    uint64_t ia_inode;                /*  32 */
    uint64_t ia_gen;                  /*  40 */
    uint64_t ia_nlink;                /*  48 */
    int64_t ia_size;                  /*  56 */
    int64_t ia_blocks;                /*  64: 512-byte blocks */
    vorq_timestruc64_t ia_atime;      /*  72 */
    uint32_t ia_winflags;             /*  88: extended flags word */
    uint32_t ia_pad1;                 /*  92 */
    vorq_timestruc64_t ia_mtime;      /*  96 */
    uint32_t ia_flags;                /* 112: attribute flags word */
    uint8_t ia_repl_meta;             /* 116: metadata replicas */
    uint8_t ia_maxrepl_meta;          /* 117: maximum metadata replicas */
    uint8_t ia_repl_data;             /* 118: data replicas */
    uint8_t ia_maxrepl_data;          /* 119: maximum data replicas */
    vorq_timestruc64_t ia_ctime;      /* 120 */
    uint32_t ia_blocksize;            /* 136: block size of the file's pool */
    uint32_t ia_pad2;                 /* 140 */
    vorq_timestruc64_t ia_createtime; /* 144 */
    uint32_t ia_mask;                 /* 160 */
    uint32_t ia_pad3;                 /* 164 */
    uint32_t ia_xattrlen;             /* 168: not 0 when the object has extended attributes */
    uint32_t ia_spare32a[3];          /* 172 */
    uint32_t ia_xperm;                /* 184: third flags word */
    uint32_t ia_dev;                  /* 188 */
    uint32_t ia_rdev;                 /* 192 */
    uint32_t ia_pcacheflags;          /* 196: fourth flags word */
    uint64_t ia_modsnapid;            /* 200 */
    uint32_t ia_filesetid;            /* 208 */
    uint32_t ia_datapoolid;           /* 212 */
    uint64_t ia_spare64;              /* 216 */
    uint64_t ia_pad4;                 /* 224 */
    uint32_t ia_spare32b[8];          /* 232 */
} vorq_iattr64_t;
typedef vorq_iattr64_t vorq_iattr64;

/* The 32-bit attribute record, 112 bytes. */
typedef struct vorq_iattr {
    int32_t ia_version;               /*   0: 1 */
    int32_t ia_reclen;                /*   4: 112 */
    int32_t ia_checksum;              /*   8 */
    uint32_t ia_mode;                 /*  12 */
    uint32_t ia_uid;                  /*  16 */
    uint32_t ia_gid;                  /*  20 */
    uint32_t ia_inode;                /*  24 */
    uint32_t ia_gen;                  /*  28 */
    uint16_t ia_nlink;                /*  32 */
    uint16_t ia_flags;                /*  34 */
    uint32_t ia_blocksize;            /*  36 */
    uint32_t ia_mask;                 /*  40 */
    uint32_t ia_pad1;                 /*  44 */
    int64_t ia_size;                  /*  48 */
    int64_t ia_blocks;                /*  56 */
    vorq_timestruc32_t ia_atime;      /*  64 */
    vorq_timestruc32_t ia_mtime;      /*  72 */
    vorq_timestruc32_t ia_ctime;      /*  80 */
    uint32_t ia_rdev;                 /*  88 */
    uint32_t ia_xperm;                /*  92 */
    uint32_t ia_modsnapid;            /*  96 */
    uint32_t ia_filesetid;            /* 100 */
    uint32_t ia_datapoolid;           /* 104 */
    uint32_t ia_pad2;                 /* 108 */
} vorq_iattr_t;
typedef vorq_iattr_t vorq_iattr;

/* ---- Directory entries ---- */
#define VORQ_DE_FSET_JUNCTION   0x1   /* the entry is a fileset junction */
#define VORQ_DE_ISPACE_JUNCTION 0x2   /* ... of an independent fileset (inode space) */

typedef struct vorq_direntx64 {
    int32_t d_version;                /*   0: 2 */
    uint16_t d_reclen;                /*   4: 1056 */
    uint16_t d_type;                  /*   6: Linux DT_ type */
    uint64_t d_ino;                   /*   8 */
    uint64_t d_gen;                   /*  16: 0 with "dirent-generation none" */
    uint32_t d_flags;                 /*  24: VORQ_DE_ bits */
    char d_name[1028];                /*  28: NUL-terminated */
} vorq_direntx64_t;
typedef vorq_direntx64_t vorq_direntx64;

/* The 32-bit entry of vorq_iwritedir, 272 bytes. */
typedef struct vorq_dirent {
    int32_t d_version;                /*   0: 1 */
    uint16_t d_reclen;                /*   4 */
    uint16_t d_type;                  /*   6: Linux DT_ type */
    uint32_t d_ino;                   /*   8 */
    uint32_t d_gen;                   /*  12 */
    char d_name[256];                 /*  16: NUL-terminated */
} vorq_dirent_t;

/* ---- Extended-attribute buffer (scans with attributes) ----
 * Records of [u32 name length][u32 value length][name, NUL][value], each record
 * padded to 8 bytes; the name length excludes the NUL. Read it with vorq_next_xattr. */
#define VORQ_XATTR_REC_HDR 8

/* ---- Pools, quotas, QoS ---- */
#define VORQ_POOL_USAGE_DATA 0x1      /* f_usage: the pool holds user data */

typedef struct vorq_statfspool {
    uint64_t f_blocks;                /*  0: total blocks of f_bsize */
    uint64_t f_bfree;                 /*  8 */
    uint64_t f_bavail;                /* 16 */
    uint64_t f_mblocks;               /* 24: metadata blocks (0) */
    uint64_t f_mfree;                 /* 32 */
    uint32_t f_bsize;                 /* 40: block size in bytes */
    uint32_t f_files;                 /* 44 */
    uint32_t f_poolid;                /* 48 */
    uint32_t f_fsize;                 /* 52 */
    uint32_t f_usage;                 /* 56: VORQ_POOL_USAGE_ bits */
    uint32_t f_replica;               /* 60 */
    uint32_t f_reserved[6];           /* 64 */
} vorq_statfspool_t;

#define VORQ_QCMD_GET_USER    0x30000
#define VORQ_QCMD_GET_GROUP   0x30001
#define VORQ_QCMD_GET_FILESET 0x30002

typedef struct vorq_quotaInfo {
    int64_t blockUsage;               /* KB */
    int64_t blockHardLimit;           /* KB */
    int64_t blockSoftLimit;           /* KB */
    int64_t blockInDoubt;
    int32_t inodeUsage;
    int32_t inodeHardLimit;
    int32_t inodeSoftLimit;
    int32_t inodeInDoubt;
    uint32_t quoId;
    int32_t entryType;
    uint32_t blockGraceTime;
    uint32_t inodeGraceTime;
} vorq_quotaInfo_t;

/* ---- ACL buffer (vorq_getacl) ----
 * In: acl_len = the buffer's size, acl_version = 1, acl_type. Out: acl_len = the total
 * length of the ACL, acl_version = 1 (POSIX) or 4 (NFSv4). Entries start at byte 24. */
#define VORQ_ACL_TYPE_ACCESS  1
#define VORQ_ACL_TYPE_DEFAULT 2
#define VORQ_ACL_FLAG_NFS4    1       /* flags of vorq_getacl: the caller reads NFSv4 */
#define VORQ_ACL_FLAG_POSIX   2
#define VORQ_ACL_FLAG_NATIVE  4
#define VORQ_ACL_VERSION_POSIX 1
#define VORQ_ACL_VERSION_NFS4  4

typedef struct vorq_acl {
    uint32_t acl_len;                 /* 0 */
    uint16_t acl_version;             /* 4 */
    uint16_t acl_type;                /* 6 */
    uint32_t acl_nace;                /* 8: number of entries */
    uint32_t acl_reserved[3];         /* 12 */
} vorq_acl_t;

/* POSIX entry, 8 bytes; tags 1 owner, 2 owning group, 3 other, 4 mask, 5 user, 6 group. */
typedef struct vorq_acl_posix_entry {
    uint16_t ace_len;                 /* 0: 8 */
    uint8_t ace_perm;                 /* 2: 4 read, 2 write, 1 execute, 8 control */
    uint8_t ace_tag;                  /* 3 */
    uint32_t ace_id;                  /* 4: for tags 5 and 6 */
} vorq_acl_posix_entry_t;

/* NFSv4 entry, 20 bytes. */
typedef struct vorq_acl_nfs4_ace {
    uint32_t ace_type;                /* 0 allow, 1 deny, 2 audit, 3 alarm */
    uint32_t ace_flags;
    uint32_t ace_iflags;              /* 0x80000000: ace_who is a special identity */
    uint32_t ace_mask;
    uint32_t ace_who;
} vorq_acl_nfs4_ace_t;

/* ---- Control requests (vorq_fcntl, vorq_restripe_file) ----
 * A header, then parts; every field a 32-bit integer in host order. Each part starts
 * with its length and type. */
#define VORQ_FCNTL_VERSION     1
#define VORQ_FCNTL_MAX_LEN     65536

#define VORQ_PT_CHANGE_REPL    2005   /* replication counts and maxima */
#define VORQ_PT_CHANGE_POOL    2006   /* data pool by name */
#define VORQ_PT_RESTRIPE       2008   /* immediate move (vorq_restripe_file only) */
#define VORQ_PT_COMPRESS       2010
#define VORQ_PT_UNCOMPRESS     2011
#define VORQ_PT_PROBE_COMPRESS 3008   /* compression support probe */
#define VORQ_PT_PROBE_SNAPMIG  3009   /* snapshot-migration support probe */
#define VORQ_PT_SET_XATTR      6002   /* set or remove one extended attribute */
#define VORQ_PT_SET_IMMUTABLE  5000   /* value word: 1 sets, 0 clears */
#define VORQ_PT_GET_IMMUTABLE  5001   /* answer in the value word */
#define VORQ_PT_SET_APPENDONLY 5004
#define VORQ_PT_GET_APPENDONLY 5005
/* The two aflags bits these requests keep (ia_flags). */
#define VORQ_AFLAG_IMMUTABLE   0x10000u
#define VORQ_AFLAG_APPENDONLY  0x400000u

#define VORQ_SETXATTR_CREATE_OR_REPLACE 16  /* flag of the 6002 part; 0: replace only */

/* Restripe options: which other hints are present. */
#define VORQ_RESTRIPE_REPL     0x2
#define VORQ_RESTRIPE_POOL     0x4
#define VORQ_RESTRIPE_COMPRESS 0x20

typedef struct vorq_fcntl_header {
    int32_t totalLength;              /* header and parts */
    int32_t version;                  /* 1 */
    int32_t errorOffset;              /* filled on failure: offset of the refused part */
    int32_t reserved;
} vorq_fcntl_header_t;

typedef struct vorq_fcntl_part {      /* the two words every part starts with */
    int32_t structLen;
    int32_t structType;
} vorq_fcntl_part_t;

typedef struct vorq_fcntl_probe {     /* 3008, 3009: 32 bytes */
    int32_t structLen;
    int32_t structType;
    int32_t result1;
    int32_t result2;
    int32_t reserved[4];
} vorq_fcntl_probe_t;

typedef struct vorq_fcntl_compress {  /* 2010, 2011: 24 bytes */
    int32_t structLen;
    int32_t structType;
    int32_t errReason;
    int32_t errValue1;
    int32_t errValue2;
    int32_t reserved;
} vorq_fcntl_compress_t;

typedef struct vorq_fcntl_repl {      /* 2005: 40 bytes; 0 leaves a value unchanged */
    int32_t structLen;
    int32_t structType;
    int32_t metadataReplicas;
    int32_t maxMetadataReplicas;
    int32_t dataReplicas;
    int32_t maxDataReplicas;
    int32_t errReason;                /* 1..4: which value was refused */
    int32_t errValue1;                /* the asked value */
    int32_t errValue2;                /* the limit */
    int32_t reserved;
} vorq_fcntl_repl_t;

typedef struct vorq_fcntl_pool {      /* 2006: 24 bytes, then the name with its NUL, padded to 8 */
    int32_t structLen;
    int32_t structType;
    int32_t errReason;                /* 7 unknown, 8 holds no data, 9 directory, 10 symbolic link */
    int32_t errValue1;
    int32_t errValue2;
    int32_t reserved;
    /* char poolName[] follows */
} vorq_fcntl_pool_t;

typedef struct vorq_fcntl_restripe {  /* 2008: 48 bytes */
    int32_t structLen;
    int32_t structType;
    int32_t options;                  /* VORQ_RESTRIPE_ bits */
    int32_t errReason;
    int32_t errValue1;
    int32_t errValue2;
    int32_t reserved[6];
} vorq_fcntl_restripe_t;

typedef struct vorq_fcntl_setxattr {  /* 6002: 24 bytes, then name at 40 - 16, value after r(nameLen) */
    int32_t structLen;
    int32_t structType;
    int32_t nameLen;
    int32_t valueLen;                 /* -1 removes the attribute */
    int32_t flags;                    /* VORQ_SETXATTR_CREATE_OR_REPLACE or 0 */
    int32_t errReason;                /* the errno of a refusal */
    /* name bytes, padded to 8; value bytes */
} vorq_fcntl_setxattr_t;

/* ---- Calls ---- */
int vorq_lib_init(int flags);

/* Handles */
vorq_fssnap_handle* vorq_get_fssnaphandle_by_name(const char* fsName, const char* snapName);
vorq_fssnap_handle* vorq_get_fssnaphandle_by_path(const char* path);
vorq_fssnap_handle* vorq_get_fset_snaphandle_by_path(const char* path);
vorq_fssnap_handle* vorq_get_fset_snaphandle_by_name(const char* fsName, const char* fsetName,
                                                     const char* snapName);
int vorq_free_fssnaphandle(vorq_fssnap_handle* h);
const char* vorq_get_pathname_from_fssnaphandle(vorq_fssnap_handle* h);
const char* vorq_get_fsname_from_fssnaphandle(vorq_fssnap_handle* h);
const char* vorq_get_snapname_from_fssnaphandle(vorq_fssnap_handle* h);
vorq_snapid64_t vorq_get_snapid_from_fssnaphandle64(vorq_fssnap_handle* h);
int vorq_get_fssnapid_from_fssnaphandle(vorq_fssnap_handle* h, vorq_fssnap_id* id);
/* The id of fileset fsetName, whose root directory (or a directory inside it) is path:
 * 0, or -1 with errno ENOENT when path does not lie in that fileset. */
int vorq_getfilesetid(const char* path, const char* fsetName, int* id);
/* fsetMask may be null; inodeMask and inodesPerBlock are filled. */
int vorq_get_fset_masks(vorq_fssnap_handle* h, uint64_t* fsetMask, uint64_t* inodeMask,
                        int* inodesPerBlock);

/* Status */
int vorq_stat(const char* path, struct stat* st);
int vorq_statfs64(const char* path, struct statfs64* buf);

/* Inode scans. prevSnapId null: a full scan; the handle's own id: a snapshot-data scan;
 * the id of an older snapshot of the same file system: an incremental scan, which yields
 * in number order the objects that differ from that snapshot (generation, link count,
 * size, mode, owner, group or change time), the new ones, and those gone since (link
 * count 0, VORQ_IA_DELETED, their old generation); *maxIno then covers the gone ones too.
 * Any other id: ENOSYS. */
vorq_iscan_t* vorq_open_inodescan64(vorq_fssnap_handle* h, const vorq_fssnap_id* prevSnapId,
                                    vorq_ino64_t* maxIno);
/* nxAttrs -1: every attribute; else the nxAttrs names of xattrsList. */
vorq_iscan_t* vorq_open_inodescan_with_xattrs64(vorq_fssnap_handle* h,
                                                const vorq_fssnap_id* prevSnapId, int nxAttrs,
                                                const char** xattrsList, vorq_ino64_t* maxIno);
int vorq_seek_inode64(vorq_iscan_t* scan, vorq_ino64_t ino);
int vorq_next_inode64(vorq_iscan_t* scan, vorq_ino64_t termIno, const vorq_iattr64_t** iattr);
int vorq_next_inode_with_xattrs64(vorq_iscan_t* scan, vorq_ino64_t termIno,
                                  const vorq_iattr64_t** iattr, const char** xattrBuf,
                                  unsigned int* xattrBufLen);
int vorq_stat_inode64(vorq_iscan_t* scan, vorq_ino64_t ino, vorq_ino64_t termIno,
                      const vorq_iattr64_t** iattr);
int vorq_stat_inode_with_xattrs64(vorq_iscan_t* scan, vorq_ino64_t ino, vorq_ino64_t termIno,
                                  const vorq_iattr64_t** iattr, const char** xattrBuf,
                                  unsigned int* xattrBufLen);
/* Walks an attribute buffer: *buffer and *bufferSize advance; at the end 0 with *name null. */
int vorq_next_xattr(vorq_iscan_t* scan, const char** buffer, unsigned int* bufferSize,
                    const char** name, unsigned int* valueLen, const char** value);
int vorq_close_inodescan(vorq_iscan_t* scan);
int vorq_igetstoragepool(vorq_iscan_t* scan, unsigned int poolId, char* buffer, int bufferSize);
int vorq_igetfilesetname(vorq_iscan_t* scan, unsigned int filesetId, char* buffer, int bufferSize);

/* Objects by number */
vorq_ifile_t* vorq_iopen64(vorq_fssnap_handle* h, vorq_ino64_t ino, int openFlags,
                           const vorq_iattr64_t* iattr, const char* symlink);
int vorq_ireaddir64(vorq_ifile_t* ifile, const vorq_direntx64_t** dirent);
/* The changed names of a directory opened in the newer tree of an incremental scan: the
 * names (with their numbers) that the older snapshot's directory of the same number
 * lacks, with their plain DT_ type, then the names it had that are gone, with the type
 * plus VORQ_DE_DELETED. *dirent null at the end. EINVAL for a scan that is not incremental. */
#define VORQ_DE_DELETED 16
int vorq_ireaddirx64(vorq_ifile_t* ifile, vorq_iscan_t* scan, const vorq_direntx64_t** dirent);
/* Reads by number. With a buffer: up to bufferSize bytes of data at *offset, which
 * advances by the count read; the count, 0 at the end. Without one (buffer null): the length of the next range at
 * or after *offset and before termOffset, *offset set to its start and *hole to 1 for a
 * hole, 0 when none is left; -1 with errno on failure. Over a full scan (or none) the
 * ranges are the file's data and the holes between them; over an incremental scan the
 * runs of pool blocks that differ from the older snapshot (holes read as zeros), split
 * where the file's data and holes meet. vorq_ireadx_ext over an incremental scan: the runs
 * that differ from the clone parent (vorq.CLONE) in the same tree. */
int64_t vorq_ireadx(vorq_ifile_t* ifile, vorq_iscan_t* scan, void* buffer, int bufferSize, int64_t* offset,
                    int64_t termOffset, int* hole);
int64_t vorq_ireadx_ext(vorq_ifile_t* ifile, vorq_iscan_t* scan, void* buffer, int bufferSize, int64_t* offset,
                        int64_t termOffset, int* hole);
/* The text of symbolic link ino of the handle's tree: the length placed in buf (at most
 * bufSize bytes, NUL-terminated when there is room), -1 with errno (EINVAL: no link). */
int vorq_ireadlink64(vorq_fssnap_handle* h, vorq_ino64_t ino, char* buf, int bufSize);
/* One extended attribute of an open object: buffer holds its NUL-terminated product name
 * on entry and the value on return; the value's length, or -1 with errno (ENOENT when
 * absent, ERANGE when it does not fit bufferSize). */
int vorq_igetxattr(vorq_ifile_t* ifile, char* buffer, int bufferSize);
int vorq_iclose(vorq_ifile_t* ifile);
/* Clones. vorq_clone_snap makes a regular file a clone parent (snapPath must be null);
 * vorq_clone_copy makes clone (which must not exist) a clone of a clone parent;
 * vorq_clone_unsnap, vorq_declone (*offset set to all ones when done) and
 * vorq_clone_split end the sharing of an open file. 0, or -1 with errno. */
int vorq_clone_snap(const char* path, const char* snapPath);
int vorq_clone_copy(const char* parent, const char* clone);
int vorq_clone_unsnap(int fd);
int vorq_declone(int fd, int reserved, int count, int64_t* offset);
int vorq_clone_split(int fd, int reserved);
/* Writes by number into a file opened with flag 1 (VORQ_IOPEN_WRITE) on a live tree:
 * length bytes of buffer at offset, or with no buffer and hole 1 a hole over the range
 * (punched, the size growing only when the hole ends past it). The bytes written, or -1
 * with errno (EROFS for an immutable or append-only file, EBADF when not opened for writing). */
int64_t vorq_iwritex(vorq_ifile_t* ifile, const void* buffer, int64_t length, int64_t offset, int hole);

/* Restore into a restore target (a file system never mounted for writing). Every failing
 * call of this group sets errno and returns the errno value itself (handles: null).
 * 197: the file system is not clean; 190: an id that does not belong to the file system. */
typedef struct vorq_restore vorq_restore_t;
#define VORQ_E_NOT_CLEAN       197
#define VORQ_E_BAD_SNAPID      190
#define VORQ_IOPEN_WRITE       1     /* open an existing inode for writing */
#define VORQ_IOPEN_CREATE      65    /* create (or replace the attributes of) an inode */
int vorq_get_restore_fssnapid_from_fssnaphandle(vorq_fssnap_handle* h, vorq_fssnap_id* id);
int vorq_cmp_fssnapid(const vorq_fssnap_id* a, const vorq_fssnap_id* b, int* result);
int vorq_enable_restore(vorq_fssnap_handle* h, int on);
vorq_restore_t* vorq_start_restore(vorq_fssnap_handle* h, int kind, void* reserved, const vorq_fssnap_id* id);
int vorq_end_restore(vorq_restore_t* restore);
int vorq_sync_fs(vorq_fssnap_handle* h);
/* Flags 65 with a record creates; flags 1 opens for writing and fills a given record. */
vorq_ifile_t* vorq_iopen(vorq_fssnap_handle* h, uint32_t ino, int openFlags, const vorq_iattr_t* iattr,
                         const char* symlink);
/* Sets extended attributes from a buffer in the attribute-buffer format, ended by a
 * record of name length 0 (its zero padding). */
int vorq_iputattrsx(vorq_ifile_t* file, int flags, const void* buffer, void* reserved);
int vorq_iwritedir(vorq_ifile_t* file, const vorq_dirent_t* entry);
int vorq_iwritedir64(vorq_ifile_t* file, const vorq_direntx64_t* entry);

/* Pools, quotas, ACLs */
int vorq_statfspool(const char* path, unsigned int poolId, unsigned int options, int* nPools,
                    vorq_statfspool_t* buf);
int vorq_getpoolname(const char* path, unsigned int poolId, char* buffer, int bufferSize);
int vorq_quotactl(const char* path, int cmd, int id, void* bufferP);
int vorq_getacl(const char* path, int flags, void* aclP);
/* Sets the POSIX ACL of the buffer (the vorq_getacl layout, version 1; type access or
 * default); no entries remove it. EPERM for an immutable or append-only object. */
int vorq_putacl(const char* path, int flags, void* aclP);

/* Times of an object: times[0] access, [1] modification, [2] change, [3] creation, each
 * set when its bit of flags is: */
#define VORQ_SETTIME_ATIME    0x1
#define VORQ_SETTIME_MTIME    0x2
#define VORQ_SETTIME_CTIME    0x4
#define VORQ_SETTIME_CRTIME   0x8
#define VORQ_SETTIME_NOFOLLOW 0x10    /* a symbolic link's own times */
int vorq_set_times_path(const char* path, int flags, const vorq_timestruc32_t* times);

/* The extended attributes of an object opened by number, in the attribute-buffer format
 * (ended by a record of name length 0): its user.* and vorq.* attributes without the
 * clone attributes (vorq.CLONE, vorq.CLONESNAP), and with VORQ_ATTRS_ENCRYPTION its
 * vorq.encryption.* ones too. The buffer's length in *neededSize; ENOSPC (with it) when
 * bufferSize is too small. vorq_iputattrsx on a live object replaces that set with the
 * buffer's (no buffer: removes it); EPERM for an immutable or append-only object. */
#define VORQ_ATTRS_ENCRYPTION 0x40
int vorq_igetattrsx(vorq_ifile_t* file, int flags, void* buffer, int bufferSize, int* neededSize);

/* Makes the object of entry (type, number, generation and name; DT_ types 8, 2, 6, 1, 12,
 * 4, 10) in the live directory dir opened by number; symlink is the link text of type 10.
 * The object is then known by the entry's number and generation. With cloneParent not 0
 * the object is made a clone of that regular file (its generation and fileset id given
 * too). A character or block device (types 2 and 6) gets the device number rdev, in the
 * form of ia_rdev (major << 16 | minor); other types ignore it. EEXIST when the name or
 * the number is taken; EINVAL for another type. */
int vorq_icreate64(vorq_ifile_t* dir, const vorq_direntx64_t* entry, const char* symlink,
                   vorq_ino64_t cloneParent, uint64_t cloneParentGen, int rdev,
                   uint32_t cloneParentFileset, int reserved2);

/* Control requests */
int vorq_fcntl(int fd, void* request);
int vorq_restripe_file(int fd, void* request, unsigned int flags);
int vorq_enc_file_rewrap_key(int fd, const char* fromKey, const char* toKey);
int vorq_qos_set(const char* path, const char* qosClass, int reserved1, int reserved2,
                 double* value);

/* Snapshot directory and 32-bit snapshot id (cache recovery). vorq_get_snapdirname
   returns 0, or the errno value itself on failure. */
int vorq_get_snapdirname(vorq_fssnap_handle* h, char* buf, int size);
int vorq_get_snapid_from_fssnaphandle(vorq_fssnap_handle* h);

/* Generic kernel call of the cache: wqattr(path, op, block, 0). On failure errno is set
   and the errno value itself returned; operation 94 answers a stale home root with -1
   and errno 116. Block layouts by operation: */
#define WQATTR_HOME_HANDLE 88
#define WQATTR_OPEN_BY_FILEID 43
#define WQATTR_REMOTE_ATTRS 90
#define WQATTR_STALE_ROOT 94
typedef struct vorq_file_uid {
    uint64_t inode;
    int32_t gen;          /* -1: any */
    uint32_t word;
    uint32_t filesetId;
    uint32_t pad;
} vorq_file_uid_t;
typedef struct wqattr_home_handle_blk {  /* 88; out: the first 8 bytes hold the handle */
    int32_t fsType;
    char homeMount[1024];
} wqattr_home_handle_blk_t;
typedef struct wqattr_open_blk {         /* 43; out: the first 4 bytes hold a descriptor */
    uint64_t handle;
    vorq_file_uid_t uid;  /* offset 8 */
    char name[256];       /* offset 32, "." for the object itself */
} wqattr_open_blk_t;
typedef struct wqattr_stale_blk {        /* 94 */
    uint64_t handle;
    uint32_t filesetId;
    uint32_t pad;
} wqattr_stale_blk_t;
typedef struct wqattr_rattr_blk {        /* 90, 1296 bytes */
    int32_t kind;         /* 8 */
    int32_t pad0[3];
    uint32_t filesetId;   /* offset 16 */
    uint32_t pad1;
    uint64_t inode;       /* offset 24: in the snapshot in, at home out */
    uint64_t parentInode; /* offset 32 */
    uint64_t pad2;
    char name[1024];      /* offset 48 */
    uint64_t handle;      /* offset 1072 */
    char pad3[40];
    uint32_t nlink;       /* offset 1120 */
    char pad4[172];
} wqattr_rattr_blk_t;
int wqattr(const char* path, int op, void* block, int reserved);

#ifdef __cplusplus
}
#endif

#endif /* VORQ_H */
