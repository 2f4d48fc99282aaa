// Numbers held for re-creation when a restore keeps inode numbers (-i).
//
// Such a restore deletes objects whose numbers the snapshot gives to other
// objects (a number re-used since the snapshot), and makes the snapshot's
// objects again several phases later; a number of a snapshot object that was
// deleted since the snapshot is free from the start. Any object made in the
// file system while such a number is free can take it: the workspace's
// checkpoint files and trimmed lists, the policy engine's own files, on the
// file system and on its stand-in alike. The creation under the number then
// fails. So the numbers the restore will make objects under are kept taken by
// objects of its own in the workspace's "heldNumbers" directory, each named
// by its decimal number, until the creation under that number: it removes
// the holder and makes the object at once.
//
//  - Before the restore phases the main run makes the directory and an empty
//    placeholder file under every such number that is free (holdFreeNumbers).
//  - The deletion of the last name of an object whose number the snapshot
//    has moves that name into the directory instead (the number never comes
//    free); where a move cannot be made (a clone, a directory, a rename
//    refused) the object is removed as before and a placeholder is made under
//    its number right after.
//  - The creation under a number removes its holder first (releaseHeldNumber).
// Holding is best effort: a number that cannot be held is left as it was, and
// a creation that then meets it taken fails as it would have without.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// "heldNumbers" in the workspace.
std::string heldNumbersDir();
// The holder's path of number ino in the workspace's directory.
std::string heldNumberPath(uint64_t ino);

// Main run, before phase 3: makes the directory (mode 0700) and a placeholder
// under each of the numbers that no object carries. Returns the count of
// placeholders made; -1 when the directory could not be made.
int holdFreeNumbers(const std::vector<uint64_t>& numbers);

// The numbers of snapshot objects gone from the active file system (also
// those whose number another object took since), from the changed-inode
// table.
std::vector<uint64_t> numbersToMakeAgain();

// Work unit, before the last name of the object ino (whose attributes st
// are) is removed: true when the name was moved into the directory and so
// counts as deleted with its number still taken.
bool moveIntoHold(const char* path, uint64_t ino, const struct stat& st);

// Work unit, after an object ino was removed: a placeholder made under its
// number when the snapshot has an object under it.
void holdRemovedNumber(uint64_t ino);

// Work unit, before an object is made under ino: its holder removed (a name
// or an empty directory; nothing when there is none).
void releaseHeldNumber(uint64_t ino);
