// ctest-label: sql
// The grammar and the parser driver: one table of texts that must parse
// (with the tree they build, written compactly) or fail (with the SQL code,
// its parameter and position), the statement kind chosen by the leading
// pseudo-token, the parser's stack limit, the built-in function table and
// the iterator choice of a query block. Nodes not built yet are
// stand-ins here, so trees are checked by node kind and token only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlconnective.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlparse.h"
#include "pc/sql/sqlpredicate.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlbuiltins.h"
#include "pc/sql/sqltree.h"
#include "pc/sql/sqlvalue.h"
#include "tests/pc/sql/fakedb.h"

namespace {

// The tests parse short texts and compare the outcome with a compact string or an error. Parse
// tokenizes a text and runs the parser driver on it, the describe functions turn the resulting
// tree into text, and checkCases compares that text, or the status area's code and first
// parameter, with a table row. The later tests call the driver's error mapping and the built-in
// function table directly. The names here are indexed by the numeric value of sqlFunction::Type,
// so their order must follow that enumeration.
const char* const typeNames[] = {
    "abs",       "andor",    "avg",       "between",  "case",     "cast",    "char",
    "coalesce",  "colval",   "compare",   "concat",   "count",    "counter", "currentdate",
    "currentuser", "dateutil", "decimal", "exists",   "extract",  "fold",    "formatdatetime",
    "hex",       "inlist",   "isnull",    "justify",  "length",   "like",    "litval",
    "math",      "mathutil1", "minmax",   "negate",   "not",      "nullif",  "position",
    "power",     "quantcomp", "sign",     "subquery", "substr",   "sum",     "timestamp",
    "trim",      "variance", "xattr",     "xattrint", "xattrdbl", "snap_id", "xfun",
};
// The size check catches a name added or lost, but not two names in the wrong order, which would
// only show up as wrong kinds in the expected trees.
static_assert(sizeof typeNames / sizeof typeNames[0] == 49);

std::string describe(const sqlFunction* f);

// Text is quoted and copied by its length, and numbers and booleans go through toChar. Other types
// give only their type name, so a tree with a date or an interval proves the literal's type but
// not its value.
std::string literalText(const sqlValueBase* v) {
    if (!v) return "?";
    switch (v->getDataType()) {
        case SQL::DT_CHAR:
        case SQL::DT_VARCHAR:
            return "'" + std::string(v->getCharPtr(), size_t(v->getCharLength())) + "'";
        case SQL::DT_SMALLINT:
        case SQL::DT_INTEGER:
        case SQL::DT_LARGEINT:
        case SQL::DT_DECIMAL:
        case SQL::DT_NUMERIC:
        case SQL::DT_BOOLEAN: {
            char buf[80];
            // The stream is given one byte less than the buffer, which keeps room for the
            // terminator written at its final position.
            fcBufOutStream os(buf, sizeof buf - 1);
            v->toChar(os);
            buf[os.position] = '\0';
            return buf;
        }
        default:
            return SQL::DataTypeName[v->getDataType()];
    }
}

// Structural nodes recursively; every other node as kind#token.
std::string describe(const sqlFunction* f) {
    if (!f) return "null";
    // The isAndOr, isColVal and isMath calls below go through this non-const pointer; nothing in
    // the node is changed.
    sqlFunction* node = const_cast<sqlFunction*>(f);
    switch (f->getType()) {
        // Operands are written in their stored order and nested nodes keep their own brackets, so
        // a OR b OR c comes out as OR(OR(A,B),C) and shows that the parser groups from the left.
        case sqlFunction::AndOr: {
            const sqlAndOrFunction* a = node->isAndOr();
            std::string s = a->isOr() ? "OR(" : "AND(";
            for (int i = 0; i < a->getOperandCount(); i++)
                s += (i ? "," : "") + describe(a->getOperand(i));
            return s + ")";
        }
        case sqlFunction::Not:
            return "NOT(" + describe(static_cast<const sqlNotFunction*>(f)->getOperand()) + ")";
        case sqlFunction::Compare: {
            const sqlCompareFunction* c = static_cast<const sqlCompareFunction*>(f);
            return "(" + describe(c->getLeft()) + " " + SQL::CompareOpName[c->getOperator()] + " " +
                   describe(c->getRight()) + ")";
        }
        case sqlFunction::ColVal: {
            const sqlColValFunction* c = node->isColVal();
            std::string s;
            if (!c->getSchemaName().isEmpty()) s += std::string(c->getSchemaName().c_str()) + ".";
            if (!c->getTableName().isEmpty()) s += std::string(c->getTableName().c_str()) + ".";
            s += c->getColumnName().c_str();
            // A reference with no name parts at all is written as a pair of quotes, so that the
            // operand stays visible in the tree.
            return s.empty() ? "\"\"" : s;
        }
        case sqlFunction::LitVal:
            return literalText(f->getResult());
        default: {
            // The number is the index of the token the node was built for, counted from the
            // leading word as 0. In WHERE 1 + 2 * 3 = x the plus is token 2, so math#2 shows that
            // the addition is the root and the product lies below it.
            std::string s = typeNames[f->getType()];
            s += "#" + std::to_string(f->getToken());
            // The suffix tells a subtraction that took over an interval label from a plain one,
            // which would otherwise print the same.
            if (f->getType() == sqlFunction::Math && node->isMath()->hasInterval()) s += "+iv";
            return s;
        }
    }
}

// The select list from the query's chain of entries: the first entry
// built is the list's head.
std::string describeSelectList(const sqlQueryRep& q) {
    // The query points at the entry built last, and chain leads back to earlier ones. Following it
    // to its end finds the first entry, from which next runs in the order written.
    const sqlProjectColumn* head = q.projectColumns;
    while (head && head->chain) head = head->chain;
    std::string s = "[";
    for (const sqlProjectColumn* p = head; p; p = p->next) {
        if (p != head) s += ",";
        // An entry without a node is a star, possibly qualified by schema and table, so s.t.*
        // prints as S.T.*.
        if (p->node) {
            s += describe(p->node);
        } else {
            if (p->schema) s += std::string(p->schema) + ".";
            if (p->table) s += std::string(p->table) + ".";
            s += "*";
        }
        if (p->nameToken >= 0) s += std::string(" AS ") + q.lexer->getValue(p->nameToken);
    }
    return s + "]";
}

// Each iterator wraps the text of its source, so the string reads from the outermost step inwards:
// unique(select(base:T)) removes duplicates after the selection. Sort keys, grouping columns and
// HAVING conditions are not printed, so those cases check only that the iterator is there.
std::string describe(const sqlIterator* it) {
    if (!it) return "null";
    switch (it->getType()) {
        case sqlIterator::BaseTableType: {
            const sqlBaseTableIterator* b = static_cast<const sqlBaseTableIterator*>(it);
            std::string s = "base:";
            if (*b->getSchemaName()) s += std::string(b->getSchemaName()) + ".";
            s += b->getTableName();
            // The correlation name is printed only if it differs from the table name, so FROM t
            // gives base:T and FROM t AS x gives base:T X.
            if (strcmp(b->getTableName(), b->getCorrelationName()) != 0)
                s += std::string(" ") + b->getCorrelationName();
            return s;
        }
        case sqlIterator::JoinType: {
            const sqlJoinIterator* j = static_cast<const sqlJoinIterator*>(it);
            return "join(" + describe(j->getLeft()) + "," + describe(j->getRight()) + ")";
        }
        case sqlIterator::SelectType: {
            const sqlSelectIterator* s = static_cast<const sqlSelectIterator*>(it);
            std::string where = s->getWhere() ? " where " + describe(s->getWhere()) : "";
            return "select(" + describe(s->getSource()) + where + ")";
        }
        case sqlIterator::GroupType:
            return "group(" + describe(static_cast<const sqlGroupIterator*>(it)->getSource()) + ")";
        case sqlIterator::UniqueType:
            return "unique(" + describe(static_cast<const sqlUniqueIterator*>(it)->getSource()) +
                   ")";
        case sqlIterator::SortType:
            return "sort(" + describe(static_cast<const sqlSortIterator*>(it)->getSource()) + ")";
    }
    return "?";
}

// The kind picks the type of the parse root, and with it whether the text is read as a search
// condition or as a full query.
enum Kind { Search, Query };

// One parse: the query is built, tokenized and parsed as the query
// interface does it, and left for the checks.
struct Parse {
    // Parsing runs only if tokenizing returned 0. Otherwise result keeps its initial -1, so a text
    // that never reached the parser cannot pass for an accepted one. A caller's database replaces
    // the built-in fake and must outlive this object.
    explicit Parse(Kind kind, const char* text, sqlDatabase* db = nullptr)
        : query(db ? db : &fake, &status),
          root(kind == Search ? sqlParseRoot::SearchCondition : sqlParseRoot::QueryExpression) {
        query.lexer = new sqlLex(query.database, nullptr);
        lexResult = query.lexer->tokenize(text, int(strlen(text)));
        if (lexResult == 0) result = sqlParseDriver::parse(&query, &root);
    }
    // The left side of an accepted condition that is a comparison.
    const sqlFunction* leftOperand() const {
        // A null result covers a refused text, an empty condition and a root that is not a
        // comparison, so callers test for null before they look at the node.
        const sqlFunction* f = result == 0 ? root.getFunction() : nullptr;
        if (!f || f->getType() != sqlFunction::Compare) return nullptr;
        return static_cast<const sqlCompareFunction*>(f)->getLeft();
    }
    // A search gives the condition alone. A query gives its iterator, the select list in brackets
    // and the optimization level, as in select(base:T) [A] opt 2.
    std::string tree() const {
        if (root.getType() == sqlParseRoot::SearchCondition) return describe(root.getFunction());
        return describe(root.getIterator()) + " " + describeSelectList(query) + " opt " +
               std::to_string(root.getOptLevel());
    }

    // The order of these members matters. The query is built with the addresses of the database
    // and the status area, so both are declared before it: they exist when it is constructed and
    // are still there when it is destroyed.
    FakeDatabase fake;
    sqlStatusArea status;
    sqlQueryRep query;
    sqlParseRoot root;
    int lexResult = -1;
    int result = -1;
};

struct Case {
    Kind kind;
    const char* text;
    int code;          // 0: parses
    const char* what;  // the tree, or the error's parameter 1
};

// The tokenizer must accept each text, since these tables are about the parser. That check is an
// ASSERT inside a helper, so a failure leaves this function and skips the rest of the table, while
// the calling test goes on. The other checks let the loop continue.
void checkCases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Case& c = cases[i];
        Parse p(c.kind, c.text);
        ASSERT_EQ(0, p.lexResult) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(0, p.result) << c.text << "\n  status " << p.status.getSQLRC() << " "
                                   << p.status.getParm1();
            EXPECT_EQ(c.what, p.tree()) << c.text;
        } else {
            // The tree of a wrongly accepted text goes into the message, which shows how the
            // parser read it.
            EXPECT_EQ(-1, p.result) << c.text << "\n  parsed as " << p.tree();
            EXPECT_EQ(c.code, p.status.getSQLRC()) << c.text;
            EXPECT_STREQ(c.what, p.status.getParm1()) << c.text;
        }
    }
}

// The token numbers show the ranking. In 2 * 3 ** 2 the root is the power at token 4, so ** ranks
// with * and both group from the left; likewise || ranks with +. NOT IN, NOT LIKE and NOT BETWEEN
// do not print their negation: the node carries the token of the second word, so x NOT IN (1) is
// inlist#3 and x IN (1, 2) is inlist#2. A second NOT, sign or comparison needs parentheses.
TEST(SqlGrammar, PrecedenceAndGrouping) {
    const Case cases[] = {
        {Search, "WHERE a = 1 OR b = 2 AND c = 3", 0, "OR((A = 1),AND((B = 2),(C = 3)))"},
        {Search, "WHERE NOT a = 1 AND b = 2", 0, "AND(NOT((A = 1)),(B = 2))"},
        {Search, "WHERE (a = 1 OR b = 2) AND c = 3", 0, "AND(OR((A = 1),(B = 2)),(C = 3))"},
        {Search, "WHERE a OR b OR c", 0, "OR(OR(A,B),C)"},
        {Search, "WHERE a AND b AND c", 0, "AND(AND(A,B),C)"},
        {Search, "WHERE NOT a", 0, "NOT(A)"},
        {Search, "WHEN a <> 1", 0, "(A <> 1)"},
        {Search, "WHERE a ^= 1 AND b !< 2 AND c !> 3", 0,
         "AND(AND((A <> 1),(B >= 2)),(C <= 3))"},
        // Arithmetic: the root operator shows the grouping.
        {Search, "WHERE 1 + 2 * 3 = x", 0, "(math#2 = X)"},
        {Search, "WHERE 1 * 2 + 3 = x", 0, "(math#4 = X)"},
        {Search, "WHERE 10 - 4 - 3 = x", 0, "(math#4 = X)"},
        {Search, "WHERE 2 * 3 ** 2 = x", 0, "(power#4 = X)"},
        {Search, "WHERE 2 ** 3 ** 2 = x", 0, "(power#4 = X)"},
        {Search, "WHERE 2 ** 3 * 2 = x", 0, "(math#4 = X)"},
        {Search, "WHERE 7 % 2 / 1 = x", 0, "(math#4 = X)"},
        {Search, "WHERE 'a' || 'b' + 1 = x", 0, "(math#4 = X)"},
        {Search, "WHERE 1 + 'a' || 'b' = x", 0, "(concat#4 = X)"},
        {Search, "WHERE 'a' CONCAT 'b' = x", 0, "(concat#2 = X)"},
        {Search, "WHERE 1 + (2 - 3) = x", 0, "(math#2 = X)"},
        {Search, "WHERE (a = b) = (c = d)", 0, "((A = B) = (C = D))"},
        {Search, "WHERE a BETWEEN 1 AND 2 AND b = 1", 0, "AND(between#2,(B = 1))"},
        {Search, "WHERE a NOT BETWEEN 1 AND 2", 0, "between#3"},
        {Search, "WHERE a LIKE 'x%' ESCAPE '!' OR a NOT LIKE 'y'", 0, "OR(like#2,like#9)"},
        {Search, "WHERE a IS NULL AND b IS NOT NULL", 0, "AND(isnull#3,isnull#8)"},
        {Search, "WHERE x IN (1, 2)", 0, "inlist#2"},
        {Search, "WHERE x NOT IN (1)", 0, "inlist#3"},
        {Search, "WHERE x IN (SELECT y FROM t)", 0, "quantcomp#2"},
        {Search, "WHERE x NOT IN (SELECT y FROM t)", 0, "quantcomp#3"},
        {Search, "WHERE x > ALL (SELECT y FROM t)", 0, "quantcomp#2"},
        {Search, "WHERE x = SOME (SELECT y FROM t) OR x < ANY (SELECT y FROM t)", 0,
         "OR(quantcomp#2,quantcomp#12)"},
        {Search, "WHERE EXISTS (SELECT * FROM t)", 0, "exists#1"},
        {Search, "WHERE NOT EXISTS (SELECT * FROM t)", 0, "NOT(exists#2)"},
        {Search, "WHERE (SELECT y FROM t) = 1", 0, "(subquery#1 = 1)"},
        {Search, "WHERE x IN ((SELECT y FROM t), 2)", 0, "inlist#2"},
        // One NOT, no chained comparisons.
        {Search, "WHERE NOT NOT a = 1", -301, "NOT"},
        {Search, "WHERE NOT (NOT a = 1)", 0, "NOT(NOT((A = 1)))"},
        {Search, "WHERE a = b = c", -305, "="},
        {Search, "WHERE a < b > c", -305, ">"},
        {Search, "WHERE a BETWEEN 1 AND 2 BETWEEN 3 AND 4", -301, "BETWEEN"},
        {Search, "WHERE a IS NULL IS NULL", -301, "IS"},
        // One sign.
        {Search, "WHERE -x = 1", 0, "(negate#1 = 1)"},
        {Search, "WHERE +x = 1", 0, "(X = 1)"},
        {Search, "WHERE - -x = 1", -305, "-"},
        {Search, "WHERE + -x = 1", -305, "-"},
        {Search, "WHERE -(-x) = 1", 0, "(negate#1 = 1)"},
        {Search, "WHERE a - -1 = 1", 0, "(math#2 = 1)"},
        {Search, "WHERE -5 = x", 0, "(negate#1 = X)"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// NULL is accepted after IS, as the operand of CAST and as a result of CASE. In a comparison, an
// argument list, an IN list or a WHEN it stops the parse as a reserved word, with -301. In
// CAST(NULL AS INTEGER) IS NULL the node carries token 8, the second NULL, not the one inside the
// cast.
TEST(SqlGrammar, NullOnlyWhereAllowed) {
    const Case cases[] = {
        {Search, "WHERE x = NULL", -301, "NULL"},
        {Search, "WHERE NULL IS NULL", -301, "NULL"},
        {Search, "WHERE COALESCE(a, NULL) = 1", -301, "NULL"},
        {Search, "WHERE x IN (1, NULL)", -301, "NULL"},
        {Search, "WHERE x IS NULL", 0, "isnull#3"},
        {Search, "WHERE CAST(NULL AS INTEGER) IS NULL", 0, "isnull#8"},
        {Search, "WHERE CASE WHEN p THEN NULL ELSE 1 END = 1", 0, "(case#1 = 1)"},
        {Search, "WHERE CASE WHEN p THEN 1 ELSE NULL END IS NULL", 0, "isnull#10"},
        {Search, "WHERE CASE x WHEN 1 THEN NULL END = 1", 0, "(case#1 = 1)"},
        {Search, "WHERE CASE WHEN NULL THEN 1 END = 1", -301, "NULL"},
        {Search, "WHERE CASE x WHEN NULL THEN 1 END = 1", -301, "NULL"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// Whether a word can be an alias depends on what else it could mean after an expression. TIME,
// WHERE, AND, OR and NOT become aliases, but DAYS is taken as an interval label and builds a cast.
// CONCAT is taken as the operator, so the error falls on FROM, the token after it. After a dot
// even YEAR is an ordinary column name.
TEST(SqlGrammar, AliasesAndReservedWords) {
    const Case cases[] = {
        {Query, "SELECT a AS YEAR FROM t", -301, "YEAR"},
        {Query, "SELECT a AS NULL FROM t", 0, "select(base:T) [A AS NULL] opt 2"},
        {Query, "SELECT a TIME FROM t", 0, "select(base:T) [A AS TIME] opt 2"},
        {Query, "SELECT a DAYS FROM t", 0, "select(base:T) [cast#2] opt 2"},
        {Query, "SELECT a = 1 FROM t", -305, "="},
        {Query, "SELECT (a = 1) FROM t", 0, "select(base:T) [(A = 1)] opt 2"},
        {Query, "SELECT a WHERE FROM t", 0, "select(base:T) [A AS WHERE] opt 2"},
        {Query, "SELECT a AND, b OR, c NOT FROM t", 0,
         "select(base:T) [A AS AND,B AS OR,C AS NOT] opt 2"},
        {Query, "SELECT a b, c AS d FROM t", 0, "select(base:T) [A AS B,C AS D] opt 2"},
        {Query, "SELECT a CONCAT FROM t", -301, "FROM"},
        {Query, "SELECT a XFUN FROM t", -301, "XFUN"},
        {Query, "SELECT a AS TO FROM t", -301, "TO"},
        {Query, "SELECT year FROM t", -301, "FROM"},
        {Query, "SELECT * FROM year", -301, "YEAR"},
        {Query, "SELECT * FROM t AS select", -301, "SELECT"},
        {Query, "SELECT * FROM t select", -301, "SELECT"},
        {Query, "SELECT t.*, s.t.*, *, a FROM s.t x", 0,
         "select(base:S.T X) [T.*,S.T.*,*,A] opt 2"},
        {Query, "SELECT x.a FROM t AS x", 0, "select(base:T X) [X.A] opt 2"},
        {Search, "WHERE t.year = 1", 0, "(T.YEAR = 1)"},
        {Search, "WHERE s.t.c = 1", 0, "(S.T.C = 1)"},
        {Search, "WHERE \"YEAR\" = 1", 0, "(\"\" = 1)"},
        {Search, "WHERE select = 1", -301, "SELECT"},
        {Search, "WHERE a.* = 1", -303, "A.*"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// Without an option the level is 2, and OPT(7) gives 2 as well; NOOPT and OPTIMIZE(0) both give 0.
// ORDER BY puts a sort around everything else and takes column names or positions, not
// expressions. It and the options belong to the outermost query, so a subquery or a search
// condition fails at the word itself.
TEST(SqlGrammar, OptimisationLevelsAndOrderBy) {
    const Case cases[] = {
        {Query, "SELECT a FROM t", 0, "select(base:T) [A] opt 2"},
        {Query, "SELECT a FROM t OPT", 0, "select(base:T) [A] opt 2"},
        {Query, "SELECT a FROM t OPT(7)", 0, "select(base:T) [A] opt 2"},
        {Query, "SELECT a FROM t OPT(1)", 0, "select(base:T) [A] opt 1"},
        {Query, "SELECT a FROM t OPTIMIZE(0)", 0, "select(base:T) [A] opt 0"},
        {Query, "SELECT a FROM t OPTIMIZE", 0, "select(base:T) [A] opt 2"},
        {Query, "SELECT a FROM t NOOPT", 0, "select(base:T) [A] opt 0"},
        {Query, "SELECT a FROM t NOOPTIMIZE", 0, "select(base:T) [A] opt 0"},
        {Query, "SELECT a FROM t ORDER BY a DESC, 2 NOOPT", 0, "sort(select(base:T)) [A] opt 0"},
        {Query, "SELECT a FROM t ORDER BY t.a ASC", 0, "sort(select(base:T)) [A] opt 2"},
        {Query, "SELECT a FROM t OPT(a)", -303, "A"},
        {Query, "SELECT a FROM t OPT(1.5)", -304, "1.5"},
        {Query, "SELECT a FROM t OPT NOOPT", -301, "NOOPT"},
        {Query, "SELECT a FROM t ORDER BY", -307, ""},
        {Query, "SELECT a FROM t ORDER BY a + 1", -305, "+"},
        {Search, "WHERE a = 1 OPT", -301, "OPT"},
        {Search, "WHERE a = 1 ORDER BY a", -301, "ORDER"},
        {Search, "WHERE EXISTS (SELECT a FROM t ORDER BY a)", -301, "ORDER"},
        {Search, "WHERE EXISTS (SELECT a FROM t NOOPT)", -301, "NOOPT"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// A sign inside the literal becomes part of its value, while a sign before INTERVAL builds a
// negate node around it. A label after a bracketed subtraction is stored in the math node, hence
// math#3+iv. In a - b DAYS the label belongs to b alone, and the subtraction stays plain. A second
// label on (a - b) DAYS builds a cast at its own token, 9. Literal values are checked while
// parsing, so bad text gives -401 here.
TEST(SqlGrammar, IntervalQualifiersAndLabels) {
    const Case cases[] = {
        {Search, "WHERE x = INTERVAL '3' DAY", 0, "(X = INTERVAL_DAY)"},
        {Search, "WHERE x = INTERVAL '3' DAYS(2)", 0, "(X = INTERVAL_DAY)"},
        {Search, "WHERE x = INTERVAL '1-2' YEAR TO MONTH", 0, "(X = INTERVAL_YEAR_TO_MONTH)"},
        {Search, "WHERE x = INTERVAL '1-2' YEARS(3) TO MONTHS", 0, "(X = INTERVAL_YEAR_TO_MONTH)"},
        {Search, "WHERE x = INTERVAL '5' SECOND", 0, "(X = INTERVAL_SECOND)"},
        {Search, "WHERE x = INTERVAL '5' SECOND(2, 3)", 0, "(X = INTERVAL_SECOND)"},
        {Search, "WHERE x = INTERVAL + '3' HOUR", 0, "(X = INTERVAL_HOUR)"},
        {Search, "WHERE x = INTERVAL - '3' DAY", 0, "(X = INTERVAL_DAY)"},
        {Search, "WHERE x = - INTERVAL '3' DAY", 0, "(X = negate#3)"},
        {Search, "WHERE x = INTERVAL '1' MONTH TO YEAR", -301, "TO"},
        {Search, "WHERE x = INTERVAL '1' DAY TO YEAR", -301, "YEAR"},
        {Search, "WHERE x = INTERVAL '3'", -307, ""},
        {Search, "WHERE x = INTERVAL 3 DAY", -304, "3"},
        {Search, "WHERE x = 5 DAYS", 0, "(X = cast#4)"},
        {Search, "WHERE x = 5 SECONDS(2, 3)", 0, "(X = cast#4)"},
        {Search, "WHERE (a - b) DAYS = x", 0, "(math#3+iv = X)"},
        {Search, "WHERE (MODIFICATION_TIME - ACCESS_TIME) DAYS > 30", 0, "(math#3+iv > 30)"},
        {Search, "WHERE ((a - b) DAYS) HOURS = x", 0, "(cast#9 = X)"},
        {Search, "WHERE a - b DAYS = x", 0, "(math#2 = X)"},
        {Search, "WHERE -5 DAYS = x", 0, "(negate#1 = X)"},
        {Search, "WHERE a DAYS HOURS = x", -301, "HOURS"},
        {Search, "WHERE a DAY(2) TO SECOND(4) = x", 0, "(cast#2 = X)"},
        {Search, "WHERE a HOUR TO MINUTE = x", 0, "(cast#2 = X)"},
        {Search, "WHERE a MINUTE TO SECOND = x", 0, "(cast#2 = X)"},
        {Search, "WHERE CAST(x AS INTERVAL HOUR TO SECOND(3)) = y", 0, "(cast#1 = Y)"},
        {Search, "WHERE x = DATE '2024-01-31'", 0, "(X = DATE)"},
        {Search, "WHERE x = TIME '10:11:12' OR x = TIMESTAMP '2024-01-31 10:11:12'", 0,
         "OR((X = TIME),(X = TIMESTAMP))"},
        {Search, "WHERE x = DATE 'x'", -401, "x"},
        {Search, "WHERE x = TIMESTAMP 'nope'", -401, "nope"},
        {Search, "WHERE x = INTERVAL 'abc' DAY", -401, "abc"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);

    // The literal's qualifier: leading precision 9 unless written.
    Parse p(Search, "WHERE x = INTERVAL '3' DAY OR x = INTERVAL - '3' DAYS(2)");
    // The tree is taken apart without further checks below, so a failed parse has to end the test
    // here.
    ASSERT_EQ(0, p.result);
    const sqlAndOrFunction* orNode = p.root.getFunction()->isAndOr();
    const sqlValueBase* plain =
        static_cast<const sqlCompareFunction*>(orNode->getOperand(0))->getRight()->getResult();
    const sqlValueBase* negated =
        static_cast<const sqlCompareFunction*>(orNode->getOperand(1))->getRight()->getResult();
    // The first literal has no written precision and gets 9, and the second takes the 2 from
    // DAYS(2). Since the trees print only the type, precision and sign are read from the values
    // themselves.
    EXPECT_EQ(9, plain->getPrecision());
    EXPECT_EQ(2, negated->getPrecision());
    EXPECT_GT(plain->getSign(), 0);
    EXPECT_LT(negated->getSign(), 0);
}

// A leading comma is accepted in an argument list or an IN list, but a trailing or doubled one is
// not. ABS() gets through the grammar and fails on its argument count, so its code is -349 instead
// of a syntax code. EXTRACT, SUBSTRING, POSITION and CAST want their keywords and stop at a comma,
// whereas SUBSTR and POSSTR take plain lists and build the same node kinds.
TEST(SqlGrammar, ArgumentListsAndSpecialForms) {
    const Case cases[] = {
        {Search, "WHERE ABS(, a) = 1", 0, "(abs#1 = 1)"},
        {Search, "WHERE ABS(a, ) = 1", -306, ")"},
        {Search, "WHERE ABS(,) = 1", -306, ")"},
        {Search, "WHERE ABS(, , a) = 1", -306, ","},
        {Search, "WHERE ABS() = 1", -349, "ABS"},
        {Search, "WHERE COALESCE(a,) = 1", -306, ")"},
        {Search, "WHERE x IN ()", 0, "inlist#2"},
        {Search, "WHERE x IN (, 1)", 0, "inlist#2"},
        {Search, "WHERE x IN (1, )", -306, ")"},
        {Search, "WHERE EXTRACT(YEARS FROM t) = 1", 0, "(extract#1 = 1)"},
        {Search, "WHERE EXTRACT(SECOND FROM t) = 1", 0, "(extract#1 = 1)"},
        {Search, "WHERE EXTRACT(YEAR, t) = 1", -306, ","},
        {Search, "WHERE SUBSTRING(a, 1) = 'x'", -306, ","},
        {Search, "WHERE SUBSTRING(a FROM 1 FOR 2) = 'x'", 0, "(substr#1 = 'x')"},
        {Search, "WHERE POSITION('a', b) = 1", -306, ","},
        {Search, "WHERE POSITION('a' IN b) = 1", 0, "(position#1 = 1)"},
        {Search, "WHERE TRIM(a, 'x') = 'y'", -306, ","},
        {Search, "WHERE TRIM(' ' FROM name) = 'y'", 0, "(trim#1 = 'y')"},
        {Search, "WHERE TRIM(LEADING FROM name) = 'y'", 0, "(trim#1 = 'y')"},
        {Search, "WHERE TRIM(TRAILING 'x' FROM name) = 'y'", 0, "(trim#1 = 'y')"},
        {Search, "WHERE TRIM(name) = 'y'", 0, "(trim#1 = 'y')"},
        {Search, "WHERE CAST(a, INTEGER) = 1", -306, ","},
        {Search, "WHERE CAST(a AS VARCHAR(2147483648)) = 1", -304, "2147483648"},
        {Search, "WHERE CAST(a AS VARCHAR) = 1", -306, ")"},
        // A length past the host's longest character value (16384) would
        // allocate that much at once: refused at the number.
        {Search, "WHERE CAST(a AS CHAR(2000000000)) = 1", -304, "2000000000"},
        {Search, "WHERE CAST(a AS VARCHAR(16385)) = 1", -304, "16385"},
        {Search, "WHERE CAST(a AS VARCHAR(16384)) = 1", 0, "(cast#1 = 1)"},
        {Search, "WHERE CAST(a AS CHARACTER(300)) = 1", 0, "(cast#1 = 1)"},
        {Search, "WHERE CAST(a AS DOUBLE PRECISION) = 1", 0, "(cast#1 = 1)"},
        {Search, "WHERE SUBSTR(a, 1) = 'x'", 0, "(substr#1 = 'x')"},
        {Search, "WHERE POSSTR(b, 'a') = 1", 0, "(position#1 = 1)"},
        {Search, "WHERE USER() = 'x'", -306, "("},
        {Search, "WHERE CURRENT_DATE() = d", -306, "("},
        {Search, "WHERE COUNTER() = 1", -306, ")"},
        {Search, "WHERE COUNTER = 1", 0, "(counter#1 = 1)"},
        {Search, "WHERE COUNTER(5 DESC) = 1 AND COUNTER(1 ASC) = 1", 0,
         "AND((counter#1 = 1),(counter#9 = 1))"},
        {Search, "WHERE CURRENT DATE = d AND CURRENT_TIMESTAMP = t", 0,
         "AND((currentdate#1 = D),(currentdate#6 = T))"},
        {Search, "WHERE CURRENT TIMEZONE = z OR CURRENT USER = u OR USER = u", 0,
         "OR(OR((currentdate#1 = Z),(currentuser#6 = U)),(currentuser#11 = U))"},
        {Search, "WHERE CURRENT YEAR = 1", -301, "YEAR"},
        {Search, "WHERE CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END = 'a'", 0,
         "(case#1 = 'a')"},
        {Search, "WHERE CASE WHEN a = 1 THEN 2 END = 2", 0, "(case#1 = 2)"},
        {Search, "WHERE CASE x END = 1", -301, "END"},
        {Search, "WHERE CASE WHEN a = 1 THEN 2 = 2", -305, "="},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// The error positions of the driver's mapping, end of text included.
TEST(SqlParseDriver, SyntaxErrorsAtTheStoppingToken) {
    // Offsets count characters from 0. WHERE a = is nine characters long, so the missing operand
    // is reported at offset 9 with length 0 and an empty parameter. For a quoted token the length
    // includes the quotes while the parameter leaves them out, so 'y' has length 3 and parameter
    // y.
    struct ErrorCase {
        Kind kind;
        const char* text;
        int code;
        const char* parm;
        int offset;
        int length;
    };
    const ErrorCase cases[] = {
        {Search, "WHERE a =", -307, "", 9, 0},
        {Search, "WHERE a = = 1", -305, "=", 10, 1},
        {Search, "WHERE a = 1 b", -303, "B", 12, 1},
        {Search, "WHERE a = 1 AND", -307, "", 15, 0},
        {Search, "WHERE a = 1 )", -306, ")", 12, 1},
        {Search, "WHERE a = 'x' 'y'", -304, "y", 14, 3},
        {Search, "WHERE SELECT", -301, "SELECT", 6, 6},
        {Search, "WHERE", -307, "", 5, 0},
        {Search, "WHERE a = \"q\" \"r\"", -304, "r", 14, 3},
        {Search, "a = 1", -303, "A", 0, 1},
        {Search, "SELECT a FROM t", -301, "SELECT", 0, 6},
        {Search, "WHERE x = 1 COLOR", -302, "COLOR", 12, 5},
        {Search, "WHERE foo(1) = 1", -348, "FOO", 6, 3},
        {Query, "", -307, "", 0, 0},
        {Query, "   ", -307, "", 3, 0},
        {Query, "WHERE a = 1", -301, "WHERE", 0, 5},
        {Query, "SELECT a FROM t WHERE", -307, "", 21, 0},
        {Query, "SELECT FROM t", -301, "FROM", 7, 4},
        {Query, "SELECT a FROM", -307, "", 13, 0},
        {Query, "(SELECT a FROM t)", -306, "(", 0, 1},
    };
    for (const ErrorCase& c : cases) {
        Parse p(c.kind, c.text);
        ASSERT_EQ(0, p.lexResult) << c.text;
        EXPECT_EQ(-1, p.result) << c.text;
        EXPECT_EQ(c.code, p.status.getSQLRC()) << c.text;
        EXPECT_STREQ(c.parm, p.status.getParm1()) << c.text;
        EXPECT_EQ(c.offset, p.status.getOffset()) << c.text;
        EXPECT_EQ(c.length, p.status.getLength()) << c.text;
    }
}

// Only the search kind accepts a text without tokens: it succeeds, leaves the root without a
// function and records no error. The same texts parsed as a query end in -307, so callers of a
// search must expect a null condition.
TEST(SqlParseDriver, EmptySearchTextsHaveNoCondition) {
    for (const char* text : {"", " ", " /* nothing */ \n"}) {
        Parse p(Search, text);
        EXPECT_EQ(0, p.result) << '"' << text << '"';
        EXPECT_EQ(nullptr, p.root.getFunction());
        EXPECT_EQ(0, p.status.getSQLRC());
    }
}

// An error recorded by an action stays when the parse then ends in a
// syntax error or succeeds.
TEST(SqlParseDriver, AnErrorRecordedFirstStays) {
    Parse p(Search, "WHERE a = 1");
    ASSERT_EQ(0, p.result);
    // The error is recorded against token 1, so the first parameter is that token's text, A, and
    // not the X passed along. The recorded code then fails the parse for a parser result of 0 as
    // well as 1, and the -307 or similar code of a syntax error does not replace it.
    p.query.logError(-348, 1, "X");
    EXPECT_EQ(-1, sqlParseDriver::checkParseErrors(&p.query, 0));
    EXPECT_EQ(-1, sqlParseDriver::checkParseErrors(&p.query, 1));
    EXPECT_EQ(-348, p.status.getSQLRC());
    EXPECT_STREQ("A", p.status.getParm1());

    // A warning does not fail an accepted text.
    Parse w(Search, "WHERE a = 1");
    // A positive code counts as a warning, so the parser's result of 0 stands.
    w.query.logRC(1);
    EXPECT_EQ(0, sqlParseDriver::checkParseErrors(&w.query, 0));
}

// The text holds one token of each class in the order of the expected codes: reserved word, plain
// name, enumerated type name, string, operator, punctuation and finally the end of the text. The
// second argument is the parser's outcome: 1 asks for the code of the current token, 0 means no
// error, and -1 gives the general -300 whatever the token is.
TEST(SqlParseDriver, SyntaxCodeByTokenClass) {
    FakeDatabase db;
    sqlLex lex(&db, nullptr);
    const char* text = "SELECT a COLOR 'x' + ,";
    ASSERT_EQ(0, lex.tokenize(text, int(strlen(text))));
    const int expected[] = {-301, -303, -302, -304, -305, -306, -307};
    Int32 index;
    for (int code : expected) {
        // Only next moves the lexer forward, so the three calls below judge the same token.
        lex.next(&index);
        EXPECT_EQ(code, sqlParseDriver::syntaxCode(&lex, 1)) << lex.getCurrent();
        EXPECT_EQ(0, sqlParseDriver::syntaxCode(&lex, 0));
        EXPECT_EQ(-300, sqlParseDriver::syntaxCode(&lex, -1));
    }
}

// Each pair of parentheses costs the parser one stack entry; the stack
// stops at 10,000.
TEST(SqlParseDriver, StackLimit) {
    // The depth is the number of opening parentheses, matched by as many closing ones, around a
    // condition that is valid by itself. Any failure therefore comes from the nesting and not from
    // the text.
    auto nested = [](int depth) {
        return "WHERE " + std::string(size_t(depth), '(') + "a = 1" + std::string(size_t(depth), ')');
    };
    std::string text = nested(5000);
    Parse deep(Search, text.c_str());
    EXPECT_EQ(0, deep.result);
    EXPECT_EQ("(A = 1)", deep.tree());

    // Ten thousand parentheses leave no entry for the word before them or the condition inside, so
    // the stack overflows. This is no syntax error, and it gives -300 without blaming a token.
    text = nested(10000);
    Parse tooDeep(Search, text.c_str());
    EXPECT_EQ(-1, tooDeep.result);
    EXPECT_EQ(-300, tooDeep.status.getSQLRC());

    // The limit is the parser's, not a count of parentheses.
    text = "WHERE " + std::string(9990, '(') + "a = 1" + std::string(9990, ')');
    // With 9,990 parentheses ten entries remain, which is enough for the rest of the condition.
    // Together with the case above this pins the limit closely from both sides.
    Parse nearLimit(Search, text.c_str());
    EXPECT_EQ(0, nearLimit.result);
}

// Unquoted names are found in any case because they are folded to upper case, while a delimited
// "abs" keeps its spelling and is unknown. Too few arguments give -349, too many -350 and an
// unknown name -348. The last row also ends in a syntax error, but the unknown function was
// recorded first and wins. TIMESTAMP builds a cast with one argument and its own node with two.
TEST(SqlTree, FunctionNamesAndArgumentCounts) {
    std::string many = "WHERE COALESCE(";
    for (int i = 0; i < 50; i++) many += i ? ",a" : "a";
    // The long texts are kept in named strings because the table below stores only their character
    // pointers, which must stay valid until checkCases has run. Fifty arguments is the highest
    // count accepted, so fiftyOne goes one beyond it.
    std::string fifty = many + ") = 1";
    std::string fiftyOne = many + ",a) = 1";
    std::string xfun51 = "WHERE XFUN('f'";
    // The name literal counts as an argument too, so 'f' and fifty columns make 51, one too many.
    for (int i = 0; i < 50; i++) xfun51 += ",a";
    xfun51 += ") = 1";
    const Case cases[] = {
        {Search, "WHERE abs(x) = 1", 0, "(abs#1 = 1)"},
        {Search, "WHERE Abs(x) = 1", 0, "(abs#1 = 1)"},
        {Search, "WHERE \"ABS\"(x) = 1", 0, "(abs#1 = 1)"},
        {Search, "WHERE \"abs\"(x) = 1", -348, "abs"},
        {Search, "WHERE absval(x) = mod(a, 2)", 0, "(abs#1 = math#6)"},
        {Search, "WHERE \"+\"(a, b) = 1", 0, "(math#1 = 1)"},
        {Search, "WHERE \"SUBSTRING\"(a, 1) = 'x'", 0, "(substr#1 = 'x')"},
        {Search, "WHERE \"\"(a) = 1", -348, ""},
        {Search, "WHERE SUBSTR('abc', 2) = 'x'", 0, "(substr#1 = 'x')"},
        {Search, "WHERE SUBSTR('abc') = 'x'", -349, "SUBSTR"},
        {Search, "WHERE SUBSTR('a', 1, 2, 3) = 'x'", -350, "SUBSTR"},
        {Search, "WHERE RAND() = 1", 0, "(mathutil1#1 = 1)"},
        {Search, "WHERE TIMESTAMP(d) = x", 0, "(cast#1 = X)"},
        {Search, "WHERE TIMESTAMP(d, t) = x", 0, "(timestamp#1 = X)"},
        {Search, "WHERE TIMESTAMP(d, t, u) = x", -350, "TIMESTAMP"},
        {Search, "WHERE CHARACTER(x) = 1", -348, "CHARACTER"},
        {Search, "WHERE HOURS(x) = 1", -348, "HOURS"},
        {Search, "WHERE YEARS(x) = 1", -348, "YEARS"},
        {Search, "WHERE INTERVAL(x) = 1", -348, "INTERVAL"},
        {Search, "WHERE DAY(x) = DAYS(x)", 0, "(extract#1 = dateutil#6)"},
        {Search, "WHERE SNAP_ID('s') = 1 AND SNAP_ID('f', 's') = 1", 0,
         "AND((snap_id#1 = 1),(snap_id#8 = 1))"},
        {Search, "WHERE XATTR('a') = XATTR_INTEGER('b', 1, 2, 'B')", 0, "(xattr#1 = xattrint#6)"},
        {Search, "WHERE XATTR_FLOAT('a') = 1", 0, "(xattrdbl#1 = 1)"},
        {Search, "WHERE XFUN('nosuch') = 1", 0, "(xfun#1 = 1)"},
        {Search, "WHERE XFUN() = 1", -349, "XFUN"},
        {Search, fifty.c_str(), 0, "(coalesce#1 = 1)"},
        {Search, fiftyOne.c_str(), -350, "COALESCE"},
        {Search, xfun51.c_str(), -350, "XFUN"},
        {Search, "WHERE nosuch(1) = 1", -348, "NOSUCH"},
        {Search, "WHERE foo(1, 2, 3) = 1 AND )", -348, "FOO"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// Every name of the table, with its node kind; the table's rows by name
// length, and the casts' target types.
TEST(SqlTree, TheBuiltinTable) {
    struct Row {
        const char* call;
        const char* node;
    };
    const Row rows[] = {
        {"\"-\"(a, b)", "math"},   {"\"*\"(a, b)", "math"},     {"\"/\"(a, b)", "math"},
        {"\"%\"(a, b)", "math"},   {"DEC(a)", "decimal"},       {"EXP(a)", "mathutil1"},
        {"HEX(a)", "hex"},         {"INT(a)", "cast"},          {"LOG(a)", "mathutil1"},
        {"CHAR(a, 2)", "char"},    {"DATE(a)", "cast"},         {"HOUR(a)", "extract"},
        {"LEFT(a, 2)", "justify"}, {"REAL(a)", "cast"},         {"SIGN(a)", "sign"},
        {"SQRT(a)", "mathutil1"},  {"TIME(a)", "cast"},         {"WEEK(a)", "dateutil"},
        {"YEAR(a)", "extract"},    {"FLOAT(a)", "cast"},        {"LCASE(a)", "fold"},
        {"LOG10(a)", "mathutil1"}, {"LOWER(a)", "fold"},        {"LTRIM(a)", "trim"},
        {"MONTH(a)", "extract"},   {"POWER(a, 2)", "power"},    {"RIGHT(a, 2, 'x')", "justify"},
        {"RTRIM(a)", "trim"},      {"UCASE(a)", "fold"},        {"UPPER(a)", "fold"},
        {"CONCAT(a, b)", "concat"}, {"DOUBLE(a)", "cast"},      {"LENGTH(a)", "length"},
        {"MINUTE(a)", "extract"},  {"NULLIF(a, b)", "nullif"},  {"SECOND(a)", "extract"},
        {"BOOLEAN(a)", "cast"},    {"DAYNAME(a)", "dateutil"},  {"DECIMAL(a, 5, 2)", "decimal"},
        {"INTEGER(a)", "cast"},    {"NUMERIC(a)", "decimal"},   {"QUARTER(a)", "dateutil"},
        {"VARCHAR(a, 3)", "char"}, {"SMALLINT(a)", "cast"},     {"DAYOFWEEK(a)", "dateutil"},
        {"DAYOFYEAR(a)", "dateutil"}, {"MONTHNAME(a)", "dateutil"},
        {"BIT_LENGTH(a)", "length"}, {"CHAR_LENGTH(a)", "length"},
        {"CHARACTER_LENGTH(a)", "length"}, {"DAYSINMONTH(a)", "dateutil"},
        {"DAYSINYEAR(a)", "dateutil"}, {"DOUBLE_PRECISION(a)", "cast"},
        {"FORMATDATETIME(a, 'x')", "formatdatetime"}, {"OCTET_LENGTH(a)", "length"},
    };
    for (const Row& r : rows) {
        const std::string text = std::string("WHERE ") + r.call + " = 1";
        Parse p(Search, text.c_str());
        const sqlFunction* left = p.leftOperand();
        // A null left side means that the text was refused or has another shape. The test must
        // stop here, since the next check reads the node's type.
        ASSERT_NE(nullptr, left) << text << " " << p.status.getSQLRC();
        EXPECT_STREQ(r.node, typeNames[left->getType()]) << text;
    }

    int total = 0;
    for (int length = 0; length < 10; length++) {
        // Rows are grouped by the length of the name, which is the index into the table. Only
        // length 0 has no group at all, and each group ends with a row whose name is null.
        const sqlTree::FunctionRow* table = sqlTree::FunctionTable[length];
        if (!table) {
            EXPECT_EQ(0, length);
            continue;
        }
        for (const sqlTree::FunctionRow* row = table; row->name; row++, total++) {
            EXPECT_EQ(size_t(length), strlen(row->name)) << row->name;
            // The lookup must return this very row, not just one of equal name, so a second row
            // with the same name could not go unnoticed.
            EXPECT_EQ(row, sqlTree::findBuiltin(row->name));
            EXPECT_LE(row->minArgs, row->maxArgs) << row->name;
            EXPECT_LE(row->maxArgs, sqlTree::MaxArguments) << row->name;
        }
    }
    // Names of ten or more characters share one list, whatever their length, so only the lower
    // bound is checked here.
    for (const sqlTree::FunctionRow* row = sqlTree::FunctionLong; row->name; row++, total++) {
        EXPECT_LE(10u, strlen(row->name)) << row->name;
        EXPECT_EQ(row, sqlTree::findBuiltin(row->name));
    }
    // The total covers both loops and has to be changed whenever a function is added or removed,
    // which is a reminder to extend the rows above too.
    EXPECT_EQ(72, total);
    // There is no two-letter function name, so that group starts directly with its end marker. It
    // still needs an entry, as the loop above accepts a missing group only for length 0.
    EXPECT_EQ(nullptr, sqlTree::Function2[0].name);
    // The lookup compares exactly and expects upper case, so folding has to happen before it is
    // called. An empty name finds nothing and does not fail on the missing group.
    EXPECT_EQ(nullptr, sqlTree::findBuiltin("abs"));
    EXPECT_EQ(nullptr, sqlTree::findBuiltin(""));

    // The casts' targets: REAL, FLOAT and DOUBLE_PRECISION are DOUBLE as
    // functions; CAST keeps REAL and FLOAT apart.
    struct Target {
        const char* expr;
        SQL::DataType type;
    };
    const Target targets[] = {
        {"REAL(a)", SQL::DT_DOUBLE},           {"FLOAT(a)", SQL::DT_DOUBLE},
        {"DOUBLE(a)", SQL::DT_DOUBLE},         {"DOUBLE_PRECISION(a)", SQL::DT_DOUBLE},
        {"CAST(a AS REAL)", SQL::DT_REAL},     {"CAST(a AS FLOAT)", SQL::DT_FLOAT},
        {"CAST(a AS FLOAT(20))", SQL::DT_FLOAT}, {"CAST(a AS DOUBLE)", SQL::DT_DOUBLE},
        {"INT(a)", SQL::DT_INTEGER},           {"SMALLINT(a)", SQL::DT_SMALLINT},
        {"CAST(a AS LARGEINT)", SQL::DT_LARGEINT}, {"BOOLEAN(a)", SQL::DT_BOOLEAN},
        {"DATE(a)", SQL::DT_DATE},             {"TIMESTAMP(a)", SQL::DT_TIMESTAMP},
        {"CAST(a AS CHAR)", SQL::DT_CHAR},     {"CAST(a AS CHARACTER(4))", SQL::DT_CHAR},
        {"CAST(a AS VARCHAR(9))", SQL::DT_VARCHAR}, {"CAST(a AS NUMERIC(5, 2))", SQL::DT_NUMERIC},
        {"CAST(a AS DEC)", SQL::DT_DECIMAL},   {"CAST(a AS INTERVAL MONTH)", SQL::DT_INTERVAL_MONTH},
        {"CAST(a AS INTERVAL DAY TO MINUTE)", SQL::DT_INTERVAL_DAY_TO_MINUTE},
        {"a YEARS", SQL::DT_INTERVAL_YEAR},    {"a MINUTES", SQL::DT_INTERVAL_MINUTE},
    };
    for (const Target& t : targets) {
        const std::string text = std::string("WHERE ") + t.expr + " = 1";
        Parse p(Search, text.c_str());
        const sqlFunction* left = p.leftOperand();
        ASSERT_NE(nullptr, left) << text;
        // The kind is checked before the type because the result stands for the cast's target only
        // on a cast node. That result already exists after parsing, without any preparation, so
        // the target type can be read directly.
        ASSERT_EQ(sqlFunction::Cast, left->getType()) << text;
        ASSERT_NE(nullptr, left->getResult()) << text;
        EXPECT_EQ(t.type, left->getResult()->getDataType()) << text;
    }
}

// A group iterator appears for GROUP BY, for HAVING alone and for an aggregate anywhere in the
// select list, even inside a + SUM(b). DISTINCT adds a unique step around it, except that SELECT
// DISTINCT COUNT(*) has none: a single group yields one row, which cannot repeat. Tables separated
// by commas join from the left, so t, u, v becomes join(join(T,U),V).
TEST(SqlTree, IteratorsOfAQueryBlock) {
    const Case cases[] = {
        {Query, "SELECT a FROM t", 0, "select(base:T) [A] opt 2"},
        {Query, "SELECT DISTINCT a FROM t", 0, "unique(select(base:T)) [A] opt 2"},
        {Query, "SELECT ALL a FROM t", 0, "select(base:T) [A] opt 2"},
        {Query, "SELECT COUNT(*) FROM t", 0, "group(base:T) [count#1] opt 2"},
        {Query, "SELECT DISTINCT COUNT(*) FROM t", 0, "group(base:T) [count#2] opt 2"},
        {Query, "SELECT DISTINCT a FROM t GROUP BY a", 0, "unique(group(base:T)) [A] opt 2"},
        {Query, "SELECT a FROM t GROUP BY a, t.b", 0, "group(base:T) [A] opt 2"},
        {Query, "SELECT a FROM t HAVING a = 1", 0, "group(base:T) [A] opt 2"},
        {Query, "SELECT a + SUM(b) FROM t", 0, "group(base:T) [math#2] opt 2"},
        {Query, "SELECT a, b FROM t WHERE a = 1", 0, "select(base:T where (A = 1)) [A,B] opt 2"},
        {Query, "SELECT * FROM t, u, v", 0, "select(join(join(base:T,base:U),base:V)) [*] opt 2"},
        {Query, "SELECT AVG(ALL a), MEAN(DISTINCT a), MAX(a), MIN(a), STDDEV(a), VAR(a), "
                "VARIANCE(a), SUM(a), COUNT(DISTINCT a) FROM t",
         0,
         "group(base:T) [avg#1,avg#7,minmax#13,minmax#18,variance#23,variance#28,variance#33,"
         "sum#38,count#43] opt 2"},
        {Query, "SELECT COUNT(DISTINCT *) FROM t", -305, "*"},
        {Query, "SELECT COUNT(a, b) FROM t", -306, ","},
        {Query, "SELECT a FROM t GROUP BY a + 1", -305, "+"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// Enumerated names over a host that has them: literals, casts and types.
TEST(SqlGrammar, EnumeratedTypesOfTheHost) {
    const Case cases[] = {
        {Search, "WHERE x = COLOR::RED", 0, "(X = ENUMERATED)"},
        {Search, "WHERE x = RED", 0, "(X = ENUMERATED)"},
        {Search, "WHERE COLOR(x) = RED", 0, "(cast#1 = ENUMERATED)"},
        {Search, "WHERE CAST(x AS COLOR) = BLUE", 0, "(cast#1 = ENUMERATED)"},
        {Search, "WHERE x = FOO::BAR", -312, "FOO"},
        {Search, "WHERE x = COLOR::PINK", -401, "PINK"},
    };
    checkCases(cases, sizeof cases / sizeof cases[0]);
}

// Without enumerated types every TYPE::VALUE literal is refused.
TEST(SqlGrammar, EnumeratedLiteralOverAHostWithoutTypes) {
    // Both lookups are replaced, one returning -1 for no such type and the other 0 for no such
    // value name. The object is declared before the Parse that points to it, so it also outlives
    // it.
    class NoEnums : public FakeDatabase {
    public:
        int getEnumTypeCode(const char*, int, int*) override { return -1; }
        int resolveEnumValueName(const char*, int, int*, int*) override { return 0; }
    } db;
    Parse p(Search, "WHERE x = A::B", &db);
    EXPECT_EQ(-1, p.result);
    EXPECT_EQ(-312, p.status.getSQLRC());
    EXPECT_STREQ("A", p.status.getParm1());
    // The position covers the whole literal: A::B starts at offset 10 and is four characters long,
    // although the parameter names only its type part, A.
    EXPECT_EQ(10, p.status.getOffset());
    EXPECT_EQ(4, p.status.getLength());
}

// Everything a parse built belongs to the query: a refused text leaves its
// partial tree to the query, which frees it (checked by the ASan build).
TEST(SqlGrammar, RefusedTextsLeaveTheirPiecesToTheQuery) {
    // The three texts fail at different points: on a bad literal value, on an unknown function
    // deep in a list, and on a stray parenthesis after a complete condition.
    for (const char* text : {"WHERE a = 1 AND b = DATE 'x'", "WHERE a IN (1, 2, foo(3))",
                             "WHERE CASE WHEN a = 1 THEN 2 ELSE 3 END = 4 )"}) {
        Parse p(Search, text);
        EXPECT_EQ(-1, p.result) << text;
        // The count shows that nodes built before the failure are still registered with the query.
        // Without this check the loop could pass on texts that fail before building anything, and
        // the cleanup would not be exercised.
        EXPECT_GT(p.query.functions.countNZ(), 0) << text;
    }
}

}  // namespace
