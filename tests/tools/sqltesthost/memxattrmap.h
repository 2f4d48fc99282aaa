// MemXattrMap: the test host's attribute service. It answers as the policy
// engine's service does for the file being evaluated: attribute values by
// name with a per-index cache over the announced names, the attribute list
// in a key/value format with a shell pattern, an ACL text per form and
// lookups in small in-memory tables. Setting, sending, pool changes and the
// lock hand-over are logged with configurable answers; the requests the
// policy engine does not serve (setSpecial, setEventAttr, setDataEvent,
// getInfo, getDetail, getCredentials) answer -3 until a test serves them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pc/sql/sqlhost.h"

class MemDatabase;

class MemXattrMap : public sqlXattrMap {
public:
    struct SetCall {
        std::string key;
        bool hasValue;
        std::string value;
        int length, nameIndex, flag, kind;
    };
    struct SendCall {
        std::string broker, topic;
        int mode, length;
        bool hasText;
        std::string text;
    };
    struct PoolCall {
        std::string pool;
        Int32 n[4];
    };
    struct PairCall {
        std::string op, first, second, v1, v2;  // v2 "(absent)" when none
    };

    // The current file's attributes, in the file's order. Change them through
    // newFile, or call newFile after changing them, so that the per-index
    // cache forgets the previous file.
    std::vector<std::pair<std::string, std::string>> attrs;
    void newFile() { cache.clear(); }
    void newFile(std::vector<std::pair<std::string, std::string>> a) {
        attrs = std::move(a);
        cache.clear();
    }
    // The names whose indexes operator() may cache: those the database was
    // told of (registerXAMname). Without a database no index is cached.
    void announcedBy(const MemDatabase* db) { names = db; }
    // Searches of the attribute list made by operator() (cache misses).
    int searches = 0;

    int operator()(const char* name, int nameLength, const char*& value, int& valueLength,
                   int index) override;

    // getall: a nonzero answer is returned before anything is appended.
    int getallAnswer = 0;
    std::string getallPattern, getallFormat;  // of the last call, "(null)" for none
    int getall(fcString& out, const char* pattern, const char* format) override;

    // getAcl: "acl:" and the form (native, nfs4, posix, samba), "#" for the
    // variant text and " default" when the default ACL is asked for too; -1
    // for an unknown form. A nonzero answer is returned instead.
    int aclAnswer = 0;
    std::string aclForm;  // of the last call, "(null)" for none
    int getAcl(fcString& out, const char* aclForm) override;

    std::map<std::string, std::string> info, detail, credentials;
    bool infoServed = false, detailServed = false, credentialsServed = false;
    int detailPrepareAnswer = 0;
    std::vector<std::string> detailPrepared;
    int getInfo(fcString& out, const char* key, int length) override;
    int getDetail(fcString& out, const char* key, int length) override;
    int getDetail_Prepare(const char* key, int length) override;
    int getCredentials(fcString& out, const char* key, int length) override;

    // table -> column -> key -> value; 2 for anything missing.
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> tables;
    int xtableCalls = 0, curriesMade = 0;
    int xtable(fcString& out, const char* table, int tl, const char* column, int cl,
               const char* key, int kl) override;
    XtableCurry* makeXtableCurry(const char* table, int tl, const char* column,
                                 int cl) override;

    std::vector<SetCall> sets;
    int setAnswer = 0;
    int set(const char* key, int kl, const char* value, int vl, int nameIndex, int flag,
            int kind) override;
    // Key conversion: the name unchanged with kind validateKind, or the
    // nonzero validateAnswer.
    int validateAnswer = 0, validateKind = 0, validateCalls = 0;
    std::string lastValidatedValue;
    int validate_key_convert(const char* name, int nl, int* kind, const char** key, int* kl,
                             const char* value, int vl) override;

    std::vector<PoolCall> pools;
    int poolAnswer = 0;
    int chPoolRepl(const char* pool, Int32 a, Int32 b, Int32 c, Int32 d) override;

    int specialAnswer = NoService, eventAttrAnswer = NoService, dataEventAnswer = NoService;
    std::vector<PairCall> pairs;
    int setSpecial(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                   sqlValue* b) override;
    int setEventAttr(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                     sqlValue* b) override;
    std::vector<std::vector<long>> dataEvents;
    int setDataEvent(unsigned a, unsigned b, long c, long d) override;

    std::vector<SendCall> sends;
    int sendAnswer = 0;
    int lweSend(const char* broker, const char* topic, int mode, int length,
                const char* message) override;

    int releaseAnswer = 0, reacquireAnswer = 0, releases = 0, reacquires = 0;
    int releaseFileLock() override;
    int reacquireFileLock() override;

    // A value's text as the call logs show it; "(absent)" for none.
    static std::string valueText(const sqlValue* v);

private:
    struct Cached {
        bool found;
        std::string value;
    };
    const MemDatabase* names = nullptr;
    std::map<int, Cached> cache;
};

// The test host's snapshot-id map: (fileset, snapshot) to id, the fileset ""
// for a name given without one. Every question is logged.
class MemSnapidMap : public sqlSnapidMap {
public:
    struct Ask {
        bool hasFileset;
        std::string fileset, snapshot;
    };
    std::map<std::pair<std::string, std::string>, long> ids;
    std::vector<Ask> asked;

    // 0 with the id, or 2 (no such snapshot) with id 0.
    int operator()(const char* fileset, int filesetLength, const char* snapshot,
                   int snapshotLength, long& id) override;
};
