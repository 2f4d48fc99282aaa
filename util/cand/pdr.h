// The candidate record: one per file that matched a rule. PDR owns its texts;
// PDRal is a view over one line buffer whose texts are parsed on first use;
// GXR is the generic record that record streams carry.
//
// Line: "%04x:%016llx:%016llx:%llx:%llx:%x:%x:%llx:%d!%s:%d!%s" (class, weight
// key, inode, generation, KB, rule, pool id, flags, path, pool name), then
// ";%d!%s" for a SHOW text that is not empty, then the end-of-record byte.
// A negative length marks an escaped text. Byte order of whole lines sorts by
// class, then weight from high to low, then inode.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

class WorkFile;

enum PdrKind {
    PDRK_IGNORE = 0,
    PDRK_PURGE = 1,
    PDRK_MIGRATE = 2,
    PDRK_PREMIGRATE = 3,
    PDRK_RECALL = 4,
    PDRK_LIST = 5,
    PDRK_INTRAVORQ = 6,
    PDRK_XGROUPPOOL = 7,
    PDRK_XENCRYPTCHANGE = 8
};

// Flag bits of a record beyond the file's own inode flags (bits 0-23).
constexpr UInt64 PDRF_STUB_RECALL = 0x1000000ULL;
constexpr UInt64 PDRF_EXEC_IN_PLACE = 0x2000000ULL;
constexpr UInt64 PDRF_DIRECTORY = 0x4000000ULL;
constexpr UInt64 PDRF_DIR_SELF = 0x8000000ULL;

// Line limits.
constexpr int PDR_LINE_BUF = 42204;
constexpr int PDR_PATH_MAX = 8192;
constexpr int PDR_SHOW_MAX = 32768;
constexpr int PDR_POOL_MAX_LINE = 1024;
constexpr int PDR_POOL_MAX_FIELD = 1025;

extern const char PDR_CORRUPT_MARK[];  // "[CORRUPT_IN_PARSE_BUF]"

class GXR {
public:
    virtual bool more_in_bunch() const;
    virtual const char* diagnostic() const;
    virtual ~GXR();
};

class PDRal;

class PDR : public GXR {
public:
    PDR();
    bool more_in_bunch() const override { return inBunch; }
    const char* diagnostic() const override { return path.c_str(); }
    // Parses the view's texts when needed and copies every field.
    void set(PDRal& line);

    UInt64 inode;
    UInt64 generation;
    fcString path;
    UInt32 klass;
    UInt64 kb;
    UInt32 rule;
    double weight;
    UInt32 poolId;
    fcString poolName;
    fcString show;
    UInt64 flags;
    bool inBunch;
};

class PDRal {
public:
    PDRal() { reset(); }
    // A view of a PDR: texts point at its strings, nothing unparsed.
    explicit PDRal(const PDR& r);
    virtual ~PDRal() = default;
    virtual bool more_in_bunch() const { return moreInBunch; }

    // The defaults of a fresh view.
    void reset();
    // Parses the texts in place (once). 0, or 71 when the line is corrupt:
    // the three texts are then the marker and parseFailed is set.
    int parse_buf();
    const char* d_path_buf();
    const char* show_buf();
    const char* pool_buf();
    // For a consumer that needs the texts: a record whose texts failed to
    // parse is reported through its file's corruption with the failing
    // element's index (20 path, 40 pool name, 60 SHOW); answers 71 then, else 0.
    int refuse_if_corrupt();

    UInt64 inode;
    UInt64 generation;
    UInt32 klass;
    UInt64 kb;
    UInt32 rule;
    double weight;
    UInt32 poolId;
    UInt64 flags;
    const char* path;
    const char* poolName;
    const char* show;
    char* unparsed;       // the line while its texts are not parsed
    Int64 textOffset;     // offset of the first text length in the line
    Int64 lineLength;     // bytes the line holds (the read count)
    const char* spec;     // escape spec of the file the line came from
    WorkFile* source;     // the file the line was read from, or null
    bool moreInBunch;
    bool parseFailed;
    int failIndex;
};

// Sort key of a double: unsigned order of keys is the order of the numbers.
UInt64 mapo_double(double x);
double mapo_uint64(UInt64 key);

// Appends the record's line without its end-of-record byte; texts escaped
// with spec (when byte 1 is not NUL) through the two buffers.
void pdr_format_line(fcString& out, const PDRal& r, const char* spec, fcString& pathBuf, fcString& showBuf);

// Scans the fixed part "%x:%16llx:%16llx:%llx:%llx:%x:%x:%llx:" of line
// (len bytes) into r as scanf would: answers the count of numbers (0 to 8);
// with 8 and the final ":" present, offset is the byte behind it, else -1.
int pdr_scan_fixed(const char* line, Int64 len, PDRal& r, Int64& offset);
