// iXAM: the extended-attribute service of one evaluation visitor. It reads
// attributes from the inode scan's attribute buffer (never from the file),
// with a cache per registered name and object, lists them in a key/value
// text form, sets one through the file system's control request, formats the
// file's ACL, answers XTABLE lookups and publishes light-weight events.
// Values point into the scan's buffer; the visitor serialises every call.
#pragma once

#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlhost.h"
#include "platform/libvorq/include/vorq.h"

class Xtable;

class iXAM : public sqlXattrMap {
public:
    // A lookup bound to one loaded table and column.
    class XtableCurryGood : public XtableCurry {
    public:
        XtableCurryGood(const Xtable& table, int position) : g_table(table), g_position(position) {}
        int operator()(fcString& out, const char* key, int keyLength) override;

    private:
        const Xtable& g_table;
        int g_position;
    };
    // A lookup of a table or column that does not exist: always 2.
    class XtableCurryBad : public XtableCurry {
    public:
        int operator()(fcString&, const char*, int) override { return 2; }
    };

    // fsName: the run's file-system name, the first field of default events.
    explicit iXAM(const char* fsName);
    virtual ~iXAM();
    iXAM(const iXAM&) = delete;
    iXAM& operator=(const iXAM&) = delete;

    // Sizes the value cache to the registered names, each entry not fetched.
    void sizeCache(int names);
    // A new object: every cache entry becomes not fetched.
    void newObject();

    // The object being evaluated, set by the visitor for every object.
    vorq_iscan_t* scan = nullptr;
    vorq_iattr64 iattr = {};
    const char* xattrBuf = nullptr;  // absent for objects not from an attribute scan
    unsigned xattrLen = 0;
    fcString fullPath;
    fcString poolName;
    // Set requests reach the file system only while this is true (false in
    // the test processing mode).
    bool apply = true;

    int operator()(const char* name, int nameLength, const char*& value, int& valueLength,
                   int index) override;
    int getall(fcString& out, const char* pattern, const char* format) override;
    int getAcl(fcString& out, const char* spec) override;
    int xtable(fcString& out, const char* table, int tableLength, const char* column,
               int columnLength, const char* key, int keyLength) override;
    XtableCurry* makeXtableCurry(const char* table, int tableLength, const char* column,
                                 int columnLength) override;
    int set(const char* name, int nameLength, const char* value, int valueLength, int code,
            int flag, int last) override;
    int lweSend(const char* broker, const char* topic, int option, int length,
                const char* message) override;
    int lweSendSerialize(char** message) override;

    const fcString& fsName() const { return x_fsName; }

protected:
    // The file-system calls, one place each, so that tests can count or
    // fake them.
    virtual int nextXattr(const char** buffer, unsigned* remaining, const char** name,
                          unsigned* valueLength, const char** value);
    virtual int getacl(const char* path, int flags, void* buffer);

private:
    struct CacheEntry {
        int state;  // -2 not fetched, -1 absent, else the value's length
        const char* value;
    };
    // A position in the object's attribute buffer and the attribute there.
    struct XattrWalk {
        const char* position;
        unsigned remaining;
        const char* name = nullptr;  // null at the end
        const char* value = nullptr;
        unsigned length = 0;
    };
    // The next attribute (name null at the end): 0, or the failing step's code.
    int nextAttribute(XattrWalk& walk);
    // Finds the attribute in the buffer: 0 with the value, or -1.
    int findXattr(const char* name, int nameLength, const char*& value, int& valueLength);
    // Reads one ACL (access or default) and appends its text.
    int readAcl(fcString& out, int type, const char* typeWord, bool comment, bool dflt,
                bool& nfs4, bool& formatted);
    // The request buffer, at least size bytes (contents kept when not grown).
    char* requestBuffer(int size);

    fcString x_fsName;
    fcString x_scratchName;
    std::vector<CacheEntry> x_cache;
    char* x_request = nullptr;
    int x_requestSize = 0;
};
