// The event name table. Searches are linear: sixteen rows, looked up once
// per EVENT rule when a policy is compiled and per event when one is sent.
#include "pc/lweevent.h"

#include <cstring>

const Lwe_Event::NameRow Lwe_Event::table[] = {
    {"OPEN", OPEN},
    {"CLOSE", CLOSE},
    {"READ", READ},
    {"WRITE", WRITE},
    {"DESTROY", DESTROY},
    {"FILE_EVICT", FILE_EVICT},
    {"BUFFER_FLUSH", BUFFER_FLUSH},
    {"POOL_THRESHOLD", POOL_THRESHOLD},
    {"OPEN_READ", OPEN_READ},
    {"OPEN_WRITE", OPEN_WRITE},
    {"DATA", DATA},
    {"RENAME", RENAME},
    {"UNLINK", UNLINK},
    {"RMDIR", RMDIR},
    {"POOLCHANGE", POOLCHANGE},
    {"EVALUATE", EVALUATE},
    {nullptr, 0},
};

int Lwe_Event::eventNametoType(const char* name) {
    if (!name) return 0;
    for (const NameRow* row = table; row->name; row++)
        if (std::strcmp(row->name, name) == 0) return row->number;
    return 0;
}

const char* Lwe_Event::eventTypetoName(int type) {
    for (const NameRow* row = table; row->name; row++)
        if (row->number == type) return row->name;
    return nullptr;
}
