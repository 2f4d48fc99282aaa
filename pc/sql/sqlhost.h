// The host's tables and per-file services as the SQL engine sees them:
// sqlBaseTable (one table's columns, index and rows), sqlTempTable (a keyed
// scratch table), sqlXattrMap (the current file's attributes and the other
// services behind the extended functions, with their defaults) and
// sqlSnapidMap. A base table from accessBaseTable belongs to the engine and
// is deleted through its virtual destructor; the maps stay the host's.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqltypes.h"

class sqlValue;

class sqlBaseTable {
public:
    virtual ~sqlBaseTable() = default;

    virtual const char* getTableName() const = 0;
    virtual int getDegree() const = 0;
    // Compared exactly with the upper-cased identifiers of a query.
    virtual const char* getColumnName(int i) const = 0;
    // The engine makes the column's value from type, precision and scale;
    // it ignores the third output and the result.
    virtual int getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                              int* third) const = 0;
    // Key columns of the table's index; 0 when rows come in no order.
    virtual int getIndexDegree() const = 0;
    virtual int getIndexColumnInfo(int k, SQL::IndexColumn* key) const = 0;
    virtual int isUniqueIndex() const = 0;
    // Above 1 a query over the table records warning 3.
    virtual int getEstimatedSize() const = 0;
    virtual int isOpen() const = 0;
    virtual int open() = 0;
    // Positions before the first row whose leading keyCount key columns are
    // at or above (inclusive 1) or above (0) the given values; keyCount 0
    // means the first row. A host may ignore the keys: the engine checks
    // every delivered row against its bounds itself.
    virtual int reset(const sqlValue** lowKey, int keyCount, int inclusive) = 0;
    // 0 with the wanted columns stored into the row's non-null entries, 100
    // after the last row, any other value an SQL code.
    virtual int fetch(sqlValue** row) = 0;
    // fetch, told which entries of the row are non-null: columns holds
    // their numbers in ascending order (count of them), so a table may fill
    // those without looking at every entry. Answers as fetch does.
    virtual int fetchSelected(sqlValue** row, const Int32* columns, int count) {
        (void)columns;
        (void)count;
        return fetch(row);
    }
    virtual void close() = 0;
    // A table that answers 1 here may be asked to deliver a row without its
    // values (fetchSelected with count 0) and then to store single columns
    // of that row while it stays current, each as fetch would have.
    virtual int fillsOnDemand() const { return 0; }
    // 1 when a close followed by an open is the same to the table as a
    // reset: between the evaluations of one search the engine then keeps it
    // open and only resets it.
    virtual int reopensByReset() const { return 0; }
    virtual void fillOnDemand(int column, sqlValue* value) const {
        (void)column;
        (void)value;
    }
};

// Only grouping, sorting and duplicate removal over unordered input use one;
// a host without them answers createTempTable with -412.
class sqlTempTable {
public:
    virtual ~sqlTempTable() = default;

    virtual void empty() = 0;
    // Sets *duplicate to 1 instead of storing when the table is unique and
    // the key exists.
    virtual int insert(const sqlValue* const* row, int* duplicate) = 0;
    // End of loading: the rows are sorted by key for reading.
    virtual int endLoad() = 0;
    // Nonzero from endLoad until the table is emptied.
    virtual int isLoaded() const = 0;
    virtual int rewind() = 0;
    // 0, 100 at the end, or an SQL code.
    virtual int fetch(sqlValue** row) = 0;
};

// Every operation works on the file being evaluated. A nonzero result makes
// the calling function behave as for a missing attribute or service.
class sqlXattrMap {
public:
    // A lookup bound to one table and column, owned by whoever asked for it.
    class XtableCurry {
    public:
        virtual ~XtableCurry() = default;
        virtual int operator()(fcString& out, const char* key, int keyLength) = 0;
    };

    // The default curry: remembers the map and both names and asks xtable.
    class XtableCurrySimple : public XtableCurry {
    public:
        XtableCurrySimple(sqlXattrMap* map, const char* table, int tableLength,
                          const char* column, int columnLength);
        int operator()(fcString& out, const char* key, int keyLength) override;

    private:
        sqlXattrMap* c_map;
        fcString c_table;
        fcString c_column;
    };

    virtual int releaseFileLock();
    virtual int reacquireFileLock();
    // registered: the result of sqlDatabase::registerXAMname for the name.
    virtual int operator()(const char* name, int nameLength, const char*& value, int& valueLength,
                           int registered);
    virtual int getall(fcString& out, const char* pattern, const char* format);
    virtual int getAcl(fcString& out, const char* aclForm);
    virtual int getInfo(fcString& out, const char* key, int keyLength);
    virtual int getDetail(fcString& out, const char* key, int keyLength);
    // At preparation, for a constant key; nonzero fails the preparation.
    virtual int getDetail_Prepare(const char* key, int keyLength);
    virtual int getCredentials(fcString& out, const char* key, int keyLength);
    virtual int xtable(fcString& out, const char* table, int tableLength, const char* column,
                       int columnLength, const char* key, int keyLength);
    virtual XtableCurry* makeXtableCurry(const char* table, int tableLength, const char* column,
                                         int columnLength);
    // A value length of -1 with no value removes the attribute.
    virtual int set(const char* key, int keyLength, const char* value, int valueLength,
                    int nameIndex, int flag, int kind);
    virtual int validate_key_convert(const char* name, int nameLength, int* kind,
                                     const char** key, int* keyLength, const char* value,
                                     int valueLength);
    virtual int chPoolRepl(const char* pool, Int32 a, Int32 b, Int32 c, Int32 d);
    virtual int setSpecial(const char* name, int nameLength, const char* text, int textLength,
                           sqlValue* first, sqlValue* second);
    virtual int setEventAttr(const char* name, int nameLength, const char* text, int textLength,
                             sqlValue* first, sqlValue* second);
    virtual int setDataEvent(unsigned a, unsigned b, long c, long d);
    // message null or length 0: the host builds the file's default message.
    virtual int lweSend(const char* broker, const char* topic, int mode, int length,
                        const char* message);
    virtual int lweSendSerialize(char** out);
    virtual int lweSendJSON(char** out);

    // What every default answers for a service the host lacks.
    static constexpr int NoService = -3;

    // For implementations of setSpecial and setEventAttr (defined with the
    // setters). cvtNumeric: 0 with the LARGEINT (a BOOLEAN gives 1 or 0),
    // -2 for NULL, -3 for other text, -1 otherwise. cvtString: the text form
    // into buffer (length in: its size, out: bytes written), 0, -4 when cut,
    // -2 for NULL with length 0.
    static int cvtNumeric(const sqlValue* value, long* number);
    static int cvtString(const sqlValue* value, char* buffer, int* length);

protected:
    // The map belongs to the host and is never deleted through this class.
    ~sqlXattrMap() = default;
};

class sqlSnapidMap {
public:
    // 0 and the snapshot's identifier, or nonzero when there is no such
    // snapshot. The default answers -1 with 0.
    virtual int operator()(const char* fileset, int filesetLength, const char* snapshot,
                           int snapshotLength, long& id);

protected:
    ~sqlSnapidMap() = default;
};
