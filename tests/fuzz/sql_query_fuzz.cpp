// fuzz-libs: sqltesthost pcsql zrt
// A whole query in full mode (temporary tables, the enumerated type COLOR)
// over every row of the subject table, each column fetched as text.
#include <cstddef>
#include <cstdint>

#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "tests/fuzz/fuzzinput.h"
#include "tests/fuzz/sqlfixture.h"
#include "tests/tools/sqltesthost/textstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sqlfuzz::Host host(MemDatabase::FullMode);
    auto text = fuzzinput::copy(data, size, false);
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&host.db, &status);
    if (q->prepare(MemDatabase::PolicySchema, text.get(), int(size), 1) == 0 &&
        q->open(host.now, host.nowTime, 0, "") == 0) {
        // Bounded: a cross join of the table with itself stays small anyway.
        for (int rows = 0; rows < 1000 && q->fetch() == 0; rows++) {
            for (int i = 0; i < q->getDegree(); i++) {
                sqlValueBase* v = q->getColumnValue(i);
                TextStream out;
                if (v && !v->isNullValue()) v->toChar(out);
            }
        }
    }
    fcString message;
    pcSQLError::formatMessage(status, message);
    sqlQuery::destroy(q);
    return 0;
}
