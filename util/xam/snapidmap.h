// iSnapIdMap: SNAP_ID's answers for the run's file system: a snapshot name
// (of the file system, or of a fileset) to its id, through the file
// system's snapshot handles. Belongs to one evaluation visitor.
#pragma once

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlhost.h"

class iSnapIdMap : public sqlSnapidMap {
public:
    // fsName: the file system's name, empty when it is not known.
    explicit iSnapIdMap(const char* fsName) : m_fsName(fsName) {}
    virtual ~iSnapIdMap() = default;

    // 0 with the id, or the errno of the handle lookup with id 0. A non-null
    // fileset asks for that fileset's snapshot, even when its length is 0.
    int operator()(const char* fileset, int filesetLength, const char* snapshot, int snapshotLength,
                   long& id) override;

    const fcString& fsName() const { return m_fsName; }

private:
    fcString m_fsName;
};
