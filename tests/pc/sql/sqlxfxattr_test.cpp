// ctest-label: sql
// GetXattrs and GetAcl: defaults and given pattern, format and
// ACL form, every attribute asked for at preparation, empty text on
// success without output, refusals, NULL arguments and type errors.
#include "pc/sql/sqlxfxattr.h"

#include <gtest/gtest.h>

#include "tests/pc/sql/xfhost.h"

namespace {

class XfXattrTest : public XfQuery {};

TEST_F(XfXattrTest, GetXattrs) {
    EXPECT_EQ(eval("GetXattrs()"), "");
    EXPECT_TRUE(db.allXattrsWanted());
    EXPECT_EQ(xam.getallPattern, "*");
    EXPECT_EQ(xam.getallFormat, "key^n=hexvalue,");
    xam.attrs = {{"user.a", "ab"}, {"user.b", "\x01"}};
    EXPECT_EQ(eval("GetXattrs()"), "user.a=6162,user.b=01,");
    EXPECT_EQ(eval("GetXattrs('user.*', 'key')"), "user.a user.b ");
    EXPECT_EQ(xam.getallPattern, "user.*");
    EXPECT_EQ(xam.getallFormat, "key");
    EXPECT_EQ(eval("GetXattrs(S)"), "") << "abc matches no name";
    EXPECT_EQ(xam.getallPattern, "abc");
    // The service's formats and patterns: one directive each for key and
    // value, in that order; fnmatch patterns; anything else 22, so NULL.
    xam.attrs = {{"user.a", "ab"}, {"sys.q", "x"}, {"user.bb", ""}};
    const struct {
        const char* expr;
        const char* result;
    } cases[] = {
        {"GetXattrs('', 'value|')", "ab|x|\x01|"},
        {"GetXattrs('user.?', 'hexvalue;')", "6162;"},
        {"GetXattrs('*', '\"key\"=hexvalue,')", "\"user.a\"=6162,\"sys.q\"=78,\"user.bb\"=01,"},
        {"GetXattrs('[su]*q', 'key')", "sys.q "},
        {"GetXattrs('*', 'nonsense')", "NULL"},
        {"GetXattrs('*', 'value=key,')", "NULL"},
        {"GetXattrs('*', 'key=key,')", "NULL"},
        {"GetXattrs('*', 'key=hexvalue,x')", "NULL"},
        {"GetXattrs('*', '')", "NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.result) << c.expr;
    xam.getallAnswer = 22;
    EXPECT_EQ(eval("GetXattrs()"), "NULL");
    xam.getallAnswer = 0;
    EXPECT_EQ(eval("GetXattrs(NS)"), "NULL");
    EXPECT_EQ(eval("GetXattrs('*', NS)"), "NULL");
    EXPECT_EQ(eval("GetXattrs(1)"), "SQLERR -324");
    EXPECT_EQ(eval("GetXattrs('*', N)"), "SQLERR -324");
    EXPECT_EQ(eval("GetXattrs('a', 'b', 'c')"), "SQLERR -350");
    ASSERT_EQ(prepareExpr("GetXattrs()"), 0);
    EXPECT_EQ(level(), 411);
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("GetXattrs()"), "NULL");
}

TEST_F(XfXattrTest, GetAcl) {
    EXPECT_EQ(eval("GetAcl()"), "acl:native");
    EXPECT_EQ(xam.aclForm, "");
    EXPECT_EQ(eval("GetAcl('posix')"), "acl:posix");
    EXPECT_EQ(xam.aclForm, "posix");
    EXPECT_EQ(eval("GetAcl(' -#dNFS')"), "acl:nfs4# default");
    EXPECT_EQ(eval("getacl(S)"), "NULL") << "abc is no form";
    EXPECT_EQ(xam.aclForm, "abc");
    xam.aclAnswer = -1;
    EXPECT_EQ(eval("GetAcl('posix')"), "NULL");
    xam.aclAnswer = 0;
    EXPECT_EQ(eval("GetAcl(NS)"), "NULL");
    EXPECT_EQ(eval("GetAcl(1)"), "SQLERR -324");
    EXPECT_EQ(eval("GetAcl('a', 'b')"), "SQLERR -350");
    EXPECT_FALSE(db.allXattrsWanted()) << "GetAcl announces nothing";
    ASSERT_EQ(prepareExpr("GetAcl()"), 0);
    EXPECT_EQ(level(), 411);
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("GetAcl()"), "NULL");
}

}  // namespace
