// EMPTY: the table of one row with no columns, over which a policy's WHEN
// conditions are prepared, so that each is evaluated once per open or reset.
#pragma once

#include "pc/pctffile.h"

class pcEmptyTable : public sqlBaseTable {
public:
    static const pcSQL::TableDecl tableDecl;

    const char* getTableName() const override { return "EMPTY"; }
    int getDegree() const override { return 0; }
    const char* getColumnName(int) const override { return ""; }
    int getColumnInfo(int, SQL::DataType*, int*, int*, int*) const override { return -1; }
    int getIndexDegree() const override { return 0; }
    int getIndexColumnInfo(int, SQL::IndexColumn*) const override { return -1; }
    int isUniqueIndex() const override { return 0; }
    int getEstimatedSize() const override { return 0; }
    int isOpen() const override { return e_open; }
    int open() override;
    int reset(const sqlValue** lowKey, int keyCount, int inclusive) override;
    int fetch(sqlValue** row) override;
    void close() override { e_open = false; }

private:
    bool e_open = false;
    bool e_delivered = false;
};
