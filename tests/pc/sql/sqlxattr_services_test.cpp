// ctest-label: sql
// The attribute functions against services that answer unlike the test
// host's default one: a key conversion that changes the key (setXattr must
// write the converted key, announce the name, and convert a constant name
// once but a row's name per row), and services that succeed without
// writing any text (GetAcl and GetXattrs give the empty text, not NULL).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pc/sql/sqlxfsetter.h"
#include "pc/sql/sqlxfxattr.h"
#include "tests/pc/sql/xfhost.h"

namespace {

// Maps every name to "conv." + name and logs what each conversion saw.
class ConvertingService : public MemXattrMap {
public:
    struct Seen {
        std::string name, value;
    };
    std::vector<Seen> seen;

    int validate_key_convert(const char* name, int nl, int* kind, const char** key, int* kl,
                             const char* value, int vl) override {
        seen.push_back({std::string(name, size_t(nl)),
                        value ? std::string(value, size_t(vl)) : "(null)"});
        keys.push_back("conv." + std::string(name, size_t(nl)));
        *kind = 3;
        *key = keys.back().c_str();
        *kl = int(keys.back().size());
        return 0;
    }

private:
    std::deque<std::string> keys;  // stable storage the keys point into
};

// Succeeds and writes nothing.
class SilentService : public MemXattrMap {
public:
    int getAcl(fcString&, const char*) override { return 0; }
    int getall(fcString&, const char*, const char*) override { return 0; }
};

class XattrServiceTest : public XfQuery {};

// T with three rows.
class XattrRowsTest : public XfQuery {
protected:
    XattrRowsTest() {
        std::string error;
        const char* second[] = {"def", "6", nullptr, nullptr, "y"};
        const char* third[] = {"ghi", "7", nullptr, nullptr, "z"};
        EXPECT_EQ(t->addRow(second, 5, &error), 0) << error;
        EXPECT_EQ(t->addRow(third, 5, &error), 0) << error;
    }
};

TEST_F(XattrRowsTest, SetXattrWritesTheConvertedKey) {
    ConvertingService s;
    db.setXattrMap(&s);
    EXPECT_EQ(search("WHERE setXattr('user.a', S)"), 3);
    // Converted once, at preparation, with the constant name; the value had
    // no text yet.
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_EQ(s.seen[0].name, "user.a");
    EXPECT_EQ(s.seen[0].value, "(null)");
    ASSERT_EQ(s.sets.size(), 3u);
    const char* values[] = {"abc", "def", "ghi"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s.sets[i].key, "conv.user.a") << i;
        EXPECT_EQ(s.sets[i].value, values[i]) << i;
        EXPECT_EQ(s.sets[i].kind, 3) << i;
        EXPECT_EQ(s.sets[i].nameIndex, 0) << i;
    }
    // The name is announced, not the key.
    EXPECT_EQ(db.getXattrNames(), std::vector<std::string>({"user.a"}));
}

TEST_F(XattrRowsTest, ConstantValueReachesTheConversionAtPreparation) {
    ConvertingService s;
    db.setXattrMap(&s);
    EXPECT_EQ(search("WHERE setXattr('user.a', 'v')"), 3);
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_EQ(s.seen[0].value, "v");
    EXPECT_EQ(s.sets.size(), 3u);
}

// A row's name is converted per row, before the value is evaluated: the
// conversion sees the value as the previous row left it.
TEST_F(XattrRowsTest, RowNameIsConvertedPerRow) {
    ConvertingService s;
    db.setXattrMap(&s);
    EXPECT_EQ(search("WHERE setXattr(X, S || '!')"), 3);
    ASSERT_EQ(s.seen.size(), 3u);
    const char* names[] = {"x", "y", "z"};
    const char* before[] = {"(null)", "abc!", "def!"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s.seen[i].name, names[i]) << i;
        EXPECT_EQ(s.seen[i].value, before[i]) << i;
    }
    ASSERT_EQ(s.sets.size(), 3u);
    EXPECT_EQ(s.sets[1].key, "conv.y");
    EXPECT_EQ(s.sets[1].value, "def!");
    EXPECT_EQ(s.sets[1].nameIndex, -1);
    EXPECT_TRUE(db.allXattrsWanted());
}

TEST_F(XattrServiceTest, SuccessWithoutTextIsTheEmptyText) {
    SilentService s;
    db.setXattrMap(&s);
    for (const char* e : {"GetAcl()", "GetAcl('posix')", "GetXattrs()", "GetXattrs('*', 'key')"})
        EXPECT_EQ(eval(e), "") << e;
}

}  // namespace
