// ctest-label: sql
// The query object's registries (first free slot, unbinding, release order
// and capacities), its parse-list chains, and token access before any text
// was tokenized. The sanitizer build checks that releasing frees everything.
#include "pc/sql/sqlqueryrep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlvalue.h"
#include "tests/pc/sql/fakedb.h"

namespace {

// Shared by all tests and filled by the probe destructors. A fixture's query is destroyed after
// its test body and may add entries then, so SetUp empties the list before each test.
std::vector<std::string> deleted;  // kinds in deletion order

// The base class binds the value to the query on construction and unbinds it on destruction; this
// class only adds the record of its deletion.
class ProbeValue : public StandInValue {
public:
    explicit ProbeValue(sqlQueryRep* q) : StandInValue(q) {}
    ~ProbeValue() override { deleted.push_back("value"); }
};

// Nodes and iterators bind themselves the way the engine's classes do.
class ProbeFunction : public sqlFunction {
public:
    // Binding returns the slot number, which has to be kept because unbinding goes by slot and not
    // by pointer.
    explicit ProbeFunction(sqlQueryRep* q) : query(q), index(q->bindFunction(this)) {}
    ~ProbeFunction() override {
        deleted.push_back("function");
        // This also runs while the query is releasing its registries, so a release has to cope
        // with slots being unbound from inside the delete.
        query->unbindFunction(index);
    }
    // Not owned. The destructor calls through this pointer, so the query must still exist when the
    // node is deleted.
    sqlQueryRep* query;
    int index;
};

// An iterator binds through its base class.
class ProbeIterator : public sqlIterator {
public:
    explicit ProbeIterator(sqlQueryRep* q) : sqlIterator(q, sqlIterator::SelectType, -1) {}
    ~ProbeIterator() override { deleted.push_back("iterator"); }
    // These four overrides only make the class concrete; no test in this file calls them.
    int prepare(sqlScope*) override { return 0; }
    int reset() override { return 0; }
    int fetch() override { return 1; }
    void cleanup() override {}
};

class QueryRepTest : public ::testing::Test {
protected:
    void SetUp() override { deleted.clear(); }
    // Declared before q, which holds its address, so the database is destroyed after the query.
    FakeDatabase db;
    sqlQueryRep q{&db, nullptr};
};

TEST_F(QueryRepTest, StartsWithTheDocumentedState) {
    EXPECT_EQ(q.database, &db);
    EXPECT_EQ(q.rounding, 0);
    EXPECT_EQ(q.dateTimeFormat, SQL::IsoFormat);
    EXPECT_EQ(q.optimisationLevel, 2);
    EXPECT_EQ(q.lexer, nullptr);
    EXPECT_EQ(q.iteratorRoot, nullptr);
    EXPECT_EQ(q.rootFunction, nullptr);
    EXPECT_EQ(q.isOpen, 0);
    EXPECT_EQ(q.cancelled, 0);
    EXPECT_EQ(q.langFeatureLevel, 0);
    EXPECT_STREQ(q.defaultSchema.c_str(), "");
    // size() is the number of slots, used or not, so a query with nothing bound already reports
    // its initial capacities. countNZ() gives the number of slots in use.
    EXPECT_EQ(q.values.size(), 32);
    EXPECT_EQ(q.functions.size(), 16);
    EXPECT_EQ(q.iterators.size(), 8);
}

TEST_F(QueryRepTest, ValuesBindIntoTheFirstFreeSlotAndUnbindWhenDestroyed) {
    ProbeValue* a = new ProbeValue(&q);
    ProbeValue* b = new ProbeValue(&q);
    ProbeValue* c = new ProbeValue(&q);
    EXPECT_EQ(a->getBindIndex(), 0);
    EXPECT_EQ(b->getBindIndex(), 1);
    EXPECT_EQ(c->getBindIndex(), 2);
    EXPECT_EQ(q.values[1], static_cast<void*>(b));

    // Deleting the object is enough to free its slot. The others do not move: c stays in slot 2,
    // so indexes already handed out remain valid.
    delete b;
    EXPECT_EQ(q.values[1], nullptr);
    EXPECT_EQ(q.values.countNZ(), 2);

    ProbeValue* d = new ProbeValue(&q);
    EXPECT_EQ(d->getBindIndex(), 1) << "a freed slot is reused before later ones";
    // Freed out of order: always the lowest free slot first, then the end.
    delete c;
    // Slots 2 and 0 are now free while d holds 1. The next three values therefore get 0, 2 and
    // then 3, whatever the order of the deletes.
    delete a;
    ProbeValue* e = new ProbeValue(&q);
    ProbeValue* f = new ProbeValue(&q);
    ProbeValue* g = new ProbeValue(&q);
    EXPECT_EQ(e->getBindIndex(), 0);
    EXPECT_EQ(f->getBindIndex(), 2);
    EXPECT_EQ(g->getBindIndex(), 3);
    delete d;
    delete e;
    delete f;
    delete g;
    EXPECT_EQ(q.values.countNZ(), 0);
    ProbeValue* h = new ProbeValue(&q);
    EXPECT_EQ(h->getBindIndex(), 0) << "an emptied registry starts again at slot 0";
    delete h;
}

TEST_F(QueryRepTest, RegistriesGrowByTheirStepWhenFull) {
    struct Case {
        const char* why;
        // The 33rd value finds all 32 slots taken and adds one step, 32 + 16 = 48. With 32 values
        // the last slot is filled and no step is added.
        int count, sizeAfter;
    } cases[] = {
        {"values fill 32 slots, then grow by 16", 33, 48},
        {"exactly full does not grow", 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        sqlQueryRep r(&db, nullptr);
        // The pointers are not kept: binding hands the values to the registry, and
        // releaseRegistries deletes them.
        for (int i = 0; i < c.count; i++) new ProbeValue(&r);
        EXPECT_EQ(r.values.size(), c.sizeAfter);
        EXPECT_EQ(r.values.countNZ(), c.count);
        r.releaseRegistries();
        EXPECT_EQ(r.values.countNZ(), 0);
    }
    sqlQueryRep r(&db, nullptr);
    // One more than the initial 16 nodes and 8 iterators, so each registry grows once: 16 + 16 =
    // 32 and 8 + 8 = 16.
    for (int i = 0; i < 17; i++) new ProbeFunction(&r);
    for (int i = 0; i < 9; i++) new ProbeIterator(&r);
    EXPECT_EQ(r.functions.size(), 32);
    EXPECT_EQ(r.iterators.size(), 16);
}

TEST_F(QueryRepTest, UnbindingAnIndexOutsideTheRegistryIsIgnored) {
    ProbeValue* v = new ProbeValue(&q);
    ProbeFunction* f = new ProbeFunction(&q);
    ProbeIterator* it = new ProbeIterator(&q);
    // 32 is the first index past the values registry and is also beyond the 16 function and 8
    // iterator slots, so each index here is out of range for all three.
    for (int bad : {-1, 32, 1000}) {
        q.unbindValue(bad);
        q.unbindFunction(bad);
        q.unbindIterator(bad);
    }
    EXPECT_EQ(q.values[0], static_cast<void*>(v));
    EXPECT_EQ(q.functions[0], static_cast<void*>(f));
    EXPECT_EQ(q.iterators[0], static_cast<void*>(it));
    // An index past the end must not make the registry grow either.
    EXPECT_EQ(q.values.size(), 32);
}

TEST_F(QueryRepTest, ReleaseDeletesValuesThenNodesThenIteratorsAndResetsCapacities) {
    // Registered in mixed order, and past the initial capacities.
    for (int i = 0; i < 10; i++) new ProbeIterator(&q);
    // Iterators, nodes and values are created in the reverse of the expected release order, so
    // releasing in order of creation would fail the test.
    for (int i = 0; i < 20; i++) new ProbeFunction(&q);
    for (int i = 0; i < 40; i++) new ProbeValue(&q);
    // Confirms that 40, 20 and 10 objects really made the registries grow; otherwise the capacity
    // checks after the release would prove nothing.
    ASSERT_GT(q.values.size(), 32);
    ASSERT_GT(q.functions.size(), 16);
    ASSERT_GT(q.iterators.size(), 8);

    q.releaseRegistries();

    ASSERT_EQ(deleted.size(), 70u);
    for (size_t i = 0; i < deleted.size(); i++) {
        // Deletions 0 to 39 are the 40 values, 40 to 59 the 20 nodes and 60 to 69 the 10
        // iterators.
        const char* want = i < 40 ? "value" : i < 60 ? "function" : "iterator";
        EXPECT_EQ(deleted[i], want) << "deletion " << i;
    }
    EXPECT_EQ(q.values.size(), 32);
    EXPECT_EQ(q.functions.size(), 16);
    EXPECT_EQ(q.iterators.size(), 8);
    EXPECT_EQ(q.values.countNZ() + q.functions.countNZ() + q.iterators.countNZ(), 0);

    // The query stays usable: binding starts again at slot 0.
    ProbeValue* v = new ProbeValue(&q);
    EXPECT_EQ(v->getBindIndex(), 0);
}

TEST_F(QueryRepTest, DestroyingTheQueryFreesWhatIsStillRegistered) {
    {
        // The inner block ends this query's life before the check, so the deletions made by its
        // destructor can be inspected.
        sqlQueryRep r(&db, nullptr);
        new ProbeValue(&r);
        new ProbeFunction(&r);
        new ProbeIterator(&r);
        // Parse-list entries are not probes and leave no trace in deleted; they are built so that
        // the destructor has lists to free as well.
        r.buildFunctionArg(nullptr);
        r.buildGroupByColumn(3);
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"value", "function", "iterator"}));
}

TEST_F(QueryRepTest, ParseListNodesKeepTheirFieldsAndAreChainedNewestFirst) {
    ProbeFunction* f = new ProbeFunction(&q);
    sqlProjectColumn* p1 = q.buildProjectColumn(f, -1, nullptr, nullptr, 4);
    sqlProjectColumn* p2 = q.buildProjectColumn(nullptr, 7, "VASK", "T", -1);
    EXPECT_EQ(p1->node, f);
    EXPECT_EQ(p1->starToken, -1);
    EXPECT_EQ(p1->schema, nullptr);
    EXPECT_EQ(p1->nameToken, 4);
    EXPECT_STREQ(p2->schema, "VASK");
    EXPECT_STREQ(p2->table, "T");
    EXPECT_EQ(p2->starToken, 7);
    EXPECT_EQ(p2->next, nullptr) << "the parser sets next";
    // The query's pointer leads to the newest entry and chain leads back to the older ones. This
    // link is separate from next, which is still null here.
    EXPECT_EQ(q.projectColumns, p2);
    EXPECT_EQ(p2->chain, p1);

    sqlOrderByColumn* o = q.buildOrderByColumn(5, SQL::Descending);
    EXPECT_EQ(o->token, 5);
    EXPECT_EQ(o->order, SQL::Descending);
    sqlWhenClause* w = q.buildWhenClause(1, f, 3, nullptr);
    EXPECT_EQ(w->whenToken, 1);
    EXPECT_EQ(w->whenNode, f);
    EXPECT_EQ(w->thenToken, 3);
    EXPECT_EQ(w->thenNode, nullptr);
    EXPECT_EQ(q.buildGroupByColumn(9)->token, 9);
    EXPECT_EQ(q.buildFunctionArg(f)->node, f);

    // Only the list entries go. The node f stays bound and is deleted later with the query, so
    // freeing it here as well would delete it twice.
    q.releaseParseLists();
    EXPECT_EQ(q.projectColumns, nullptr);
    EXPECT_EQ(q.groupByColumns, nullptr);
    EXPECT_EQ(q.orderByColumns, nullptr);
    EXPECT_EQ(q.functionArgs, nullptr);
    EXPECT_EQ(q.whenClauses, nullptr);
    EXPECT_TRUE(deleted.empty()) << "freeing the lists leaves the nodes they name alone";
}

TEST_F(QueryRepTest, TokenAccessWithoutTokenListGivesFallbackOrUnknown) {
    struct Case {
        int index;
        const char* fallback;
        const char* want;
    } cases[] = {
        {0, "abc", "abc"},
        {7, nullptr, "unknown"},
        {-1, "", ""},
        {3, "%s%n", "%s%n"},
    };
    for (const Case& c : cases) {
        // Only a null fallback turns into "unknown". Other text comes back unchanged, so "%s%n" is
        // returned as it stands and not treated as a format.
        EXPECT_STREQ(q.lex_get_value(c.index, c.fallback), c.want);
        EXPECT_EQ(q.lex_get_offset(c.index), 0);
        EXPECT_EQ(q.lex_get_length(c.index), 0);
    }
    // Starting from 99 shows that the call itself writes the zeros.
    int offset = 99, length = 99;
    EXPECT_STREQ(q.lex_get_bad_token(&offset, &length), "unknown");
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(length, 0);
}

TEST_F(QueryRepTest, TokenAccessAnswersFromTheTokenListOnceThereIsOne) {
    q.lexer = new sqlLex(&db, nullptr);  // owned by the query from here
    const char text[] = "size >= 'abc'";
    // The length passed leaves out the terminating null that sizeof counts.
    ASSERT_EQ(q.lexer->tokenize(text, int(sizeof text - 1)), 0);
    struct Case {
        int index;
        const char* value;
        int offset, length;
    } cases[] = {
        {0, "SIZE", 0, 4},
        {1, ">=", 5, 2},
        {2, "abc", 8, 5},  // the literal's text without quotes, its length with them
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(q.lex_get_value(c.index, "fallback"), c.value);
        EXPECT_EQ(q.lex_get_offset(c.index), c.offset);
        EXPECT_EQ(q.lex_get_length(c.index), c.length);
    }
    // With a token list the fallback is not used, even for a bad index.
    EXPECT_STREQ(q.lex_get_value(9, "fallback"), "");
    // Index 9 lies past the tokens of this short text and gives length 0 instead of failing.
    EXPECT_EQ(q.lex_get_length(9), 0);

    const char bad[] = "a = 'open";
    // Tokenizing again on the same lexer replaces the earlier text. This one fails because the
    // string literal is never closed.
    ASSERT_NE(q.lexer->tokenize(bad, int(sizeof bad - 1)), 0);
    int offset = -1, length = -1;
    const char* token = q.lex_get_bad_token(&offset, &length);
    // The bad token starts at the opening quote, offset 4, and runs to the end of the text: the
    // quote and "open" make 5 characters.
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(length, 5);
    EXPECT_NE(token, nullptr);
}

}  // namespace
