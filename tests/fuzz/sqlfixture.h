// The SQL targets' host: the test database in policy or full mode with one
// subject table T of a few files, the attribute and snapshot-id services the
// policy engine gives a rule, and a fixed "now". Made once per process; each
// input runs on it as the policy engine runs a rule clause per file.
#pragma once

#include <string>

#include "classes/basic/catalog.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqlxfun.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/memxattrmap.h"

namespace sqlfuzz {

inline const char kSubjectRows[] =
    "NAME:VARCHAR(256)\tPATH_NAME:VARCHAR(1024)\tFILE_SIZE:BIGINT\tKB_ALLOCATED:BIGINT\t"
    "USER_ID:INTEGER\tMODE:VARCHAR(10)\tMODIFICATION_TIME:TIMESTAMP\tACCESS_TIME:TIMESTAMP\t"
    "CREATION_DATE:DATE\tRATIO:DECIMAL(9,3)\tWEIGHT:DOUBLE\tMISC:CHAR(4)\n"
    "a.tmp\t/vorq/fs1/a.tmp\t2048\t2\t0\t-rw-r--r--\t2024-01-02 03:04:05\t2024-01-03 00:00:00\t"
    "2023-12-31\t1.250\t0.5\tFu\n"
    "b.txt\t/vorq/fs1/dir/b.txt\t4096\t4\t1000\tdrwxr-x---\t2024-01-03 03:04:05\t\\N\t"
    "2024-02-29\t-3.000\t1e10\t\\N\n"
    "\\N\t/vorq/fs1/\xc3\xa9t\xc3\xa9.dat\t0\t0\t\\N\t-rw-------\t\\N\t2024-01-04 12:30:00.5\t"
    "\\N\t\\N\t\\N\tx\n";

struct Host {
    explicit Host(MemDatabase::Mode mode) : db(mode) {
        InitPelvoNLS();
        sqlxfuns_use(nullptr);
        xam.attrs = {{"user.tier", "hot"}, {"vorq.owner", "ops\x01team"}, {"user.empty", ""}};
        xam.announcedBy(&db);
        snaps.ids = {{{"", "snap1"}, 3}, {{"fset1", "daily"}, 7}};
        db.setXattrMap(&xam);
        db.setSnapidMap(&snaps);
        subject = db.addTable(MemDatabase::PolicySchema, "T");
        std::string error;
        if (!subject || subject->loadTSVText(kSubjectRows, &error) != 0) __builtin_trap();
        subject->setEstimatedSize(1);
        now = fcDate(2024, 1, 4, 0);
        nowTime = fcTime(12, 0, 0, 0);
    }
    MemDatabase db;
    MemXattrMap xam;
    MemSnapidMap snaps;
    MemTableData* subject = nullptr;
    fcDate now;
    fcTime nowTime;
};

}  // namespace sqlfuzz
