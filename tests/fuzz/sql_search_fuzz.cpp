// fuzz-libs: sqltesthost pcsql zrt
// A search condition (WHERE or WHEN text) prepared over the subject table in
// policy mode and evaluated per file, as the policy engine evaluates a rule.
#include <cstddef>
#include <cstdint>

#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "tests/fuzz/fuzzinput.h"
#include "tests/fuzz/sqlfixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sqlfuzz::Host host(MemDatabase::PolicyMode);
    auto text = fuzzinput::copy(data, size, false);
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&host.db, &status);
    if (q->prepareSearch(MemDatabase::PolicySchema, "T", text.get(), int(size), 1) == 0) {
        for (int r = 0; r < host.subject->getRowCount(); r++) {
            host.subject->selectRow(r);
            host.xam.newFile();
            if (q->open(host.now, host.nowTime, 60, "") != 0) break;
            if (q->fetch() != 0 && status.getSQLRC() < 0) break;
        }
        host.subject->selectAllRows();
    }
    fcString message;
    pcSQLError::formatMessage(status, message);
    sqlQuery::destroy(q);
    return 0;
}
