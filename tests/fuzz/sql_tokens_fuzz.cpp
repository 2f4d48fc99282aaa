// fuzz-libs: sqltesthost pcsql zrt
// The SQL tokenizer alone, then the message of a refused token with its
// context line, as the policy compiler reports one.
#include <cstddef>
#include <cstdint>

#include "pc/sql/sqllex.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "tests/fuzz/fuzzinput.h"
#include "tests/fuzz/sqlfixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sqlfuzz::Host host(MemDatabase::PolicyMode);
    auto text = fuzzinput::copy(data, size, false);
    sqlLex lex(&host.db, nullptr);
    int rc = lex.tokenize(text.get(), int(size));
    long sink = 0;  // kept, so that no read is optimised away
    for (int i = 0; i < lex.getCount(); i++) {
        sink += lex.getTag(i) + lex.getClass(i) + lex.getOffset(i) + lex.getLength(i) +
                lex.getPrecision(i) + lex.getScale(i);
        const char* value = lex.getValue(i);
        sink += value ? int(strlen(value)) : 0;
    }
    if (rc != 0) {
        int offset = 0, length = 0;
        const char* bad = lex.getBadToken(&offset, &length);
        sqlStatusArea status;
        status.installError(sqlQuery::lexerCodeToSQL(rc), offset, length, fcString(bad), nullptr);
        fcString message;
        pcSQLError::formatMessage(status, message);
        pcSQLError context;
        const char* line = context.getTokenContext3(text.get(), int(size), status);
        sink += line ? int(strlen(line)) : 0;
    }
    __asm__ volatile("" : : "r"(sink));
    return 0;
}
