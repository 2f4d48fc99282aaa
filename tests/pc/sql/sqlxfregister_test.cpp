// ctest-label: sql
// The start-up registration: every extended function present once, in the
// fixed order (the regular-expression ones, registered by their own family,
// are left out of the comparison), each prototype bound to no query with the
// extended-function node type, and found by name whatever the case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/xfhost.h"

namespace {

TEST(XfRegistration, OrderAndPrototypes) {
    registerExtendedFunctions();
    const std::vector<std::string> expected = {
        "lweSend",      "getenv",       "setXattr",       "GetXattrs",      "GetAcl",
        "setSpecial",   "setEventAttr", "setDataEvent",   "getqzconfig",    "computeFileHeat",
        "HashToFloat",  "ChangePoolRepl", "system",       "system_lw",      "setSys",
        "getSys",       "getInfo",      "getDetail",      "getCredentials", "Xtable",
        "getUserName",  "getGroupName", "PercentEncode",  "IntToBase"};
    std::vector<std::string> seen;
    for (int i = 0; i < sqlXfunFunction::f_funtab.count(); i++) {
        sqlFunction* p = static_cast<sqlFunction*>(sqlXfunFunction::f_funtab[i]);
        const std::string name = p->name();
        if (name == "Regex" || name == "RegexReplace" || name == "CountSubstr") continue;
        seen.push_back(name);
        EXPECT_EQ(p->getQuery(), nullptr) << name;
        EXPECT_EQ(p->getType(), sqlFunction::Xfun) << name;
        std::string upper;
        for (char c : name) upper += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        EXPECT_EQ(sqlXfunFunction::find(upper.c_str()), p) << name;
    }
    EXPECT_EQ(seen, expected);
    // A second call registers nothing.
    const int count = sqlXfunFunction::f_funtab.count();
    EXPECT_EQ(sqlxfuns_use(nullptr), 0);
    EXPECT_EQ(sqlXfunFunction::f_funtab.count(), count);
}

}  // namespace
