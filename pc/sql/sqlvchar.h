// CHAR(n) (fixed length, blank-padded) and VARCHAR(n) (up to n bytes). The
// text is a byte string, read as UTF-8 only for case folding. Texts of up
// to 83 bytes live inline; a longer VARCHAR grows its heap buffer by half
// again (up to n) and keeps it between stores, so a value rewritten row
// after row stops allocating. Cut texts are stored and reported with 1.
#pragma once

#include "pc/sql/sqlvalue.h"

class sqlCharValue : public sqlValueBase {
public:
    static constexpr int InlineSize = 84;    // holds 83 text bytes
    static constexpr int InlineMax = InlineSize - 1;
    static constexpr int DefaultVarCharBuffer = 1024;

    // initial < 0: a VARCHAR starts with min(length, 1024) bytes of buffer;
    // a CHAR always gets exactly its length. A negative length becomes 0.
    sqlCharValue(sqlQueryRep* query, int length, SQL::StringForm form, int initial = -1);
    ~sqlCharValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getPrecision() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    int setChar(const char* text, int len) override;
    const char* getCharPtr() const override;
    int getCharLength() const override;

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;
    int fromConcat(const char* a, int la, const char* b, int lb) override;
    int fromFold(const char* text, int len, SQL::FoldOp op) override;
    int fromHex(const char* digits, int len) override;
    SQL::StringForm getForm() const override;

    // Text bytes the present buffer holds (never above the declared length).
    int getCapacity() const { return c_capacity; }

private:
    // Sets up the buffer for needed bytes (half again more when grow is set,
    // never more than the declared length); the old contents are not kept.
    // Returns the previous heap array, for the caller to free once the new
    // text is written, because that text may come from it.
    char* adjustBuffer(int needed, bool grow);
    // Pads a CHAR with blanks after the first k bytes, or sets a VARCHAR's
    // length to k; clears NULL.
    void finishStore(int k);

    Int32 c_length;     // declared length n
    Int32 c_capacity;   // bytes the buffer holds
    Int32 c_form;       // SQL::StringForm
    char* c_data;       // c_inline or an owned heap array
    Int32 c_curLength;  // bytes in use; n for CHAR
    char c_inline[InlineSize];
};
