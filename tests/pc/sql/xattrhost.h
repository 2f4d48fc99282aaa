// The attribute and snapshot nodes' fixture: XattrQuery, the
// extended-function query fixture (its attribute service and one-row table
// T) with the test host's snapshot-id map (MemSnapidMap) installed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "tests/pc/sql/xfhost.h"

using SnapMap = MemSnapidMap;

// The map's own defaults, for the database that installs the interface as is.
class DefaultSnapMap : public sqlSnapidMap {};

class XattrQuery : public XfQuery {
protected:
    XattrQuery() { db.setSnapidMap(&snaps); }
    SnapMap snaps;
};
