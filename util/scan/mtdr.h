// The file visitor MTDR, called once per directory entry by the walks and
// once per inode by the inode scans, and its per-thread scan context TACS.
// SimpleMTDR prints one line per entry with inode and generation; FindlsMTDR
// prints the entry's path with its main attributes looked up through the
// inode scan.
#pragma once

#include <cstdio>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"
#include "tasking/cleanable.h"
#include "tasking/lockthing.h"
#include "util/run/statcounter.h"
#include "platform/libvorq/include/vorq.h"

class DirScan;
class MTDR;
class QueueElement;
class Inode2NameDBReader;

// One thread's scan context. It owns its thread record.
class TACS {
public:
    TACS();
    // A new thread record named after the caller's with "-tacs" appended.
    TACS(MTDR* visitor, ThreadThing& caller);
    ~TACS();
    TACS(const TACS&) = delete;
    TACS& operator=(const TACS&) = delete;

    ThreadThing* tt;
    fcString ttName;  // tt's name: the record keeps only the pointer
    MTDR* visitor;
    DirScan* scanner;
    vorq_fssnap_handle* snap;
    vorq_iscan_t* iscan;
    unsigned long long termIno;
    unsigned long long highIno;
    QueueElement* current;
    unsigned long long dirsRead;
    unsigned long long visits;
    unsigned long long errors;
    fcString name;
    const vorq_iattr64* attrs;
    const char* xattrBuf;
    unsigned xattrLen;
    bool withXattrs;
};

class MTDR : public virtual StatCounter, public virtual Cleanable2 {
public:
    explicit MTDR(const char* rootPath);
    ~MTDR() override;

    const char* className() const override { return "MTDR"; }
    const char* instanceName() const override;
    virtual int errors() { return 0; }
    virtual void set_rootinode(unsigned long long ino, unsigned long long gen);
    virtual vorq_fssnap_handle* new_fssnaphandle() = 0;
    virtual int free_fssnaphandle(vorq_fssnap_handle* h) = 0;
    virtual int inodeScanVisit(ThreadThing& self, Inode2NameDBReader& list);
    virtual int inodeScanVisit(ThreadThing& self, unsigned bucket, unsigned stride, Inode2NameDBReader* list);
    virtual int inodeScan_setup(TACS& ctx);
    virtual int inodeScan_cleanup(TACS& ctx, int rc);
    // Types: 4 directory, 8 regular file, 10 symbolic link, 0 unknown.
    virtual int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
                      const char* dirpath, TACS* ctx) = 0;
    virtual int close(int rc) = 0;
    // The extended-attribute names (fcString*) the visitor reads; null for none.
    virtual const ccListVectorPV* getXAMnameList(bool& computed) {
        computed = false;
        return nullptr;
    }
    virtual int count_printf(FILE* out, const char* label, bool brief);

    // The counter that matches an entry type.
    void countType(unsigned short type);
    void countSkip() { __atomic_fetch_add(&skipped, 1, __ATOMIC_RELAXED); }
    const char* root() const { return rootPath ? rootPath : ""; }

    unsigned long long directories;
    unsigned long long files;
    unsigned long long others;
    unsigned long long skipped;
    char* rootPath;
    unsigned long long rootIno;
    unsigned long long rootGen;
    const char* pathList;
    unsigned long long rootDev;
};

class SimpleMTDR : public MTDR {
public:
    explicit SimpleMTDR(const char* rootPath) : MTDR(rootPath) {}
    const char* className() const override { return "SimpleMTDR"; }
    vorq_fssnap_handle* new_fssnaphandle() override;
    int free_fssnaphandle(vorq_fssnap_handle* h) override;
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override;
    int close(int) override { return 0; }
};

// The snapshot handle of a path as the scans take it: the fileset's when the
// run stays in a fileset or inode space, else the file system's.
vorq_fssnap_handle* scan_snaphandle(const char* path);

class FindlsMTDR : public SimpleMTDR {
public:
    explicit FindlsMTDR(const char* rootPath) : SimpleMTDR(rootPath) {}
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override;
    int close(int) override { return 0; }
    // 0 with ino, gen, type corrected and attrs set; 2 not found; else an error.
    int get_attrs(unsigned long long& ino, unsigned long long& gen, unsigned short& type, const char* path,
                  TACS* ctx, const vorq_iattr64*& attrs, const char** xattrs, unsigned* xattrLen);
    // The attribute text appended; its length, 0 on failure or without attrs.
    static int fmt_attrs(fcString& out, TACS* ctx, const vorq_iattr64* attrs);
    // The entry's full path (root path and dirpath, then the name).
    void full_path(fcString& out, const char* name, const char* dirpath) const;
};

// The system's text of an error number, in buf.
const char* scan_errtext(int e, char* buf, size_t size);
