// More tables of cases for the scalar functions' tests, beside the bench's
// own expression cases: a failure with where it was found (preparation or
// a row), its code and first message parameter; a node with its kind, name
// and constant flag as the grammar and the function table build it.
#pragma once

#include <gtest/gtest.h>

#include "pc/sql/sqlfunction.h"
#include "tests/pc/sql/sqlexprbench.h"

namespace sqltest {

struct FailureCase {
    const char* expr;
    int prepared;  // -1: found at preparation (constants fold); 0: on a row
    int code;
    const char* parm1;
};

inline void expectFailures(ExprBench& bench, const FailureCase* cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const FailureCase& c = cases[i];
        SCOPED_TRACE(c.expr);
        const ExprOutcome out = bench.run(c.expr);
        EXPECT_EQ(out.prepared, c.prepared);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.parm1, c.parm1);
    }
}

struct NodeCase {
    sqlFunction* node;
    sqlFunction::Type type;
    const char* name;
    int constant;
};

inline void expectNodes(const NodeCase* cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const NodeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.node->getType(), c.type);
        EXPECT_STREQ(c.node->name(), c.name);
        EXPECT_EQ(c.node->isConstant(), c.constant);
    }
}

}  // namespace sqltest
