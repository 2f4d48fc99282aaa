// The probe's "record" verbs: one operation-list line written from
// KEY=VALUE words, or record lines read back field by field.
#pragma once

#include <vector>

// "record write KEY=VALUE..." and "record read LINE|@FILE"; 2 on bad usage.
int recordVerb(const std::vector<char*>& args);
