// ctest-label: sql
// The extended-function registry with prototypes registered by the test:
// lookup ignoring case with the newest registration first, the XFUN node
// (name checks, fabricate's argument counts, hand-over to the bound node,
// folding, ownership of the bound node in either release order) and the
// start-up call.
#include "pc/sql/sqlxfun.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pc/sql/sqllex.h"
#include "pc/sql/sqlparse.h"
#include "pc/sql/sqlpredicate.h"
#include "pc/sql/sqlqueryrep.h"
#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlrows.h"

namespace {

// A function of minArgs to maxArgs arguments yielding INTEGER: 100 times
// its id plus its argument count; constant when every argument is.
class ProbeFunction : public sqlFunction {
public:
    ProbeFunction(const char* name, int id, int minArgs, int maxArgs)
        : fnName(name), id(id), minArgs(minArgs), maxArgs(maxArgs) {}

    sqlFunction* fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) override {
        fabricateCalls++;
        if (sqlxfCheckArgCount(q, token, name(), count, minArgs, maxArgs) != 0) return nullptr;
        fabricated++;
        return new ProbeFunction(q, token, *this, args, count);
    }
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override {
        if (prepareArgs(args, count, scope, inAggregate, groupCheck) != 0) return -1;
        resultValue = new sqlIntegerValue(query);
        complexity = complexityOf(args, count) + 2;
        if (constant && evaluate() != 0) return -1;
        return 0;
    }
    int subEval(int) override {
        subEvals++;
        return 0;
    }
    int evaluate() override {
        evaluations++;
        for (int i = 0; i < count; i++)
            if (evaluateArg(args[i]) != 0) return -1;
        resultValue->setInteger(100 * id + count);
        return 0;
    }
    void cleanup() override { cleanups++; }
    const char* name() const override { return fnName; }

    const char* fnName;
    int id;
    int minArgs, maxArgs;
    int fabricateCalls = 0;
    int fabricated = 0;
    sqlFunction* args[4] = {};
    int count = 0;
    int evaluations = 0, subEvals = 0, cleanups = 0;

private:
    ProbeFunction(sqlQueryRep* q, int token, const ProbeFunction& proto, sqlFunction** given,
                  int n)
        : sqlFunction(q, Xfun, token),
          fnName(proto.fnName),
          id(proto.id),
          minArgs(proto.minArgs),
          maxArgs(proto.maxArgs),
          count(n) {
        for (int i = 0; i < n; i++) args[i] = given[i];
        flagsFrom(args, count);
        raiseFeatureLevel(412);
    }
};

// Prototypes live as long as the program, as the real ones do.
ProbeFunction probeOne("probeOne", 1, 1, 2);
ProbeFunction oldTwice("twice", 2, 0, 1);
ProbeFunction newTwice("TWICE", 3, 0, 1);
ProbeFunction releaseProbe("releaseProbe", 9, 0, 1);
ProbeFunction ownedProbe("ownedProbe", 8, 0, 0);
// Shares its name with a built-in function, in lower case.
ProbeFunction lowerAbs("abs", 4, 1, 1);

void registerProbes() {
    static bool done = false;
    if (done) return;
    done = true;
    for (ProbeFunction* p :
         {&probeOne, &oldTwice, &newTwice, &releaseProbe, &ownedProbe, &lowerAbs})
        sqlXfunFunction::registr(p);
}

class XfunTest : public NodeTest {
protected:
    XfunTest() {
        registerProbes();
        x = intColumn("X");
    }

    sqlXfunFunction* xfun(std::initializer_list<sqlFunction*> args) {
        std::vector<sqlFunction*> v(args);
        return new sqlXfunFunction(&q, 7, v.data(), int(v.size()));
    }

    sqlIntegerValue* x;
    ProbeFunction* one = &probeOne;
    ProbeFunction* twice = &newTwice;  // registered after "twice": it wins
};

TEST_F(XfunTest, FindIgnoresCaseAndTakesTheNewest) {
    EXPECT_EQ(sqlXfunFunction::find("probeOne"), one);
    EXPECT_EQ(sqlXfunFunction::find("PROBEONE"), one);
    EXPECT_EQ(sqlXfunFunction::find("probeone"), one);
    EXPECT_EQ(sqlXfunFunction::find("twice"), twice);
    EXPECT_EQ(sqlXfunFunction::find("probeOn"), nullptr);
    EXPECT_EQ(sqlXfunFunction::find("probeOneX"), nullptr);
    EXPECT_EQ(sqlXfunFunction::find(""), nullptr);
    EXPECT_EQ(sqlXfunFunction::find(nullptr), nullptr);
}

TEST_F(XfunTest, StartUpCallRegistersOnceAndReturnsZero) {
    const int before = sqlXfunFunction::f_funtab.count();
    EXPECT_EQ(sqlxfuns_use(nullptr), 0);
    const int after = sqlXfunFunction::f_funtab.count();
    EXPECT_EQ(sqlxfuns_use(nullptr), 0);
    EXPECT_EQ(sqlXfunFunction::f_funtab.count(), after);
    EXPECT_GE(after, before);
}

TEST_F(XfunTest, ConstructionAsksForEveryFeature) {
    EXPECT_EQ(q.langFeatureLevel, 0);
    sqlXfunFunction* node = xfun({lit("probeOne"), lit(1)});
    EXPECT_EQ(q.langFeatureLevel, sqlXfunFunction::FeatureLevel);
    EXPECT_FALSE(node->isConstant());
    EXPECT_EQ(node->getType(), sqlFunction::Xfun);
    EXPECT_STREQ(node->name(), "XFUN");
    // Unbound, it has nothing to pass calls to.
    EXPECT_EQ(node->evaluate(), -1);
    EXPECT_EQ(node->subEval(1), -1);
    node->cleanup();
}

TEST_F(XfunTest, PrepareBindsTheNamedFunction) {
    sqlCharValue* name = new sqlCharValue(&q, 8, SQL::FormChar);
    name->setChar("PROBEone", 8);
    sqlFunction* nameArg = new sqlLitValFunction(&q, 5, name);
    sqlXfunFunction* node = xfun({nameArg, col("X")});
    const int made = one->fabricated;
    ASSERT_EQ(prepare(node), 0) << status.getSQLRC();
    EXPECT_EQ(one->fabricated, made + 1);
    ProbeFunction* bound = static_cast<ProbeFunction*>(node->getBoundFunction());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->getToken(), 5);  // messages point at the name
    EXPECT_EQ(node->getResult(), bound->getResult());
    EXPECT_STREQ(node->name(), "probeOne");
    EXPECT_FALSE(node->isConstant());
    EXPECT_EQ(q.langFeatureLevel, sqlXfunFunction::FeatureLevel);

    EXPECT_EQ(sqlFunction::evaluateArg(node), 0);
    EXPECT_EQ(node->getResult()->getInteger(), 101);
    EXPECT_EQ(node->subEval(1), 0);
    EXPECT_EQ(bound->subEvals, 1);
    node->cleanup();
    EXPECT_EQ(bound->cleanups, 1);
}

TEST_F(XfunTest, ConstantCallFoldsAtPrepare) {
    sqlXfunFunction* node = xfun({lit("twice"), lit(5)});
    ASSERT_EQ(prepare(node), 0);
    EXPECT_TRUE(node->isConstant());
    EXPECT_FALSE(node->getResult()->isNullValue());
    EXPECT_EQ(node->getResult()->getInteger(), 301);
    EXPECT_EQ(node->getComplexity(), 0);  // the XFUN node's own stays 0
}

TEST_F(XfunTest, NameErrors) {
    column("T", "N", new sqlCharValue(&q, 8, SQL::FormVarChar));
    struct Case {
        const char* what;
        sqlXfunFunction* node;
        int code;
        const char* parm1;
    } cases[] = {
        {"a column as name", xfun({col("N")}), -353, "N"},
        {"a number as name", xfun({lit(5)}), -353, nullptr},
        // A NULL character constant has the right type; its text names nothing.
        {"a NULL name", xfun({nullLit(new sqlCharValue(&q, 3, SQL::FormChar))}), -348, nullptr},
        {"an unknown name", xfun({lit("nosuch")}), -348, "nosuch"},
        // fabricate's count errors stay over XFUN's own -348.
        {"too few", xfun({lit("probeOne")}), -349, "probeOne"},
        {"too many", xfun({lit("probeone"), lit(1), lit(2), lit(3)}), -350, "probeOne"},
    };
    for (const Case& k : cases) {
        status.clear();
        EXPECT_EQ(prepare(k.node), -1) << k.what;
        EXPECT_EQ(status.getSQLRC(), k.code) << k.what;
        if (k.parm1) {
            EXPECT_STREQ(status.getParm1(), k.parm1) << k.what;
        }
    }
    // -348 names XFUN as its operator.
    status.clear();
    ASSERT_EQ(prepare(xfun({lit("nosuch")})), -1);
    EXPECT_STREQ(status.getParm3(), "XFUN");
}

TEST_F(XfunTest, ArgumentCountCheck) {
    struct Case {
        int count, minimum, maximum, code;
    } cases[] = {
        {0, 0, 2, 0}, {2, 0, 2, 0}, {3, 0, 2, -350}, {0, 1, 1, -349},
        {1, 1, 1, 0}, {2, 1, 1, -350}, {1, 2, 3, -349}, {51, 0, 50, -350},
    };
    for (const Case& k : cases) {
        status.clear();
        const int rc = sqlxfCheckArgCount(&q, 4, "IntToBase", k.count, k.minimum, k.maximum);
        EXPECT_EQ(rc, k.code ? -1 : 0) << k.count;
        EXPECT_EQ(status.getSQLRC(), k.code) << k.count;
        if (k.code) {
            EXPECT_STREQ(status.getParm1(), "IntToBase");
        }
    }
}

// The bound node is registered like any node, in the first free slot; the
// query may release it before or after the XFUN node that owns it. Both
// orders must free it exactly once (the sanitizer build checks).
TEST(XfunRelease, BoundNodeFreedOnceInEitherOrder) {
    registerProbes();
    for (bool boundFirst : {false, true}) {
        FakeDatabase db;
        sqlStatusArea status;
        sqlScope scope;
        sqlQueryRep* q = new sqlQueryRep(&db, &status);
        sqlIntegerValue* placeholderValue = new sqlIntegerValue(q);
        sqlFunction* placeholder = new sqlLitValFunction(q, -1, placeholderValue);
        sqlCharValue* name = new sqlCharValue(q, 12, SQL::FormChar);
        name->setChar("releaseProbe", 12);
        sqlFunction* args[1] = {new sqlLitValFunction(q, -1, name)};
        sqlXfunFunction* node = new sqlXfunFunction(q, -1, args, 1);
        // Freeing the first slot makes the bound node land below XFUN.
        if (boundFirst) delete placeholder;
        ASSERT_EQ(node->prepare(&scope, 0, 0), 0);
        sqlFunction* bound = node->getBoundFunction();
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(bound->bindIndex < node->bindIndex, boundFirst);
        delete q;
    }
}

TEST(XfunRelease, DeletingTheXfunNodeDeletesTheBoundNode) {
    registerProbes();
    FakeDatabase db;
    sqlStatusArea status;
    sqlScope scope;
    sqlQueryRep q(&db, &status);
    sqlCharValue* name = new sqlCharValue(&q, 10, SQL::FormChar);
    name->setChar("ownedProbe", 10);
    sqlFunction* args[1] = {new sqlLitValFunction(&q, -1, name)};
    sqlXfunFunction* node = new sqlXfunFunction(&q, -1, args, 1);
    ASSERT_EQ(node->prepare(&scope, 0, 0), 0);
    const int live = q.functions.countNZ();
    delete node;
    EXPECT_EQ(q.functions.countNZ(), live - 2);
}

// A search text tokenized and parsed (not prepared) as the query does it.
struct ParsedSearch {
    explicit ParsedSearch(const std::string& text)
        : query(&db, &status), root(sqlParseRoot::SearchCondition) {
        query.lexer = new sqlLex(query.database, nullptr);
        lexResult = query.lexer->tokenize(text.data(), int(text.size()));
        if (lexResult == 0) result = sqlParseDriver::parse(&query, &root);
    }
    FakeDatabase db;
    sqlStatusArea status;
    sqlQueryRep query;
    sqlParseRoot root;
    int lexResult = -1;
    int result = -1;
};

// Calls by name as the grammar resolves them: the built-in table first,
// by the upper-cased name, then the registry ignoring case.
TEST(XfunByName, BuiltinRowsWinOverTheRegistry) {
    registerProbes();
    struct Case {
        const char* text;
        sqlFunction::Type type;
        const char* name;
    } cases[] = {
        {"WHERE abs(1) = 1", sqlFunction::Abs, "ABS"},
        {"WHERE Abs(1) = 1", sqlFunction::Abs, "ABS"},
        {"WHERE \"ABS\"(1) = 1", sqlFunction::Abs, "ABS"},
        {"WHERE \"abs\"(1) = 1", sqlFunction::Xfun, "abs"},  // not a built-in spelling
        {"WHERE probeone(1) = 1", sqlFunction::Xfun, "probeOne"},
        {"WHERE \"PROBEONE\"(1, 2) = 1", sqlFunction::Xfun, "probeOne"},
    };
    for (const Case& c : cases) {
        ParsedSearch p(c.text);
        ASSERT_EQ(p.result, 0) << c.text << " " << p.status.getSQLRC();
        const sqlCompareFunction* cmp =
            static_cast<const sqlCompareFunction*>(p.root.getFunction());
        ASSERT_NE(cmp, nullptr);
        EXPECT_EQ(cmp->getLeft()->getType(), c.type) << c.text;
        EXPECT_STREQ(cmp->getLeft()->name(), c.name) << c.text;
    }
}

TEST(XfunByName, CountsAreCheckedByTheFunction) {
    registerProbes();
    std::string fiftyOne = "WHERE probeOne(1";
    for (int i = 1; i < 51; i++) fiftyOne += ",1";
    fiftyOne += ") = 1";
    struct Case {
        std::string text;
        int code;
        const char* name;  // the function's own name, or the call's as written
        bool fabricateCalled;
    } cases[] = {
        {"WHERE probeOne() = 1", -349, "probeOne", true},
        {"WHERE probeOne(1, 2, 3) = 1", -350, "probeOne", true},
        {fiftyOne, -350, "PROBEONE", false},  // refused before the prototype sees it
    };
    for (const Case& c : cases) {
        const int before = probeOne.fabricateCalls;
        ParsedSearch p(c.text);
        ASSERT_EQ(p.lexResult, 0);
        EXPECT_EQ(p.result, -1) << c.text;
        EXPECT_EQ(p.status.getSQLRC(), c.code) << c.text;
        EXPECT_STREQ(p.status.getParm1(), c.name) << c.text;
        EXPECT_EQ(probeOne.fabricateCalls != before, c.fabricateCalled) << c.text;
    }
}

// Through the query interface: prepared, then evaluated per row.
TEST(XfunByName, RegisteredFunctionsRunInQueries) {
    registerProbes();
    MemDatabase db;
    ASSERT_NE(sqltest::addTable(db, "T", "X:INTEGER", {{"1"}, {"2"}}), nullptr);
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&db, &status);
    for (const char* text : {"SELECT (PROBEONE(X)) FROM T", "SELECT (XFUN('probeone', X, X)) FROM T"}) {
        ASSERT_EQ(q->prepare("VASK", text, int(strlen(text)), 1), 0) << text << status.getSQLRC();
        int code = 0;
        const int expected = strstr(text, "XFUN") ? 102 : 101;
        EXPECT_EQ(sqltest::fetchAll(q, status, &code),
                  sqltest::list({std::to_string(expected).c_str(), std::to_string(expected).c_str()}));
        EXPECT_EQ(code, 100);
    }
    const char* search = "WHERE probeOne(X) = 101 AND X = 2";
    ASSERT_EQ(q->prepareSearch("VASK", "T", search, int(strlen(search)), 1), 0);
    int code = 0;
    EXPECT_EQ(sqltest::fetchAll(q, status, &code).size(), 1u);
    sqlQuery::destroy(q);
}

}  // namespace
