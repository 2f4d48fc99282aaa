// The file tables of schema VASK: the attribute record, its column values
// and letters, the one-row iterator and the table factories. Column values
// are produced only for the slots the engine passes, so a WHERE on NAME
// never pays for the mode text or the calendar work of the timestamps; a
// search condition has them filled one by one when it first reads them.
#include "pc/pctffile.h"

#include <cstring>
#include <mutex>

#include "pc/fc/fctime.h"
#include "pc/pcEmptyTable.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvdate.h"

// ---- declarations ----

namespace {

using SQL::DT_CHAR;
using SQL::DT_INTEGER;
using SQL::DT_LARGEINT;
using SQL::DT_TIMESTAMP;
using SQL::DT_VARCHAR;

// Column 0 is NAME. getIndexColumnInfo answers with this same pair written out, so a change of key
// has to be made in both places.
const SQL::IndexColumn NameAscending[1] = {{0, SQL::Ascending}};

}  // namespace

// The rows must stay in the order of enum Column, because fillColumn picks the value by number.
// FILE_PLACEMENT shows just the first seven, NAME to SNAP_NAME, so a column inserted among them
// would push SNAP_NAME out of that table.
const pcSQL::ColumnDecl pcFileIterator::Columns[ColumnCount] = {
    {"NAME", DT_VARCHAR, 256, 0, 0},
    {"USER_ID", DT_LARGEINT, 0, 0, 0},
    {"GROUP_ID", DT_LARGEINT, 0, 0, 0},
    {"CREATION_TIME", DT_TIMESTAMP, 0, 0, 1},
    {"FILESET_NAME", DT_VARCHAR, 256, 0, 1},
    {"MODE", DT_CHAR, 10, 0, 0},
    {"SNAP_NAME", DT_VARCHAR, 16384, 0, 1},
    {"MODIFICATION_TIME", DT_TIMESTAMP, 0, 0, 1},
    {"ACCESS_TIME", DT_TIMESTAMP, 0, 0, 1},
    {"CHANGE_TIME", DT_TIMESTAMP, 0, 0, 1},
    {"FILE_SIZE", DT_LARGEINT, 0, 0, 0},
    {"POOL_NAME", DT_VARCHAR, 256, 0, 1},
    {"PATH_NAME", DT_VARCHAR, 16384, 0, 1},
    {"KB_ALLOCATED", DT_LARGEINT, 0, 0, 0},
    {"MODIFICATION_SNAPID", DT_LARGEINT, 0, 0, 0},
    {"MISC_ATTRIBUTES", DT_VARCHAR, 64, 0, 1},
    {"INODE", DT_LARGEINT, 0, 0, 0},
    {"NLINK", DT_LARGEINT, 0, 0, 0},
    {"RDEVICE_ID", DT_INTEGER, 0, 0, 0},
    {"DEVICE_ID", DT_INTEGER, 0, 0, 0},
    {"BLOCKSIZE", DT_INTEGER, 0, 0, 0},
    {"GENERATION", DT_LARGEINT, 0, 0, 0},
};

// Filled with its final content at start-up (below), so that a table made
// before any rule package still reads valid rows. Packages are made on
// several threads at once while others read the table, so the content is
// written exactly once; later fix-ups only wait for that first one.
pcSQL::ColumnDecl pcFileIterator::ColumnsLWEvents[ColumnCount] = {};

namespace {
// The flag is constant-initialised, so it is ready before lweventsReady runs the fix-up during
// dynamic initialisation.
std::once_flag lweventsOnce;
}  // namespace

void pcFileIterator::tableLWEvents_fixup() {
    // call_once makes concurrent callers wait until the copy is complete, so none returns to a
    // half-filled table.
    std::call_once(lweventsOnce, [] {
        for (int i = 0; i < ColumnCount; i++) {
            ColumnsLWEvents[i] = Columns[i];
            // Blank names: a query over the event table cannot refer to them.
            if (i == colName || i == colPathName) ColumnsLWEvents[i].name = "";
        }
    });
}

namespace {
// Runs the fix-up at start-up as well, for tables made before any package.
[[maybe_unused]] const bool lweventsReady = (pcFileIterator::tableLWEvents_fixup(), true);
}  // namespace

const pcSQL::TableDecl pcFileIterator::tableDeclAll = {
    "FILE_ALL", ColumnCount, Columns, 1, NameAscending, 1, 0};
const pcSQL::TableDecl pcFileIterator::tableDeclForPlacement = {
    "FILE_PLACEMENT", PlacementColumnCount, Columns, 1, NameAscending, 1, 0};
// Holds just the address of ColumnsLWEvents, so this declaration is valid before the fix-up has
// filled the array.
const pcSQL::TableDecl pcFileIterator::tableDeclLWEvents = {
    "FILE_LWEVENTS", ColumnCount, ColumnsLWEvents, 1, NameAscending, 1, 0};

bool pcFileIterator::s_mics_hack = false;

// ---- pcFileAttr ----

pcFileAttr::pcFileAttr()
    : name(nullptr),
      pathName(nullptr),
      filesetName(nullptr),
      poolName(nullptr),
      snapName(nullptr),
      attr(),
      callerFlag(false),
      a_misc(),
      a_mode() {}

// Copies the record but keeps bare pointers to the names. The strings must stay alive until the
// last column is read, which with fillOnDemand can be well after the fetch.
void pcFileAttr::set(const vorq_iattr64& attributes, const char* fileName, const char* path,
                     const char* fileset, const char* pool, bool flag) {
    attr = attributes;
    name = fileName;
    pathName = path;
    filesetName = fileset;
    poolName = pool;
    callerFlag = flag;
}

void pcFileAttr::set(const char* fileName, unsigned long long uid, unsigned long long gid,
                     unsigned int mode, const char* path, long creation, long modification,
                     long access, long change, unsigned long size, const char* pool,
                     const char* fileset, unsigned long kbAllocated, const char* snapshot) {
    // Starts from an empty record, so nothing of the previous file survives in fields not set
    // below, including the nanosecond parts of the times.
    attr = vorq_iattr64();
    attr.ia_uid = uid;
    attr.ia_gid = gid;
    attr.ia_mode = mode;
    attr.ia_createtime.tv_sec = creation;
    attr.ia_mtime.tv_sec = modification;
    attr.ia_atime.tv_sec = access;
    attr.ia_ctime.tv_sec = change;
    attr.ia_size = Int64(size);
    // Blocks count two to the KB, the reverse of the halving in fillColumn: 3 KB is stored as 6
    // blocks and read back as (6 + 1) / 2 = 3.
    attr.ia_blocks = Int64(kbAllocated * 2);
    name = fileName;
    pathName = path;
    poolName = pool;
    filesetName = fileset;
    snapName = snapshot;
    callerFlag = false;
}

namespace {

struct FlagLetter {
    UInt32 bit;
    char letter;
};

// The order of the rows, not the value of the bits, sets the order of the letters in
// MISC_ATTRIBUTES: a word of 0x480 gives "2M".
const FlagLetter AttrFlagLetters[] = {
    {0x400, '2'},     {0x80, 'M'},      {0x100, 'I'},     {0x1000, 'J'},    {0x1000000, 'K'},
    {0x2000000, 'f'}, {0x80000, 'U'},   {0x100000, 'V'},  {0x200000, 'W'},  {0x10000, 'X'},
    {0x20000, 'Y'},   {0x40000, 'Z'},   {0x400000, 'a'},
};
const FlagLetter ExtFlagLetters[] = {
    {0x1, 'A'},   {0x2, 'H'},   {0x4, 'i'},   {0x8, 'o'},   {0x10, 'R'},  {0x20, 'p'},
    {0x40, 'S'},  {0x80, 't'},  {0x100, 'c'}, {0x200, 'e'}, {0x400, 's'}, {0x800, 'r'},
};
const FlagLetter ThirdFlagLetters[] = {{0x1, '+'}, {0x2, 'E'}};
const FlagLetter FourthFlagLetters[] = {
    {0x1, 'u'}, {0x2, 'v'}, {0x4, 'w'}, {0x8, 'x'}, {0x10, 'y'}, {0x20, 'z'}, {0x40, 'j'}, {0x80, 'k'},
};

// Returns the new end of the text, so calls can be chained. It writes no terminator and checks no
// bound; the caller's buffer must have room for each letter of the table.
template <size_t N>
char* appendLetters(char* p, UInt32 word, const FlagLetter (&letters)[N]) {
    for (const FlagLetter& f : letters)
        if (word & f.bit) *p++ = f.letter;
    return p;
}

}  // namespace

// The longest text is one type letter, 13 + 12 + 2 + 8 table letters, 'P' and 'm': 38 characters,
// which with the terminator fill a_misc exactly. A new letter in a table needs a larger buffer.
// The next call on the same record overwrites the result.
const char* pcFileAttr::miscAttrString() const {
    char* p = a_misc;
    // The type is a four-bit number, not a set of flags: 0xA000 contains the bit of 0x8000, so the
    // whole field is compared.
    switch (attr.ia_mode & 0xF000) {
        case 0x8000: *p++ = 'F'; break;
        case 0xA000: *p++ = 'L'; break;
        case 0x4000: *p++ = 'D'; break;
        default: *p++ = 'O'; break;
    }
    p = appendLetters(p, attr.ia_flags, AttrFlagLetters);
    p = appendLetters(p, attr.ia_winflags, ExtFlagLetters);
    p = appendLetters(p, attr.ia_xperm, ThirdFlagLetters);
    p = appendLetters(p, attr.ia_pcacheflags, FourthFlagLetters);
    // 'P' sums up the bits of this word other than the lowest: 0x1 gives "u" alone, while 0x3
    // gives "uvP".
    if (attr.ia_pcacheflags & 0xFE) *p++ = 'P';
    if (callerFlag) *p++ = 'm';
    *p = '\0';
    return a_misc;
}

// Builds ten characters in a_mode, which the next call overwrites. Mode 0x89ED (octal 104755)
// gives "-rwsr-xr-x": a regular file, owner bits 7 with the 0x800 bit, then 5 and 5.
const char* pcFileAttr::modeAttrString() const {
    UInt32 mode = attr.ia_mode;
    char type;
    switch (mode & 0xF000) {
        case 0x8000: type = '-'; break;
        case 0x4000: type = 'd'; break;
        case 0xA000: type = 'l'; break;
        case 0x2000: type = 'c'; break;
        case 0x6000: type = 'b'; break;
        case 0x1000: type = 'p'; break;
        case 0xC000: type = 's'; break;
        default: type = '?'; break;
    }
    a_mode[0] = type;
    // Owner, group, others: read, write, then execute with its special bit.
    static const UInt32 SpecialBit[3] = {0x800, 0x400, 0x200};
    static const char SpecialSet[3] = {'s', 's', 't'};
    static const char SpecialUnset[3] = {'S', 'S', 'T'};
    for (int who = 0; who < 3; who++) {
        // The shift is 6, 3, 0 for owner, group and others, which brings each group's three bits
        // to the bottom.
        UInt32 bits = (mode >> (6 - 3 * who)) & 7;
        char* p = a_mode + 1 + 3 * who;
        p[0] = (bits & 4) ? 'r' : '-';
        p[1] = (bits & 2) ? 'w' : '-';
        // The special bit takes over the execute position, so the case of the letter tells whether
        // execute is set: owner bits 6 with 0x800 give "rwS", owner bits 7 give "rws".
        if (mode & SpecialBit[who])
            p[2] = (bits & 1) ? SpecialSet[who] : SpecialUnset[who];
        else
            p[2] = (bits & 1) ? 'x' : '-';
    }
    a_mode[10] = '\0';
    return a_mode;
}

// ---- pcFileIterator ----

pcFileIterator::pcFileIterator(const pcFileAttr* attributes, const pcSQL::TableDecl* decl)
    : i_attr(attributes), i_decl(decl), i_columnCount(decl->columnCount), i_columns(decl->columns) {}

const char* pcFileIterator::getTableName() const { return i_decl->name; }
int pcFileIterator::getDegree() const { return i_columnCount; }

const char* pcFileIterator::getColumnName(int i) const {
    // The bound is the table's own column count, so FILE_PLACEMENT answers "" from column 7 on
    // although the shared array goes further.
    if (i < 0 || i >= i_columnCount) return "";
    return i_columns[i].name;
}

int pcFileIterator::getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                                  int* nullable) const {
    // Outputs are left untouched when the column is out of range; a null output pointer means that
    // the caller does not want that item.
    if (i < 0 || i >= i_columnCount) return -1;
    const pcSQL::ColumnDecl& c = i_columns[i];
    if (type) *type = c.type;
    if (precision) *precision = c.precision;
    if (scale) *scale = c.scale;
    if (nullable) *nullable = c.nullable;
    return 0;
}

int pcFileIterator::getIndexDegree() const { return 1; }

int pcFileIterator::getIndexColumnInfo(int k, SQL::IndexColumn* key) const {
    if (k != 0) return -1;
    if (key) *key = SQL::IndexColumn{0, SQL::Ascending};
    return 0;
}

int pcFileIterator::isUniqueIndex() const { return i_decl->uniqueIndex; }
int pcFileIterator::getEstimatedSize() const { return i_decl->estimatedSize; }

// The cursor's whole position is i_delivered: false means that the one row is still to come.
// Opening an open table is refused and leaves that position alone.
int pcFileIterator::open() {
    if (i_open) return WrongState;
    i_open = true;
    i_delivered = false;
    return 0;
}

// Offers the row again whatever the bounds, even if it lies outside them, so the caller must not
// take a successful fetch as a key match.
int pcFileIterator::reset(const sqlValue** lowKey, int keyCount, int inclusive) {
    // The engine checks the delivered row against its key bounds itself.
    (void)lowKey;
    (void)keyCount;
    (void)inclusive;
    if (!i_open) return WrongState;
    i_delivered = false;
    return 0;
}

int pcFileIterator::fetch(sqlValue** row) {
    if (!i_open) return WrongState;
    // Without a record the table behaves as empty, and 100 is the end-of-rows code.
    if (i_delivered || !i_attr) return 100;
    i_delivered = true;
    // A null row still uses up the single row, so the next fetch returns 100.
    if (!row) return 0;
    for (int i = 0; i < i_columnCount; i++)
        if (row[i]) fillColumn(i, row[i]);
    return 0;
}

// Like fetch, but fills just the listed columns. The entries of columns index row directly: {0,
// 10} fills row[0] with NAME and row[10] with FILE_SIZE, not row[0] and row[1].
int pcFileIterator::fetchSelected(sqlValue** row, const Int32* columns, int count) {
    if (!i_open) return WrongState;
    if (i_delivered || !i_attr) return 100;
    i_delivered = true;
    if (!row) return 0;
    for (int k = 0; k < count; k++) {
        const int i = columns[k];
        // Numbers outside this table are skipped without an error, as are null slots.
        if (i >= 0 && i < i_columnCount && row[i]) fillColumn(i, row[i]);
    }
    return 0;
}

void pcFileIterator::close() { i_open = false; }

// Checks neither the open state nor the delivered mark and reads the record as it is now. The
// record must therefore not be set to another file while values of the fetched row may still be
// asked for.
void pcFileIterator::fillOnDemand(int column, sqlValue* value) const {
    if (i_attr && value && column >= 0 && column < i_columnCount) fillColumn(column, value);
}

namespace {

// A missing name becomes SQL null, while an empty string stays a value of length 0.
void setName(sqlValue* value, const char* text) {
    if (text)
        value->setChar(text, int(std::strlen(text)));
    else
        value->nullify();
}

void setTime(sqlValue* value, const vorq_timestruc64_t& t) {
    // Nanoseconds are cut, not rounded, to microseconds: 1999 becomes 1.
    int usec = pcFileIterator::s_mics_hack ? 0 : int(t.tv_nsec / 1000);
    // The engine's own timestamp value takes the seconds as they are.
    if (value->getType() == sqlValue::TimestampType)
        static_cast<sqlTimestampValue*>(value)->setEpochSeconds(long(t.tv_sec), usec);
    else
        value->setTimestamp(fcTimestamp(long(t.tv_sec), usec));
}

}  // namespace

// Expects a non-null i_attr and value; the callers in this class check both before they come here.
void pcFileIterator::fillColumn(int column, sqlValue* value) const {
    const vorq_iattr64& a = i_attr->attr;
    switch (column) {
        case colName: setName(value, i_attr->name); break;
        case colUserId: value->setLargeInt(long(a.ia_uid)); break;
        case colGroupId: value->setLargeInt(long(a.ia_gid)); break;
        // The test has microsecond precision, so 0 seconds with 999 nanoseconds also counts as no
        // creation time. The other three times get no such test and are stored even when zero.
        case colCreationTime:
            // A file system that keeps no creation time leaves it all zero.
            if (a.ia_createtime.tv_sec == 0 && a.ia_createtime.tv_nsec / 1000 == 0)
                value->nullify();
            else
                setTime(value, a.ia_createtime);
            break;
        case colFilesetName: setName(value, i_attr->filesetName); break;
        // The length is fixed at 10 to match the CHAR(10) declaration; modeAttrString fills
        // exactly that many characters before its terminator.
        case colMode: value->setChar(i_attr->modeAttrString(), 10); break;
        case colSnapName: setName(value, i_attr->snapName); break;
        case colModificationTime: setTime(value, a.ia_mtime); break;
        case colAccessTime: setTime(value, a.ia_atime); break;
        case colChangeTime: setTime(value, a.ia_ctime); break;
        case colFileSize: value->setLargeInt(long(a.ia_size)); break;
        case colPoolName: setName(value, i_attr->poolName); break;
        case colPathName: setName(value, i_attr->pathName); break;
        // Rounds an odd block count up: 1 block shows as 1 KB and 3 blocks as 2 KB.
        case colKbAllocated: value->setLargeInt(long((a.ia_blocks + 1) / 2)); break;
        case colModificationSnapId: value->setLargeInt(long(a.ia_modsnapid)); break;
        case colMiscAttributes: setName(value, i_attr->miscAttrString()); break;
        case colInode: value->setLargeInt(long(a.ia_inode)); break;
        case colNlink: value->setLargeInt(long(a.ia_nlink)); break;
        case colRdeviceId: value->setInteger(int(a.ia_rdev)); break;
        case colDeviceId: value->setInteger(int(a.ia_dev)); break;
        case colBlocksize: value->setInteger(int(a.ia_blocksize)); break;
        case colGeneration: value->setLargeInt(long(a.ia_gen)); break;
        default: value->nullify(); break;
    }
}

// ---- factories ----

sqlBaseTable* pcSQLFileTableFactory::create() const { return new pcFileIterator(&f_attr, &f_decl); }

// The factory has no data of its own, so this one object can serve every database.
const pcEmptyTableFactory pcEmptyTableFactory::instance;

sqlBaseTable* pcEmptyTableFactory::create() const { return new pcEmptyTable(); }
