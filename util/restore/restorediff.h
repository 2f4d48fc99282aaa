// The changed-inode table of a restore run: one item per inode that differs
// between the old and the new tree, in 512000 chains chosen by the inode
// number, filled by the inode scans and completed by the comparison; the
// link-name lists that give re-links their source names; the reader of a
// file's clone attributes. Process-wide state of the main run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/libvorq/include/vorq.h"

constexpr uint32_t kDiffTabSize = 512000;

// Kinds and flags of diffItem::type; the tests elsewhere are bit tests.
constexpr uint8_t NEW_ITEM = 1;
constexpr uint8_t DIFF_ITEM = 2;
constexpr uint8_t MOVED_ITEM_FLAG = 4;
constexpr uint8_t DEL_ITEM = 8;
constexpr uint8_t NEW_DEL_ITEM = 9;
constexpr uint8_t CLONE_ITEM_FLAG = 16;

struct diffItem {
    uint64_t ino;
    uint64_t gen;
    uint64_t cloneParentIno;
    int64_t oldLink;
    int64_t newLink;
    char* oldPath;          // owned; may be the very text of newPath
    char* newPath;
    diffItem* next;
    int32_t oldDepth;
    int32_t newDepth;
    uint8_t type;
    uint8_t oldCloneKind;   // 0 none, 1 clone parent, 2 clone child
    uint8_t newCloneKind;
    uint8_t linkSeen;
};

extern diffItem** diffItemTab;
extern uint64_t addCount;
extern uint64_t freeCount;

// The table's chain heads, all empty: 0, or 12 without memory.
int allocDiffTable();
// Frees the items (cleanDiffTable) and the chain heads.
void freeDiffTable();

int addItem(uint64_t ino, uint64_t gen, bool checkDup, uint8_t type, int64_t oldLink, int64_t newLink);
diffItem* getItem(uint64_t ino);
int updateItem(uint64_t ino, uint8_t type, int64_t oldLink, int64_t newLink);
// ORs flag into the item's type in one step under the table's lock: 0, or -1
// without an item.
int addItemFlag(uint64_t ino, uint8_t flag);
void cleanDiffTable();
// With the verbosity 2 or more, after the inode scans: the table into a new
// file under the kept-workspace root, when that root is safe. The file's
// path goes into written (when given), "" when nothing was written.
void dumpDiffTable(char* written = nullptr, size_t writtenSize = 0);
// The dump's lines into out, bucket by bucket and along each chain.
void writeDiffTable(FILE* out);

// Link-name lists.
struct linkName {
    char* name;
    linkName* next;
};
struct linkItem {
    uint64_t ino;
    char* orgPath;          // the chosen source, null until chosen
    linkName* linkPaths;    // names to link again
    linkName* modPaths;     // names that exist once the moves are done
    linkItem* next;
};
extern linkItem* hardLinkItemListP;
extern int hardLinkItemListCount;

int addLinkItem(uint64_t ino, const char* modPath, const char* linkPath);
linkItem* getLinkItem(uint64_t ino);
int extractOrgFilePath();
void cleanUpLinkItemList();

// Clone attributes, as stored (big-endian).
struct CloneAttr {
    uint8_t bytes[16];
    uint64_t parentIno() const;
    int kind() const { return bytes[12] & 0x80 ? 1 : 2; }
    bool hasSnap() const { return bytes[12] & 0x40; }
    int depth() const { return bytes[14] << 8 | bytes[15]; }
};
struct CloneSnapAttr {
    uint8_t bytes[8];
};

// The value of "vorq.CLONE" as the attribute call gave it (len its result,
// errNo the call's errno when len is -1): 0 with *isClone set or clear, or
// -1 for a value that is no clone attribute.
int decodeCloneAttr(const char* value, int len, int errNo, CloneAttr* attr, int* isClone);
// The same for "vorq.CLONESNAP": 0 (snapAttr filled, or zero when absent) or -1.
int decodeCloneSnapAttr(const char* value, int len, int errNo, CloneSnapAttr* snapAttr);
int getiCloneXattr(uint64_t ino, vorq_fssnap_handle* tree, CloneAttr* attr, CloneSnapAttr* snapAttr, int* isClone);
