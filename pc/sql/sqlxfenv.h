// The environment, configuration and lookup functions: getenv, getqzconfig,
// getInfo, getDetail, getCredentials, getSys, setSys, Xtable, getUserName,
// getGroupName, PercentEncode and IntToBase; and the database-wide lookup
// map and name caches they (and the command functions) use. Those maps are
// the database's and unlocked: one thread evaluates a database's queries.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>

#include "pc/sql/sqlxfnode.h"

// Text to text, for setSys/getSys and the command functions' "RC" and
// "RESULT"; made by the host, which keeps it as long as the database.
class sqlLookupMap : public std::map<fcString, fcString> {};
// Id to name; an empty name records that the id has none.
class sqlIdNameMap : public std::map<UInt32, fcString> {};

class sqlxfGetenv : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 350;

    sqlxfGetenv() = default;
    sqlxfGetenv(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    // For the derived classes: this class's level first, then theirs.
    sqlxfGetenv(sqlQueryRep* query, int token, sqlFunction** args, int count, int level,
                bool mayFold);
    // The shared start of evaluate: the argument, and NULL for a NULL one.
    // 1 when the result is settled (NULL), 0 to go on, -1 on failure.
    int evaluateSingle();
};

// A constant name runs the configuration command once, at preparation. A
// name from a row starts a process per file under the evaluation lock, and
// is safe only because the name is always passed as one single-quoted word.
class sqlxfGetqzconfig : public sqlxfGetenv {
public:
    sqlxfGetqzconfig() = default;
    sqlxfGetqzconfig(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    fcString output;
};

// getInfo, getDetail and getCredentials: the service's text for a key.
class sqlxfGetInfo : public sqlxfGetenv {
public:
    static constexpr int FeatureLevel = 412;

    sqlxfGetInfo() = default;
    sqlxfGetInfo(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    virtual int ask(sqlXattrMap* service, fcString& out, const char* key, int length);
    fcString output;
};

class sqlxfGetDetail : public sqlxfGetInfo {
public:
    sqlxfGetDetail() = default;
    sqlxfGetDetail(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    int ask(sqlXattrMap* service, fcString& out, const char* key, int length) override;
};

class sqlxfGetCredentials : public sqlxfGetInfo {
public:
    sqlxfGetCredentials() = default;
    sqlxfGetCredentials(sqlQueryRep* query, int token, sqlFunction** args, int count);
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    int ask(sqlXattrMap* service, fcString& out, const char* key, int length) override;
};

class sqlxfGetSys : public sqlxfGetenv {
public:
    sqlxfGetSys() = default;
    sqlxfGetSys(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;
};

class sqlxfSetSys : public sqlxfGetenv {
public:
    sqlxfSetSys() = default;
    sqlxfSetSys(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;
};

class sqlxfGetUserName : public sqlxfGetenv {
public:
    // Past this the name lookup gives up: NULL, and the id cached as nameless.
    static constexpr long MaxBufferSize = 1L << 20;

    sqlxfGetUserName() = default;
    sqlxfGetUserName(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    virtual sqlIdNameMap* cache();
    // The system database's name of id; false when none (or past the cap).
    virtual bool lookUp(UInt32 id, fcString& name);
};

class sqlxfGetGroupName : public sqlxfGetUserName {
public:
    sqlxfGetGroupName() = default;
    sqlxfGetGroupName(sqlQueryRep* query, int token, sqlFunction** args, int count);
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    sqlIdNameMap* cache() override;
    bool lookUp(UInt32 id, fcString& name) override;
};

class sqlxfXtable : public sqlxfNode {
public:
    sqlxfXtable() = default;
    sqlxfXtable(sqlQueryRep* query, int token, sqlFunction** args, int count);
    ~sqlxfXtable() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    sqlXattrMap::XtableCurry* curry = nullptr;  // owned
    fcString output;
};

class sqlxfPercentEncode : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 422;

    sqlxfPercentEncode() = default;
    sqlxfPercentEncode(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    fcString encoded;
};

class sqlxfIntToBase : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 422;
    static constexpr int MaxDigits = 65;  // 64 binary digits and a sign

    sqlxfIntToBase() = default;
    sqlxfIntToBase(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    // The number as assigned to a LARGEINT (so '12' counts as 12 and a
    // date as its day number); made at prepare, owned by the query.
    sqlValueBase* wide = nullptr;
};

// One name lookup of the password or group database: 0 with *found set (or
// null when there is no entry), or an errno value.
typedef int (*sqlxfNameLookup)(void* context, char* buffer, size_t size, const char** found);
// Runs lookup with a buffer of size bytes, doubled on ERANGE or ENOMEM but
// never beyond cap; true with the name (and the size remembered) when found.
bool sqlxfLookUpName(std::atomic<long>& remembered, long size, long cap, fcString& name,
                     sqlxfNameLookup lookup, void* context);

sqlFunction* sqlxfGetenv_use();
sqlFunction* sqlxfGetqzconfig_use();
sqlFunction* sqlxfSetSys_use();
sqlFunction* sqlxfGetSys_use();
sqlFunction* sqlxfGetInfo_use();
sqlFunction* sqlxfGetDetail_use();
sqlFunction* sqlxfGetCredentials_use();
sqlFunction* sqlxfXtable_use();
sqlFunction* sqlxfGetUserName_use();
sqlFunction* sqlxfGetGroupName_use();
sqlFunction* sqlxfPercentEncode_use();
sqlFunction* sqlxfIntToBase_use();
