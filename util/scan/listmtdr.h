// The inode-name list visitors of the walk: SimpFileListMTDR writes one list
// (sorted by inode afterwards); SAMFileListMTDR and its two variants write
// one list per bucket, all inodes of a chunk (2^L consecutive numbers) in the
// same bucket: by a keyed hash of the chunk number, by the chunk number
// itself, or by the chunk number counted within one inode space.
#pragma once

#include "tasking/lockthing.h"
#include "util/cand/simplelist.h"
#include "util/scan/mtdr.h"

// The bits of v under mask, packed in order, lowest first.
unsigned long long bits_pack(unsigned long long v, unsigned long long mask);
// The inverse: p's bits in order at the places of mask's bits, the other
// bits taken from base.
unsigned long long bits_unpack(unsigned long long p, unsigned long long mask, unsigned long long base);

class SimpFileListMTDR : public SimpleMTDR, public SimpFileListWriter {
public:
    SimpFileListMTDR(const char* rootPath, const char* listPath, const char* mode, bool autoRemove,
                     bool exitOnError, bool shared);
    ~SimpFileListMTDR() override;
    const char* className() const override { return "SimpFileListMTDR"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "SimpFileListMTDR"; }
    using WorkFile::close;
    using WorkFile::errors;
    int errors() override { return 0; }
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override;
    int close(int rc) override;
    int cleanup() override { return WorkFile::cleanup(); }
    unsigned long stat_value() override { return recordsWritten; }

    bool shared;
    MutexThing lock;
};

class SAMFileListMTDR : public SimpleMTDR {
public:
    SAMFileListMTDR(const char* rootPath, const char* prefix, bool shared, char* escapeSpec, unsigned buckets,
                    unsigned chunkBits, unsigned runNumber, unsigned clientId);
    ~SAMFileListMTDR() override;
    const char* className() const override { return "SAMFileListMTDR"; }
    int errors() override { return worstErr; }
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override;
    int close(int rc) override;
    int cleanup() override;
    virtual void init_hash(unsigned bits);
    virtual unsigned hash(unsigned long chunk);
    virtual int pad_and_flsh_and_cpr(WorkFile* checkpoint, unsigned long& checksum);
    virtual int sync(bool flag);
    virtual const char* strerror();
    unsigned long stat_value() override { return sc_value; }

    unsigned bucketOf(unsigned long long ino) { return hash(static_cast<unsigned long>(ino >> chunkBits)) % nBuckets; }
    const char* bucketName(unsigned b) const { return bucket[b]->get_filename(); }

    UInt32 hashMask;
    UInt32 hashShift;
    Int32 key1, key2;
    Int32 worstErr;
    UInt32 worstBucket;
    UInt32 nBuckets;
    UInt32 chunkBits;
    SimpFileListWriter** bucket;
    MutexThing** bucketLock;
    MutexThing objLock;
    bool shared;
};

class SAMbyNumFileListMTDR : public SAMFileListMTDR {
public:
    using SAMFileListMTDR::SAMFileListMTDR;
    const char* className() const override { return "SAMbyNumFileListMTDR"; }
    void init_hash(unsigned) override {}
    unsigned hash(unsigned long chunk) override { return static_cast<unsigned>(chunk); }
};

class SAMbyNumInSpListMTDR : public SAMFileListMTDR {
public:
    SAMbyNumInSpListMTDR(const char* rootPath, const char* prefix, bool shared, char* escapeSpec, unsigned buckets,
                         unsigned chunkBits, unsigned runNumber, unsigned clientId);
    const char* className() const override { return "SAMbyNumInSpListMTDR"; }
    void init_hash(unsigned) override;
    unsigned hash(unsigned long chunk) override { return static_cast<unsigned>(bits_pack(chunk, chunkMask)); }

    UInt64 chunkMask;
};
