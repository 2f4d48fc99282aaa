// Fileset and snapshot state of a restore: the snapshot list and the
// fileset list read from the file system's listings, the linking, unlinking
// and permission-mode switching that prepare the filesets for the restore
// and its undoing at the end, and the path helpers of the comparison. The
// main run runs the commands; a work unit reads the listing files the main
// run left in the workspace and changes nothing.
#pragma once

#include <cstdint>

enum fsetState_t : int { deletedFset = 0, diffFset = 1, newFset = 2 };
enum fsetLinkState_t : int { Unknown = 0, Linked = 1, Unlinked = 2 };

struct fsetListEntry {
    int filesetId = 0;
    int parentId = 0;
    char name[256] = "";
    char permMode[24] = "";
    char junction[4096] = "";
    char snapJunction[4096] = "";
    fsetLinkState_t linkState = Unknown;
    fsetLinkState_t snapLinkState = Unknown;
    fsetState_t state = newFset;
    char createTime[52] = "";
    int64_t rootIno = 0;
    bool independent = false;
    int inodeSpace = 0;
    fsetListEntry* next = nullptr;
};

struct snapListEntry {
    char name[256] = "";
    char fsetName[256] = "";
    int snapId = 0;
    snapListEntry* next = nullptr;
};

extern fsetListEntry* fsetListP;
extern int totalFsetCount;
extern snapListEntry* snapListP;
extern int totalSnapCount;

// Directory of the file system's commands (tests may point it elsewhere).
extern const char* restoreCmdDir;

const char* fsetStateToString(int state);
const char* fsetLinkStateToString(int state);

int listAllSnap(const char* device, const char* fileset);
int updateFilesetInfo(const char* device, const char* fileset, const char* snapshot);
int checkFilesetInGlobalSnap(const char* device, const char* snapshot);
int linkFset(fsetListEntry* entry);
int unlinkFset(const char* junction, const char* name);
int unlinkJunction(const char* junction);
int restoreFilesetInfo(const char* device, const char* fileset);
int updateFsetListFile(const char* device);

char* getJunction(char* path);
int isDeletedFileset(const char* path);
int checkQuotaFile(const char* dirPath, const char* name);
int checkShareDir(const char* dirPath, const char* name);
int appendPath(char* path, const char* name);
void freeFsetList();
void freeSnapList();

// Parsers of single listing lines (the fuzz targets and tests call them).
// A snapshot line: 1 an entry made, 0 not an entry, -1 malformed.
int parseSnapLine(const char* line, snapListEntry& out);
// An active (snapshot false) or snapshot listing line: 0 or -1.
int parseFsetLine(const char* line, bool snapshot, fsetListEntry& out);
