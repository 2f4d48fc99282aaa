// The restore plan: after the comparison, the lists whose operations depend
// on each other are written again in the order the restore phases need
// (deletions deepest first, creations shallowest first, moves through
// moved-aside names, link sources, clone parents expanded). Main thread.
#pragma once

#include <cstdio>

// The sorted lists, in the order the run creates and closes them.
enum SortedList : int {
    cloneSplitSortList,
    cloneDelSortList,
    regPlusRenameSortList,
    dirSortList,
    regPlusRenameSort2List,
    cloneNewSortList,
    cloneNewCSortList,
    linkNewSortList,
    kSortedListCount
};
const char* sortedListName(int list);
const char* sortedListLabel(int list);
FILE* sortedListStream(int list);

// Creates the sorted lists ("w+") in dir and opens "opList.regPlus.new" for
// appending: 0, or the first error number (nothing left open).
int openSortedLists(const char* dir);
// Closes the sorted lists, then "opList.regPlus.new"; the first error lands
// in rc and *failed names the list (its index, kSortedListCount for the
// appended list).
void closeSortedLists(int& rc, int* failed);

// The nine passes: 0, or -1 (or the failing call's result) after which the
// plan is incomplete.
int processRestoreDiff();
