// Defaults of the host services: a host overrides what it offers, and every
// other operation answers as for a missing service (-3), so the functions
// behind it yield NULL. The default Xtable lookup forwards to xtable.
#include "pc/sql/sqlhost.h"

#include "pc/fc/fcalloc.h"

// A null name becomes an empty string of length 0, and the length passed with it is then ignored.
sqlXattrMap::XtableCurrySimple::XtableCurrySimple(sqlXattrMap* map, const char* table,
                                                  int tableLength, const char* column,
                                                  int columnLength)
    : c_map(map),
      c_table(table ? table : "", table ? tableLength : 0),
      c_column(column ? column : "", column ? columnLength : 0) {}

int sqlXattrMap::XtableCurrySimple::operator()(fcString& out, const char* key, int keyLength) {
    return c_map->xtable(out, c_table.c_str(), c_table.length(), c_column.c_str(),
                         c_column.length(), key, keyLength);
}

// Both lock hooks answer 0 rather than NoService, so a host that does not override them reports
// success when the lock is given up and taken back.
int sqlXattrMap::releaseFileLock() { return 0; }
int sqlXattrMap::reacquireFileLock() { return 0; }

// The outputs are cleared before the error is returned, so a caller that looks at the value finds
// null and length 0 and not what its variables held before.
int sqlXattrMap::operator()(const char*, int, const char*& value, int& valueLength, int) {
    value = nullptr;
    valueLength = 0;
    return NoService;
}

int sqlXattrMap::getall(fcString&, const char*, const char*) { return NoService; }
int sqlXattrMap::getAcl(fcString&, const char*) { return NoService; }
int sqlXattrMap::getInfo(fcString&, const char*, int) { return NoService; }
int sqlXattrMap::getDetail(fcString&, const char*, int) { return NoService; }
// Answers 0 because a nonzero result would fail the preparation. A query with a constant key
// therefore still prepares, and it is getDetail that reports the missing service at evaluation.
int sqlXattrMap::getDetail_Prepare(const char*, int) { return 0; }
int sqlXattrMap::getCredentials(fcString&, const char*, int) { return NoService; }

int sqlXattrMap::xtable(fcString&, const char*, int, const char*, int, const char*, int) {
    return NoService;
}

// The caller owns the returned object and deletes it. The object keeps a pointer to this map and
// calls xtable through it, so it must not be used after the map is gone.
sqlXattrMap::XtableCurry* sqlXattrMap::makeXtableCurry(const char* table, int tableLength,
                                                       const char* column, int columnLength) {
    return new ("pc/sql/sqlhost", __LINE__, 0u)
        XtableCurrySimple(this, table, tableLength, column, columnLength);
}

int sqlXattrMap::set(const char*, int, const char*, int, int, int, int) { return NoService; }

// Accepts the name unchanged with kind 0. The key points into the caller's own name, so it is
// valid just as long as that text is. Each output may be null.
int sqlXattrMap::validate_key_convert(const char* name, int nameLength, int* kind,
                                      const char** key, int* keyLength, const char*, int) {
    if (kind) *kind = 0;
    if (key) *key = name;
    if (keyLength) *keyLength = nameLength;
    return 0;
}

int sqlXattrMap::chPoolRepl(const char*, Int32, Int32, Int32, Int32) { return NoService; }

int sqlXattrMap::setSpecial(const char*, int, const char*, int, sqlValue*, sqlValue*) {
    return NoService;
}

int sqlXattrMap::setEventAttr(const char*, int, const char*, int, sqlValue*, sqlValue*) {
    return NoService;
}

int sqlXattrMap::setDataEvent(unsigned, unsigned, long, long) { return NoService; }
int sqlXattrMap::lweSend(const char*, const char*, int, int, const char*) { return NoService; }
int sqlXattrMap::lweSendSerialize(char**) { return NoService; }
int sqlXattrMap::lweSendJSON(char**) { return NoService; }

// Unlike the services above this default reports success, with -1 as the identifier.
int sqlSnapidMap::operator()(const char*, int, const char*, int, long& id) {
    id = -1;
    return 0;
}
