// The SQL status area: the recorded result code, the failing token's
// position and five message parameters, with the one replacement rule that
// every recording path goes through (installError, record, recordCode).
#include "pc/sql/sqlstatus.h"

const char* sqlStatusArea::getParm(int n) const {
    if (n < 1 || n > maxParms) return "";
    return parms[n - 1].c_str();
}

void sqlStatusArea::clear() {
    if (sqlrc == 100) {
        sqlrc = 0;
        return;
    }
    if (sqlrc == 0) return;
    sqlrc = 0;
    offset = 0;
    length = 0;
    for (fcString& p : parms) p.set(nullptr, 0);
}

bool sqlStatusArea::replaces(int recorded, int code) {
    return recorded == 0 || (recorded > 0 && code < 0);
}

int sqlStatusArea::record(int code, int off, int len) {
    if (!replaces(sqlrc, code)) return 1;
    // clear() on 100 keeps the old position and parameters; a new code
    // must not inherit them.
    sqlrc = -1;
    clear();
    sqlrc = code;
    offset = off;
    length = len;
    return 0;
}

int sqlStatusArea::recordCode(int code) {
    if (!replaces(sqlrc, code)) return 1;
    if (sqlrc != 0) {
        sqlrc = -1;
        clear();
    }
    sqlrc = code;
    return 0;
}

int sqlStatusArea::installError(int code, int off, int len, fcString parm1, const char* parm2) {
    if (record(code, off, len) != 0) return 1;
    parms[0] = parm1;
    if (parm2) parms[1] = parm2;
    return 0;
}

void sqlStatusArea::setParm(int n, const char* text) {
    if (n < 1 || n > maxParms) return;
    parms[n - 1] = text ? text : "";
}

void sqlStatusArea::setParm(int n, const char* bytes, int len) {
    if (n < 1 || n > maxParms) return;
    parms[n - 1].set(bytes, len);
}
