// External tables for the Xtable SQL function: loaded once per process from
// a file or a command's output (xtable_load), read-only afterwards and read
// without a lock. Lines are "K:V1:V2"; "::NAME" starts table NAME, whose
// next line names its columns; lines before the first "::NAME" line form
// the table with the empty name. Lines of any length are read whole.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "pc/fc/fcstring.h"

class Xtable {
public:
    std::vector<fcString> columns;  // column 0 is the key
    std::map<fcString, std::vector<fcString>> rows;

    // The rightmost column of that name, or -1.
    int columnPosition(const char* name, int length) const;
    // 0 with the cell of the key's row at that position, or 2.
    int cell(fcString& out, int position, const char* key, int keyLength) const;
};

class MasterXtable {
public:
    // The table of that name, made empty when absent.
    Xtable& locate(const fcString& name);
    // Null when there is no such table.
    const Xtable* find(const char* name, int length) const;

private:
    std::map<fcString, Xtable> tables;
};

// The process's tables; null before the first load.
extern MasterXtable* masterXtableP;

// Loads the tables of source ("|command" reads the command's output). 0, or
// the error of the open, the read or the command's exit; what was read before
// an error stays loaded.
int xtable_load(const char* source);
// Loads the lines of a text already in memory (the loader's core).
void xtable_load_text(const char* text, size_t length);
