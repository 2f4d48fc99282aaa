// The parser driver: one parse of a query's tokens into its parse root, and
// the mapping of the parser's result to an SQL status code recorded at the
// token where the parse stopped. The status area's rule keeps an error an
// action recorded first (an unknown function, a refused literal ...).
#include "pc/sql/sqlparse.h"

#include "pc/sql/sqllex.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqltree.h"

int sqlParseDriver::syntaxCode(const sqlLex* lexer, int result) {
    if (result < 0) return -300;
    if (result == 0) return 0;
    const int current = lexer->getCurrent();
    if (current >= lexer->getCount()) return -307;
    switch (lexer->getClass(current)) {
        case sqlLex::KeywordClass: return -301;
        case sqlLex::EnumTypeClass: return -302;
        case sqlLex::LiteralClass: return -304;
        case sqlLex::OperatorClass: return -305;
        case sqlLex::PunctuationClass: return -306;
        default: return -303;
    }
}

int sqlParseDriver::checkParseErrors(sqlQueryRep* query, int result) {
    const int code = syntaxCode(query->lexer, result);
    if (code != 0) query->logError(code, query->lexer->getCurrent(), "");
    return code == 0 && query->status->getSQLRC() >= 0 ? 0 : -1;
}

int sqlParseDriver::parse(sqlQueryRep* query, sqlParseRoot* root) {
    SqlParseArgs args = {query->database, query, query->lexer, root, 0};
    return checkParseErrors(query, sqlTree::parseSQL(&args));
}
