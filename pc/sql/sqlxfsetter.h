// The attribute and event setters: setXattr writes or removes an extended
// attribute of the file being evaluated; setSpecial, setEventAttr and
// setDataEvent hand their request to the attribute service. Each yields
// TRUE when the service accepts and NULL otherwise, so it can stand in a
// condition; only a key the service rejects is an error (-404).
#pragma once

#include "pc/sql/sqlxfnode.h"

class sqlxfSetXattr : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 350;

    sqlxfSetXattr() = default;
    sqlxfSetXattr(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    // The service's key conversion of the current name; -1 (with -404
    // recorded) when it rejects the name.
    int convertKey(sqlXattrMap* service);

    Int32 nameIndex = -1;
    UInt8 validated = 0;
    Int32 kind = 0;
    const char* key = nullptr;  // not owned
    Int32 keyLength = 0;
    fcString valueText;
};

// setSpecial and setEventAttr: two names and one or two values.
class sqlxfSetSpecial : public sqlxfNode {
public:
    sqlxfSetSpecial() = default;
    sqlxfSetSpecial(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    virtual int send(sqlXattrMap* service, const sqlValueBase* first, const sqlValueBase* second);
};

class sqlxfSetEventAttr : public sqlxfSetSpecial {
public:
    sqlxfSetEventAttr() = default;
    sqlxfSetEventAttr(sqlQueryRep* query, int token, sqlFunction** args, int count);
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

protected:
    int send(sqlXattrMap* service, const sqlValueBase* first, const sqlValueBase* second) override;
};

class sqlxfSetDataEvent : public sqlxfNode {
public:
    sqlxfSetDataEvent() = default;
    sqlxfSetDataEvent(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;
};

sqlFunction* sqlxfSetXattr_use();
sqlFunction* sqlxfSetSpecial_use();
sqlFunction* sqlxfSetEventAttr_use();
sqlFunction* sqlxfSetDataEvent_use();
