// The pool model: the file system's storage pools with size and occupancy
// (PoolMap of PBUR records), the policy's EXTERNAL POOL, EXTERNAL LIST and
// GROUP POOL definitions (XPool, GroupPool with its GrpPoolE members, kept
// by name in XPoolMaps), and the quota-occupancy callback of the rule
// matcher (gMLRuleCallback).
#pragma once

#include <sys/statfs.h>

#include <cstdio>
#include <map>

#include "pc/fc/ccvectorpv.h"
#include "pc/fc/encoders.h"
#include "pc/fc/fcstring.h"
#include "pc/pcrulename.h"
#include "pc/pcrules.h"

struct fcStringLess {
    bool operator()(const fcString& a, const fcString& b) const;
};

struct PBUR {
    Int64 totalKB = 0;
    Int64 occupiedKB = 0;
    Int64 x1 = 0;
    Int64 x2 = 0;  // the occupied KB as read
    Int64 x3 = 0;
    Int32 blockKB = 0;
    unsigned char userData = 0;
    UInt32 poolId = 0xFFFFFFFFu;
    fcString name;
};

class PoolMap {
public:
    using ByName = std::map<fcString, PBUR, fcStringLess>;
    PoolMap();
    PoolMap(const PoolMap& other) { *this = other; }
    PoolMap& operator=(const PoolMap& other);

    ByName::iterator find(const char* name) { return byName.find(fcString(name)); }
    ByName::iterator end() { return byName.end(); }
    PBUR& operator[](const char* name);

    ByName byName;
    std::map<UInt32, PBUR*> byId;
    struct statfs64 totals;
};

int populatePoolMap(PoolMap& map, const char* path);
int poolid2poolname(const char* path, unsigned id, char* buffer, int size);
int printPoolMap(PoolMap& map, FILE* stream);

class PDRFileListWriter;

class XPool {
public:
    XPool() = default;
    virtual ~XPool();
    XPool(const XPool&) = delete;
    XPool& operator=(const XPool&) = delete;
    virtual int type() const { return 0; }

    Int32 ix = -1;
    fcString name;
    fcString exec;
    fcString opts;
    fcString escape;
    Encoder* encoder = nullptr;
    UInt64 sizeLimit = 0;
};

struct GrpPoolE {
    const char* name = nullptr;
    double limit = 0;
    Int32 position = 0;
    PBUR* pool = nullptr;
    Int64 slackKB = 0;
    UInt64 filesIn = 0, kbIn = 0, filesOut = 0, kbOut = 0;
    unsigned char flag = 0;
};

class GroupPool : public XPool, public ccListVector<GrpPoolE*> {
public:
    GroupPool() = default;
    ~GroupPool() override;
    int type() const override { return 1; }

    // Working fields of the group-pool spreading.
    Int64 w1 = 0, w2 = 0, w3 = 0;
    const pcNameWaoList* memberNames = nullptr;
    unsigned char noMembersDefined = 1;
    // The group pool's list of chosen records, made by the exact choice at
    // its first record and owned here until the spreading closes it.
    PDRFileListWriter* listWriter = nullptr;
    fcString listName;
};

class XPoolMap : public std::map<fcString, XPool*, fcStringLess> {
public:
    XPoolMap() = default;
    ~XPoolMap();
    XPoolMap(const XPoolMap&) = delete;
    XPoolMap& operator=(const XPoolMap&) = delete;
    // Enters name -> pool; a former pool of that name is deleted.
    XPool* set(const char* name, XPool* pool);
    XPool* get(const char* name) const;
};

// The encoder an ESCAPE text selects: none, the identity ("prepare"), or a
// percent encoder.
Encoder* xpool_encoder(const fcString& escape);

class gMLRuleCallback : public findMLRuleCallback {
public:
    explicit gMLRuleCallback(const fcString& rootPath) : rootPath(rootPath) {}
    double occupancy(const vorq_iattr64& attributes, int type, double threshold) override;

    struct Cache {
        std::map<Int32, double> byId;
        Int32 id1 = -1, id2 = -1;
        double occ1 = -2.0, occ2 = -2.0;
        void push(Int32 id, double occ) {
            id2 = id1;
            occ2 = occ1;
            id1 = id;
            occ1 = occ;
        }
    };

    const fcString& rootPath;
    Int32* quotaIdTarget = nullptr;
    Cache caches[6];
};
