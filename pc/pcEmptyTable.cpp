// The one-row table EMPTY: its row comes again after every open or reset.
#include "pc/pcEmptyTable.h"

const pcSQL::TableDecl pcEmptyTable::tableDecl = {"EMPTY", 0, nullptr, 0, nullptr, 0, 0};

int pcEmptyTable::open() {
    e_open = true;
    e_delivered = false;
    return 0;
}

int pcEmptyTable::reset(const sqlValue**, int, int) {
    e_delivered = false;
    return 0;
}

int pcEmptyTable::fetch(sqlValue**) {
    if (!e_open || e_delivered) return 100;
    e_delivered = true;
    return 0;
}
