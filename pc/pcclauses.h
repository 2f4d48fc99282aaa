// Clause objects and the three clause sets of the policy grammar. Adding a
// clause to its statement's set checks that its kind is new there and that
// its numbers are in range, then either keeps the clause (the expression
// clauses, THRESHOLD and REPLICATE, deleted with the set) or copies its
// value into the set and lets it be deleted. Errors are recorded through
// the compiler at the clause's keyword or number.
#pragma once

#include "pc/pclexcustom.h"
#include "pc/pcrulename.h"

class pcRules;
class pcClauses;
class extClauses;
class egrpClauses;

// add() results.
enum { ClauseKept = 0, ClauseCopied = 1, ClauseFailed = -1 };

class pcClause : public virtual DoublyLinked {
public:
    explicit pcClause(int keyword) : keyword(keyword) {}
    virtual int add(pcClauses& set, pcRules* rules) = 0;
    ~pcClause() override = default;
    Int32 keyword;  // token index of the clause's first keyword
};

class extClause : public virtual DoublyLinked {
public:
    explicit extClause(int keyword) : keyword(keyword) {}
    virtual int add(extClauses& set, pcRules* rules) = 0;
    ~extClause() override = default;
    Int32 keyword;
};

class egrpClause : public virtual DoublyLinked {
public:
    explicit egrpClause(int keyword) : keyword(keyword) {}
    virtual int add(egrpClauses& set, pcRules* rules) = 0;
    ~egrpClause() override = default;
    Int32 keyword;
};

// The numbers of REPLICATE and THRESHOLD.
class pcArray : public virtual DoublyLinked {
public:
    Int32 counts[2] = {-1, -1};
    double values[3] = {-1.0, -1.0, -1.0};
};

// A clause whose value is one name object (TO POOL, FROM POOL, OPTS and
// COMPRESS of the placement-type and list statements).
class pcNameClause : public pcClause {
public:
    pcNameClause(int keyword, const pcRuleName* name) : pcClause(keyword), name(name) {}
    const pcRuleName* name;
};

class toPoolClause : public pcNameClause {
public:
    using pcNameClause::pcNameClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class fromPoolClause : public pcNameClause {
public:
    using pcNameClause::pcNameClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class optsPcClause : public pcNameClause {
public:
    using pcNameClause::pcNameClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class compressClause : public pcNameClause {
public:
    using pcNameClause::pcNameClause;
    int add(pcClauses& set, pcRules* rules) override;
};

class fileset_listClause : public pcClause {
public:
    fileset_listClause(int keyword, const pcObjIdList* names) : pcClause(keyword), names(names) {}
    int add(pcClauses& set, pcRules* rules) override;
    const pcObjIdList* names;
};

class limitClause : public pcClause {
public:
    limitClause(int keyword, double limit) : pcClause(keyword), limit(limit) {}
    int add(pcClauses& set, pcRules* rules) override;
    double limit;
};

class replicateClause : public pcClause, public pcArray {
public:
    replicateClause(int keyword, int data, int metadata) : pcClause(keyword) {
        counts[0] = data;
        counts[1] = metadata;
    }
    int add(pcClauses& set, pcRules* rules) override;
    int dataReplicas() const { return counts[0]; }
    int metadataReplicas() const { return counts[1]; }
};

class thresholdClause : public pcClause, public pcArray {
public:
    thresholdClause(int keyword, double high, double low, double premigrate)
        : pcClause(keyword) {
        values[0] = high;
        values[1] = low;
        values[2] = premigrate;
    }
    int add(pcClauses& set, pcRules* rules) override;
    double high() const { return values[0]; }
    double low() const { return values[1]; }
    double premigrate() const { return values[2]; }
};

// Clauses that carry an SQL expression: the keyword and the token range of
// the expression, from the token after "(" (or after SHOW's label).
class pcExprClause : public pcClause, public pcTerminals {
public:
    pcExprClause(int keyword, const sqlLex& lex, int first, int last)
        : pcClause(keyword), pcTerminals(lex, first) {
        pcTerminals::add(lex, last);
    }
    using pcClause::add;
    using pcTerminals::add;
};

class weightClause : public pcExprClause {
public:
    using pcExprClause::pcExprClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class sizeClause : public pcExprClause {
public:
    using pcExprClause::pcExprClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class actionClause : public pcExprClause {
public:
    using pcExprClause::pcExprClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class showClause : public pcExprClause {
public:
    showClause(int keyword, const sqlLex& lex, int labelToken, int first, int last)
        : pcExprClause(keyword, lex, first, last), labelToken(labelToken) {}
    int add(pcClauses& set, pcRules* rules) override;
    Int32 labelToken;  // -1 without a label
};

class directories_plusClause : public pcClause {
public:
    using pcClause::pcClause;
    int add(pcClauses& set, pcRules* rules) override;
};
class excludeClause : public pcClause {
public:
    using pcClause::pcClause;
    int add(pcClauses& set, pcRules* rules) override;
};

// FROM and TO keys of CHANGE ENCRYPTION: the key's string token.
class fromKeyClause : public pcClause {
public:
    fromKeyClause(int keyword, int token) : pcClause(keyword), token(token) {}
    int add(pcClauses& set, pcRules* rules) override;
    Int32 token;
};
class toKeyClause : public pcClause {
public:
    toKeyClause(int keyword, int token) : pcClause(keyword), token(token) {}
    int add(pcClauses& set, pcRules* rules) override;
    Int32 token;
};

// The string clauses of EXTERNAL POOL, EXTERNAL LIST and ENCRYPTION
// specifications keep the string's token index.
class extStringClause : public extClause {
public:
    extStringClause(int keyword, int token) : extClause(keyword), token(token) {}
    Int32 token;
};
class execClause : public extStringClause {
public:
    using extStringClause::extStringClause;
    int add(extClauses& set, pcRules* rules) override;
};
class optsClause : public extStringClause {
public:
    using extStringClause::extStringClause;
    int add(extClauses& set, pcRules* rules) override;
};
class escapeClause : public extStringClause {
public:
    using extStringClause::extStringClause;
    int add(extClauses& set, pcRules* rules) override;
};
class algoClause : public extStringClause {
public:
    using extStringClause::extStringClause;
    int add(extClauses& set, pcRules* rules) override;
};
class combineClause : public extStringClause {
public:
    using extStringClause::extStringClause;
    int add(extClauses& set, pcRules* rules) override;
};
class wrapClause : public extStringClause {
public:
    using extStringClause::extStringClause;
    int add(extClauses& set, pcRules* rules) override;
};
class keysClause : public extClause {
public:
    keysClause(int keyword, const pcObjIdList* names) : extClause(keyword), names(names) {}
    int add(extClauses& set, pcRules* rules) override;
    const pcObjIdList* names;
};
class threshTypeClause : public extClause {
public:
    threshTypeClause(int keyword, int code) : extClause(keyword), code(code) {}
    int add(extClauses& set, pcRules* rules) override;
    Int32 code;
};
class sumSizeClause : public extClause {
public:
    sumSizeClause(int keyword, double size) : extClause(keyword), size(size) {}
    int add(extClauses& set, pcRules* rules) override;
    double size;
};

class priorityClause : public egrpClause {
public:
    priorityClause(int keyword, int token, int sign) : egrpClause(keyword), token(token), sign(sign) {}
    int add(egrpClauses& set, pcRules* rules) override;
    Int32 token;
    Int32 sign;
};
class vetoClause : public egrpClause {
public:
    vetoClause(int keyword, bool veto) : egrpClause(keyword), veto(veto) {}
    int add(egrpClauses& set, pcRules* rules) override;
    unsigned char veto;
};

// The clauses of MIGRATE, DELETE, EXCLUDE, LIST, EVENT, SET POOL, SET
// SNAP_POOL, RESTORE, SET ENCRYPTION and CHANGE ENCRYPTION.
class pcClauses : public DoublyLinked {
public:
    pcClauses() = default;
    ~pcClauses() override;
    // 0 when the clause was taken (kept or copied); else the add() result.
    int addcd(pcClause* clause, pcRules* rules);

    pcRules* rules = nullptr;
    const pcRuleName* toPool = nullptr;
    const pcRuleName* fromPool = nullptr;
    Int32 fromKey = -1;
    Int32 toKey = -1;
    weightClause* weight = nullptr;
    actionClause* action = nullptr;
    sizeClause* size = nullptr;
    thresholdClause* threshold = nullptr;
    double limit = -1.0;
    replicateClause* replicate = nullptr;
    const pcObjIdList* filesets = nullptr;
    bool directoriesPlus = false;
    bool exclude = false;
    Int32 showString = -1;
    showClause* show = nullptr;
    const pcRuleName* opts = nullptr;
    const pcRuleName* compress = nullptr;
};

// The clauses of EXTERNAL POOL, EXTERNAL LIST and ENCRYPTION specifications.
class extClauses : public DoublyLinked {
public:
    int addcd(extClause* clause, pcRules* rules);

    Int32 exec = 0;  // string token indexes, 0 absent
    Int32 opts = 0;
    Int32 escape = 0;
    Int32 algo = 0;
    Int32 combine = 0;
    Int32 wrap = 0;
    const pcObjIdList* keys = nullptr;
    double size = 0.0;
    Int32 threshType = -2;  // -2 absent
};

// The clauses of PARTITION.
class egrpClauses : public DoublyLinked {
public:
    int addcd(egrpClause* clause, pcRules* rules);
    // 0 without PRIORITY, else the number's value times the sign.
    double priority() const;

    pcRules* rules = nullptr;
    Int32 priorityToken = -1;
    Int32 prioritySign = 1;
    Int32 veto = -1;  // -1 absent, else 0 or 1
};
