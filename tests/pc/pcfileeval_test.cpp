// ctest-label: pc
// Per-file evaluation of search conditions over FILE_ALL, as a scan runs
// them (record set, open, fetch), through the engine's fast per-file path
// (columns filled when first read, the nodes that keep state reset without
// walking the tree) and through the general one (every wanted column filled
// at the fetch, the whole tree cleaned at each open): both give the same
// answer and status code for every file, condition and instant, NULL
// columns, errors, cancelled evaluations and CURRENT_* included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/pcsqldb.h"
#include "pc/pctffile.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlxfun.h"

namespace {

// A file table that fills every wanted column at the fetch.
class EagerFileTable : public pcFileIterator {
public:
    using pcFileIterator::pcFileIterator;
    int fillsOnDemand() const override { return 0; }
};

class EagerFactory : public pcSQLFileTableFactory {
public:
    EagerFactory(const pcFileAttr& a, const pcSQL::TableDecl& decl)
        : pcSQLFileTableFactory(a, decl), e_attr(a) {}
    sqlBaseTable* create() const override {
        return new EagerFileTable(&e_attr, &tableDecl());
    }

private:
    const pcFileAttr& e_attr;
};

struct File {
    const char* name;
    const char* path;
    const char* fileset;
    long size;
    long atime, mtime, createtime;  // seconds; createtime 0: no creation time
    unsigned mode;
};

constexpr long Day = 86400;
constexpr long At = 1780272000L;  // 2026-06-01 00:00:00 UTC

const File Files[] = {
    {"a.tmp", "/vorq/fs1/home/u1/a.tmp", "home", 4L << 20, At - 40 * Day, At - 40 * Day, At - 50 * Day, 0100644},
    {"b.o", "/vorq/fs1/scratch/u2/b.o", "scratch", 100, At - 2 * Day, At - 3 * Day, 0, 0100600},
    {nullptr, nullptr, nullptr, 0, At - 31 * Day, At - 31 * Day, 0, 040755},
    {"r\xC3\xA9sum\xC3\xA9.tmp", "/vorq/fs1/home/u3/r\xC3\xA9sum\xC3\xA9.tmp", "home", 2L << 20,
     At - 400 * Day, At - 1 * Day, At - 400 * Day, 0100644},
    {"big.dat", "/vorq/fs1/proj/big.dat", nullptr, 1L << 50, At, At, At, 0100640},
    {"c.tmp", "/vorq/fs1/home/c.tmp", "home", 1048577, At - 30 * Day - 1, At + Day, At - Day, 0120777},
    {"old", "/vorq/fs1/home/old", "home", 5000, 0, 0, 0, 0100644},
};

const char* const Conditions[] = {
    "WHERE FILE_SIZE > 1048576 AND NAME LIKE '%.tmp'",
    ("WHERE (DAYS(CURRENT_TIMESTAMP) - DAYS(ACCESS_TIME)) > 30 AND KB_ALLOCATED > 1024 AND "
     "FILESET_NAME = 'home'"),
    "WHERE NAME LIKE '%.o' OR NAME LIKE '%.tmp' OR PATH_NAME LIKE '/vorq/fs1/scratch/%'",
    "WHERE FILESET_NAME IS NULL",
    "WHERE NOT (FILESET_NAME = 'home')",
    "WHERE NAME = 'b.o' OR NAME IS NULL",
    "WHERE CREATION_TIME IS NULL OR DAYS(CREATION_TIME) < DAYS(CURRENT_DATE) - 10",
    "WHERE DAYS(CURRENT_TIMESTAMP) - DAYS(MODIFICATION_TIME) BETWEEN 0 AND 40",
    "WHERE DAYS(CURRENT_DATE) = DAYS(ACCESS_TIME)",
    "WHERE CURRENT_USER = 'root' AND NAME IS NOT NULL",
    "WHERE KB_ALLOCATED * 2 - FILE_SIZE / 512 >= 0",
    "WHERE USER_ID + 2147483647 > 0 AND FILE_SIZE - 1 < FILE_SIZE",
    // Overflow: -ERROR for the large file only, on both paths.
    "WHERE FILE_SIZE * 100000 > 0",
    "WHERE DAYS(ACCESS_TIME) * 100000 > 0",
    "WHERE COUNTER = 1 AND COUNTER(5) = 6",
    "WHERE MODE LIKE '-rw%' AND MISC_ATTRIBUTES LIKE 'F%'",
    "WHERE EXISTS (SELECT * FROM FILE_ALL WHERE NAME LIKE '%.o')",
    "WHERE NAME IN ('a.tmp', 'old') OR FILE_SIZE = 100",
    " ",
};

struct Answer {
    int open, fetch, code;
    bool operator==(const Answer& o) const {
        return open == o.open && fetch == o.fetch && code == o.code;
    }
};

class FileEval : public ::testing::Test {
protected:
    FileEval()
        : placement(attr, pcFileIterator::tableDeclForPlacement),
          all(attr, pcFileIterator::tableDeclAll),
          events(attr, pcFileIterator::tableDeclLWEvents),
          db(placement, all, events),
          eagerPlacement(attr, pcFileIterator::tableDeclForPlacement),
          eagerAll(attr, pcFileIterator::tableDeclAll),
          eagerEvents(attr, pcFileIterator::tableDeclLWEvents),
          eagerDb(eagerPlacement, eagerAll, eagerEvents) {
        sqlxfuns_use(nullptr);
        pcFileIterator::tableLWEvents_fixup();
    }

    void setFile(const File& f) {
        vorq_iattr64 a = vorq_iattr64();
        a.ia_version = 3;
        a.ia_mode = f.mode;
        a.ia_uid = 1000;
        a.ia_nlink = 1;
        a.ia_size = f.size;
        a.ia_blocks = (f.size + 511) / 512;
        a.ia_atime.tv_sec = f.atime;
        a.ia_atime.tv_nsec = 250000000;
        a.ia_mtime.tv_sec = f.mtime;
        a.ia_ctime.tv_sec = f.mtime;
        a.ia_createtime.tv_sec = f.createtime;
        attr.set(a, f.name, f.path, f.fileset, "system", false);
    }

    // The instant and user of the n-th open: each instant serves two opens
    // in a row, the user changes every third.
    static void instant(int n, fcDate* date, fcTime* time, const char** user) {
        const fcTimestamp t(At + long(n / 2) * 7 * Day + (n / 2) * 3600, 0);
        *date = t.getDate();
        *time = t.getTime();
        *user = (n / 3) % 2 ? "root" : "";
    }

    // Every file under every instant, the query prepared once.
    std::vector<Answer> run(const char* condition, bool fast, int* prepared) {
        sqlStatusArea status;
        sqlQuery* q = sqlQuery::create(fast ? &db : &eagerDb, &status);
        std::vector<Answer> answers;
        *prepared = q->prepareSearch(pcSQLDatabase::StandardSchemaName, "FILE_ALL", condition,
                                     int(std::strlen(condition)), 1);
        if (*prepared == 0) {
            sqlQueryRep* rep = static_cast<sqlQueryRep*>(q);
            if (fast) {
                fastClose = rep->searchScan != nullptr;
                fastReopen = rep->searchReopen != 0;
            } else {
                rep->searchScan = nullptr;
                rep->searchReopen = 0;
            }
            int n = 0;
            for (int round = 0; round < 3; round++) {
                for (const File& f : Files) {
                    setFile(f);
                    fcDate date;
                    fcTime time;
                    const char* user = nullptr;
                    instant(n, &date, &time, &user);
                    Answer a{};
                    a.open = q->open(date, time, 0, user);
                    // Now and then a cancelled evaluation (-421); the next
                    // open starts afresh.
                    if (n++ % 8 == 5) q->cancel();
                    a.fetch = a.open == 0 ? q->fetch() : 1;
                    a.code = status.getSQLRC();
                    answers.push_back(a);
                }
            }
            q->close();
        }
        sqlQuery::destroy(q);
        return answers;
    }

    bool fastClose = false;   // the last fast run resets its nodes without the walk
    bool fastReopen = false;  // and keeps its table open between files
    pcFileAttr attr;
    pcSQLFileTableFactory placement, all, events;
    pcSQLDatabase db;
    EagerFactory eagerPlacement, eagerAll, eagerEvents;
    pcSQLDatabase eagerDb;
};

TEST_F(FileEval, FastAndGeneralPathsAnswerAlike) {
    for (const char* condition : Conditions) {
        int fastPrepared = -1, generalPrepared = -1;
        const std::vector<Answer> fast = run(condition, true, &fastPrepared);
        // A subquery keeps state of its own: that query walks the tree.
        EXPECT_EQ(fastClose, std::strstr(condition, "EXISTS") == nullptr) << condition;
        EXPECT_EQ(fastReopen, fastClose) << condition;
        const std::vector<Answer> general = run(condition, false, &generalPrepared);
        ASSERT_EQ(fastPrepared, 0) << condition;
        ASSERT_EQ(generalPrepared, 0) << condition;
        ASSERT_EQ(fast.size(), general.size());
        for (size_t i = 0; i < fast.size(); i++)
            EXPECT_TRUE(fast[i] == general[i])
                << condition << " file " << i << ": fast " << fast[i].open << "/" << fast[i].fetch
                << "/" << fast[i].code << ", general " << general[i].open << "/"
                << general[i].fetch << "/" << general[i].code;
    }
}

// Which of the files the condition selects, on the fast path.
std::string selected(const std::vector<Answer>& answers) {
    std::string s;
    for (const Answer& a : answers) s += a.open == 0 && a.fetch == 0 ? '1' : (a.code < 0 ? 'E' : '0');
    return s;
}

TEST_F(FileEval, AnswersOfTheFastPath) {
    struct Case {
        const char* condition;
        const char* first;  // the first round of files, at the first instants
                            // (the sixth one's evaluation is cancelled: E)
    } cases[] = {
        {"WHERE FILE_SIZE > 1048576 AND NAME LIKE '%.tmp'", "10010E0"},
        // NULL fileset: unknown, so neither the test nor its negation holds.
        {"WHERE NOT (FILESET_NAME = 'home')", "01000E0"},
        {"WHERE FILESET_NAME IS NULL", "00101E0"},
        {"WHERE NAME = 'b.o' OR NAME IS NULL", "01100E0"},
        // The third file's size is 0; the fifth one's product overflows.
        {"WHERE FILE_SIZE * 100000 > 0", "1101EE1"},
        {"WHERE CURRENT_USER = 'root' AND NAME IS NOT NULL", "00011E0"},
    };
    for (const Case& k : cases) {
        int prepared = -1;
        const std::string got = selected(run(k.condition, true, &prepared));
        ASSERT_EQ(prepared, 0) << k.condition;
        EXPECT_EQ(got.substr(0, 7), k.first) << k.condition;
    }
}

// CURRENT_DATE and CURRENT_TIMESTAMP stand for one instant through an open
// and take the next open's instant, also when the record does not change.
TEST_F(FileEval, CurrentInstantFollowsEachOpen) {
    const char* condition = "WHERE DAYS(CURRENT_DATE) - DAYS(ACCESS_TIME) = 7 AND "
                            "DAYS(CURRENT_TIMESTAMP) = DAYS(CURRENT_DATE)";
    const long days[] = {0, 7, 7, 14, 7, 0, 7};
    const bool expected[] = {false, true, true, false, true, false, true};
    for (int general = 0; general < 2; general++) {
        sqlStatusArea status;
        sqlQuery* q = sqlQuery::create(general ? &eagerDb : &db, &status);
        ASSERT_EQ(0, q->prepareSearch(pcSQLDatabase::StandardSchemaName, "FILE_ALL", condition,
                                      int(std::strlen(condition)), 1));
        sqlQueryRep* rep = static_cast<sqlQueryRep*>(q);
        EXPECT_EQ(rep->searchReopen, 1);
        if (general) {
            rep->searchScan = nullptr;
            rep->searchReopen = 0;
        }
        setFile(Files[4]);  // accessed at the base instant
        for (size_t i = 0; i < sizeof(days) / sizeof(days[0]); i++) {
            const fcTimestamp t(At + days[i] * Day + 60, 0);
            ASSERT_EQ(0, q->open(t.getDate(), t.getTime(), 0, "")) << i;
            EXPECT_EQ(expected[i], q->fetch() == 0) << "open " << i << (general ? " general" : "");
            // A second fetch within the open: no more rows, same instant.
            if (expected[i]) {
                EXPECT_EQ(-1, q->fetch());
                EXPECT_EQ(100, status.getSQLRC());
            }
        }
        q->close();
        sqlQuery::destroy(q);
    }
}

}  // namespace
