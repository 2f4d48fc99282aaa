// Test doubles for the attribute and snapshot nodes: SnapMap, a snapshot-id
// map over a table of (fileset, snapshot) names with a log of the questions
// it was asked, and XattrQuery, the extended-function query fixture (its
// attribute service and one-row table T) with that map installed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "tests/pc/sql/xfhost.h"

class SnapMap : public sqlSnapidMap {
public:
    struct Ask {
        bool hasFileset;
        std::string fileset, snapshot;
    };
    // Key: fileset ("" for none) and snapshot.
    std::map<std::pair<std::string, std::string>, long> ids;
    std::vector<Ask> asked;

    int operator()(const char* fileset, int filesetLength, const char* snapshot,
                   int snapshotLength, long& id) override {
        const std::string fs = fileset ? std::string(fileset, size_t(filesetLength)) : "";
        const std::string snap(snapshot, size_t(snapshotLength));
        asked.push_back({fileset != nullptr, fs, snap});
        auto it = ids.find({fs, snap});
        if (it == ids.end()) return 1;
        id = it->second;
        return 0;
    }
};

// The map's own defaults, for the database that installs the interface as is.
class DefaultSnapMap : public sqlSnapidMap {};

class XattrQuery : public XfQuery {
protected:
    XattrQuery() { db.setSnapidMap(&snaps); }
    SnapMap snaps;
};
