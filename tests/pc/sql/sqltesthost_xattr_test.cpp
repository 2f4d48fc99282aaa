// ctest-label: sql
// The test host's services: the attribute service's per-index cache over the
// announced names, its attribute list in the key/value formats, its ACL
// forms, the snapshot-id map, and the database's lookup map and name caches
// living across queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/sqlrows.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/memxattrmap.h"

namespace {

// One answer of the attribute service in comparable form. On success value holds the attribute's
// text; on failure it holds the returned length in decimal, so a test can check that as well.
struct Lookup {
    int rc;
    std::string value;
};

Lookup ask(MemXattrMap& xam, const char* name, int index) {
    const char* value = nullptr;
    // An impossible length to start with. A miss that left the output untouched would show up as
    // "-5" instead of "0".
    int length = -5;
    const int rc = xam(name, int(std::strlen(name)), value, length, index);
    // The text is built from pointer and length, so it does not depend on a terminating zero. The
    // pointer is read only after a return of 0.
    return {rc, rc == 0 ? std::string(value, size_t(length)) : std::to_string(length)};
}

TEST(MemXattrMap, CachesAnswersPerAnnouncedIndexUntilTheNextFile) {
    MemDatabase db;
    MemXattrMap xam;
    // Links the service to the database's list of announced names. The indexes 0 and 1 registered
    // next are what make its answers cacheable.
    xam.announcedBy(&db);
    ASSERT_EQ(db.registerXAMname("a", 1), 0);
    ASSERT_EQ(db.registerXAMname("gone", 4), 1);
    xam.newFile({{"a", "1"}, {"b", "2"}});

    EXPECT_EQ(ask(xam, "a", 0).value, "1");
    EXPECT_EQ(ask(xam, "gone", 1).rc, -1);
    EXPECT_EQ(xam.searches, 2);
    // Same file: both indexes answer from the cache, the missing one too.
    xam.attrs = {{"a", "changed"}, {"gone", "back"}};
    // The attributes were replaced directly, without newFile, so the old answer "1" can only have
    // come from the cache. The miss for "gone" is remembered in the same way, although the
    // attribute now exists.
    EXPECT_EQ(ask(xam, "a", 0).value, "1");
    const Lookup missing = ask(xam, "gone", 1);
    EXPECT_EQ(missing.rc, -1);
    EXPECT_EQ(missing.value, "0") << "length 0 for a missing attribute";
    EXPECT_EQ(xam.searches, 2);
    // An index never announced (or none) is searched every time.
    EXPECT_EQ(ask(xam, "b", 2).rc, -1);
    EXPECT_EQ(ask(xam, "a", -1).value, "changed");
    EXPECT_EQ(ask(xam, "a", -1).value, "changed");
    // The three uncached lookups each cost a search: index 2 once and index -1 twice, taking the
    // count from 2 to 5.
    EXPECT_EQ(xam.searches, 5);
    // The next file forgets the cache.
    xam.newFile();
    // newFile without an argument keeps the attributes assigned above and drops only the cached
    // answers, so both names are searched again and the count goes from 5 to 7.
    EXPECT_EQ(ask(xam, "a", 0).value, "changed");
    EXPECT_EQ(ask(xam, "gone", 1).value, "back");
    EXPECT_EQ(xam.searches, 7);
}

TEST(MemXattrMap, WithoutADatabaseNothingIsCached) {
    MemXattrMap xam;
    xam.attrs = {{"a", "1"}};
    EXPECT_EQ(ask(xam, "a", 0).value, "1");
    xam.attrs = {{"a", "2"}};
    // Index 0 was used before, but with no database there is no announced name behind it, so the
    // changed value is seen at once and both lookups count as searches.
    EXPECT_EQ(ask(xam, "a", 0).value, "2");
    EXPECT_EQ(xam.searches, 2);
}

TEST(MemXattrMap, OneQueryReadsAnAnnouncedAttributeOnce) {
    MemDatabase db;
    MemXattrMap xam;
    db.setXattrMap(&xam);
    xam.announcedBy(&db);
    sqltest::addTable(db, "T", "N:INTEGER", {{"1"}});
    xam.newFile({{"user.x", "abc"}});
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&db, &status);
    // The second call starts at character 2, giving "bc", so the row reads "abc" followed by "bc".
    // Both calls name the same attribute and share its index, which is why a single search is
    // enough.
    const std::string text = "SELECT (XATTR('user.x') || XATTR('user.x', 2)) FROM T";
    ASSERT_EQ(q->prepare("VASK", text.data(), int(text.size()), 1), 0) << status.getSQLRC();
    int code = 0;
    EXPECT_EQ(sqltest::fetchAll(q, status, &code), sqltest::list({"abcbc"}));
    EXPECT_EQ(xam.searches, 1);
    sqlQuery::destroy(q);
}

TEST(MemXattrMap, ListsAttributesInTheDirectiveForms) {
    MemXattrMap xam;
    const struct {
        // A null or empty pattern lists everything; otherwise it is matched like a shell pattern,
        // with * and [!a]. Text after the last directive separates the entries, with a blank if
        // there is none.
        const char* pattern;
        const char* format;
        // The result is 0 or 22, which is EINVAL. Refused are a value before a key, a repeated
        // key, anything after the value, a word that is no directive, and a null format. A pattern
        // that matches nothing is still a success with empty output.
        int rc;
        const char* out;
    } cases[] = {
        {nullptr, "key^n=hexvalue,", 0, "a=01FF,b.c=,"},
        {"", "value,", 0, "x\xff,,"},
        {"*", "key", 0, "a b.c "},
        {"b*", "'key'", 0, "'b.c' "},
        {"[!a]*", "hexkey=hexvalue", 0, "622E63= "},
        {"nomatch", "key", 0, ""},
        {"*", "value=key", 22, ""},
        {"*", "key=key", 22, ""},
        {"*", "key=value=x", 22, ""},
        {"*", "word", 22, ""},
        {"*", nullptr, 22, ""},
    };
    for (const auto& c : cases) {
        // The length is given explicitly because the value is raw bytes. The second attribute has
        // an empty value, so it prints as "b.c=" with nothing after the sign.
        xam.attrs = {{"a", std::string("\x01\xff", 2)}, {"b.c", ""}};
        if (std::string(c.format ? c.format : "") == "value,") xam.attrs[0].second = "x\xff";
        fcString out;
        EXPECT_EQ(xam.getall(out, c.pattern, c.format), c.rc) << (c.format ? c.format : "null");
        EXPECT_EQ(std::string(out.c_str()), c.out) << (c.format ? c.format : "null");
    }
    // No attribute data at all: nothing appended, success.
    xam.attrs.clear();
    fcString out;
    EXPECT_EQ(xam.getall(out, "*", "key^n=hexvalue,"), 0);
    EXPECT_TRUE(out.isEmpty());
}

TEST(MemXattrMap, AclTextPerForm) {
    MemXattrMap xam;
    const struct {
        // A form may be shortened and written in either case, so "nf" selects nfs4. Leading blanks
        // and a dash are skipped, # adds the # mark, and d asks for the default ACL: "#dp" gives
        // "posix# default". With no form named, native is used; extra letters, as in "nfs4x",
        // refuse it.
        const char* spec;
        int rc;
        const char* out;
    } cases[] = {
        {nullptr, 0, "acl:native"},       {"", 0, "acl:native"},
        {"NATIVE", 0, "acl:native"},      {"nf", 0, "acl:nfs4"},
        {"  -Posix", 0, "acl:posix"},     {"\t#samba", 0, "acl:samba#"},
        {"#dp", 0, "acl:posix# default"}, {"d", 0, "acl:native default"},
        {"nfs4x", -1, ""},                {"xyz", -1, ""},
    };
    for (const auto& c : cases) {
        fcString out;
        EXPECT_EQ(xam.getAcl(out, c.spec), c.rc) << (c.spec ? c.spec : "null");
        EXPECT_EQ(std::string(out.c_str()), c.out) << (c.spec ? c.spec : "null");
        // The specification is recorded exactly as received, even when it is refused, with
        // "(null)" standing for a null pointer.
        EXPECT_EQ(xam.aclForm, c.spec ? c.spec : "(null)");
    }
}

TEST(MemXattrMap, PolicyEngineDefaultsAndServedAnswers) {
    MemXattrMap xam;
    fcString out;
    // Unless a test turns them on, these services answer NoService, and the check at the end of
    // this block confirms that they add nothing to the output. The prepare and file-lock calls
    // succeed without doing visible work.
    EXPECT_EQ(xam.getInfo(out, "fsId", 4), sqlXattrMap::NoService);
    EXPECT_EQ(xam.getDetail(out, "k", 1), sqlXattrMap::NoService);
    EXPECT_EQ(xam.getCredentials(out, "k", 1), sqlXattrMap::NoService);
    EXPECT_EQ(xam.setSpecial("a", 1, "b", 1, nullptr, nullptr), sqlXattrMap::NoService);
    EXPECT_EQ(xam.setEventAttr("a", 1, "b", 1, nullptr, nullptr), sqlXattrMap::NoService);
    EXPECT_EQ(xam.setDataEvent(1, 2, 3, 4), sqlXattrMap::NoService);
    EXPECT_EQ(xam.getDetail_Prepare("k", 1), 0);
    EXPECT_EQ(xam.releaseFileLock(), 0);
    EXPECT_EQ(xam.reacquireFileLock(), 0);
    int kind = -1, keyLength = 0;
    const char* key = nullptr;
    // The key passes through whole: "user.k" keeps its prefix and comes back with kind 0.
    EXPECT_EQ(xam.validate_key_convert("user.k", 6, &kind, &key, &keyLength, "v", 1), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(std::string(key, size_t(keyLength)), "user.k");
    EXPECT_TRUE(out.isEmpty());

    xam.infoServed = true;
    xam.info["fsId"] = "fs0";
    EXPECT_EQ(xam.getInfo(out, "fsId", 4), 0);
    EXPECT_EQ(std::string(out.c_str()), "fs0");
    // Once the service is on, 2 means that this particular key is unknown, which differs from
    // Noservice for the whole call.
    EXPECT_EQ(xam.getInfo(out, "other", 5), 2);

    xam.tables["T"]["C"]["k"] = "v";
    // The returned object has table T and column C bound to it, so each call needs only the key.
    // The caller owns it and deletes it.
    sqlXattrMap::XtableCurry* curry = xam.makeXtableCurry("T", 1, "C", 1);
    fcString found;
    EXPECT_EQ((*curry)(found, "k", 1), 0);
    EXPECT_EQ(std::string(found.c_str()), "v");
    EXPECT_EQ((*curry)(found, "nokey", 5), 2);
    delete curry;
    // A missing column or a missing table gives the same answer, 2, as a missing key.
    EXPECT_EQ(xam.xtable(found, "T", 1, "D", 1, "k", 1), 2);
    EXPECT_EQ(xam.xtable(found, "U", 1, "C", 1, "k", 1), 2);
}

TEST(MemSnapidMap, ResolvesWithinTheFilesetOrWithout) {
    MemSnapidMap snaps;
    // Entries are keyed by fileset and snapshot name; the empty fileset holds the ids used when
    // the caller passes none.
    snaps.ids[{"", "s1"}] = 42;
    snaps.ids[{"fs", "s1"}] = 7;
    long id = -1;
    EXPECT_EQ(snaps(nullptr, 0, "s1", 2, id), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(snaps("fs", 2, "s1", 2, id), 0);
    EXPECT_EQ(id, 7);
    // A snapshot missing from the named fileset does not fall back to the entry without one, so 42
    // is not returned here.
    EXPECT_NE(snaps("other", 5, "s1", 2, id), 0);
    EXPECT_EQ(id, 0) << "id 0 when not found";
    // Every request is recorded, the failed one included, along with whether a fileset was given.
    ASSERT_EQ(snaps.asked.size(), 3u);
    EXPECT_FALSE(snaps.asked[0].hasFileset);
    EXPECT_EQ(snaps.asked[2].fileset, "other");
}

TEST(MemDatabase, LookupMapAndNameCachesLiveAsLongAsTheDatabase) {
    sqlxfuns_use(nullptr);
    MemDatabase db;
    ASSERT_NE(db.getLkMaP(), nullptr);
    EXPECT_TRUE(db.getLkMaP()->empty());
    EXPECT_TRUE(db.getuidMaP()->empty());
    EXPECT_TRUE(db.getgidMaP()->empty());
    // User and group names have separate maps, so an id in one cannot be mistaken for the same
    // number in the other.
    EXPECT_NE(db.getuidMaP(), db.getgidMaP());
    EXPECT_EQ(db.virtPosixFactory(), nullptr);
    sqltest::addTable(db, "T", "N:INTEGER", {{"1"}});
    sqlStatusArea status;
    // The order matters: the first query stores k and is destroyed, then a second query on the
    // same database reads it. The second can answer "v" only if the map belongs to the database
    // and not to the query.
    const char* texts[] = {"SELECT (setSys('k', 'v')) FROM T", "SELECT (getSys('k')) FROM T"};
    for (const char* text : texts) {
        sqlQuery* q = sqlQuery::create(&db, &status);
        ASSERT_EQ(q->prepare("VASK", text, int(std::strlen(text)), 1), 0) << text;
        int code = 0;
        EXPECT_EQ(sqltest::fetchAll(q, status, &code), sqltest::list({"v"})) << text;
        sqlQuery::destroy(q);
    }
    ASSERT_EQ(db.getLkMaP()->size(), 1u);
    EXPECT_STREQ(db.getLkMaP()->begin()->second.c_str(), "v");
}

}  // namespace
