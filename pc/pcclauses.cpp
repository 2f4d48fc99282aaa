// Adding clauses to their sets: the once-per-statement rule, the range
// checks of REPLICATE and THRESHOLD, and who keeps which clause.
#include "pc/pcclauses.h"

#include <cstdlib>

#include "pc/pcrules.h"

namespace {

// Puts parsed clauses one by one into their statement's set and reports repeats and bad numbers
// through pcRules. An addcd passes the clause to its virtual add, which compares the matching
// field with its "absent" value and stores into it only if it is still free. The result settles
// ownership: a kept clause belongs to the set and is deleted with it, while addcd deletes a copied
// or failed one at once. Absent values differ by field (null, false, -1, 0 or -2), so a test here
// must agree with the initial value in the set.
constexpr int RepeatedClause = -803;
constexpr int BadValue = -806;

// Returns ClauseFailed so that an add can report and leave in one statement. The field is not
// touched, so the first clause's value stands.
int repeated(pcRules* rules, int keyword, const char* text) {
    rules->logError(RepeatedClause, keyword, text);
    return ClauseFailed;
}

// Both ends are allowed: 0 and 100 pass, 100.5 does not. A NaN fails both comparisons and is
// refused.
bool inPercentRange(double v) { return v >= 0.0 && v <= 100.0; }
bool validCopies(int n) { return n >= 1 && n <= 3; }

}  // namespace

int toPoolClause::add(pcClauses& set, pcRules* rules) {
    if (set.toPool) return repeated(rules, keyword, "TO POOL");
    // Only the pointer is copied. Neither the clause nor the set deletes the name object, so it
    // must outlive the set; the same holds for FROM POOL, OPTS, COMPRESS and the fileset list.
    set.toPool = name;
    return ClauseCopied;
}

int fromPoolClause::add(pcClauses& set, pcRules* rules) {
    if (set.fromPool) return repeated(rules, keyword, "FROM POOL");
    set.fromPool = name;
    return ClauseCopied;
}

int optsPcClause::add(pcClauses& set, pcRules* rules) {
    if (set.opts) return repeated(rules, keyword, "OPTS");
    set.opts = name;
    return ClauseCopied;
}

int compressClause::add(pcClauses& set, pcRules* rules) {
    if (set.compress) return repeated(rules, keyword, "COMPRESS");
    set.compress = name;
    return ClauseCopied;
}

int fileset_listClause::add(pcClauses& set, pcRules* rules) {
    if (set.filesets) return repeated(rules, keyword, "FOR FILESET");
    set.filesets = names;
    return ClauseCopied;
}

int limitClause::add(pcClauses& set, pcRules* rules) {
    // The exact comparison works because -1.0 is the stored initial value and not a computed one.
    // A limit of 0 counts as present, so a second LIMIT after it is a repeat.
    if (set.limit != -1.0) return repeated(rules, keyword, "LIMIT");
    set.limit = limit;
    return ClauseCopied;
}

int directories_plusClause::add(pcClauses& set, pcRules* rules) {
    if (set.directoriesPlus) return repeated(rules, keyword, "DIRECTORIES_PLUS");
    set.directoriesPlus = true;
    return ClauseCopied;
}

int excludeClause::add(pcClauses& set, pcRules* rules) {
    if (set.exclude) return repeated(rules, keyword, "EXCLUDE");
    set.exclude = true;
    return ClauseCopied;
}

int fromKeyClause::add(pcClauses& set, pcRules* rules) {
    // Tests for a positive token index, so the initial -1 reads as absent. Only the index is
    // stored; the key's text stays with the lexer.
    if (set.fromKey > 0) return repeated(rules, keyword, "FROM key_name");
    set.fromKey = token;
    return ClauseCopied;
}

int toKeyClause::add(pcClauses& set, pcRules* rules) {
    if (set.toKey > 0) return repeated(rules, keyword, "TO key_name");
    set.toKey = token;
    return ClauseCopied;
}

int weightClause::add(pcClauses& set, pcRules* rules) {
    if (set.weight) return repeated(rules, keyword, "WEIGHT");
    // The clause itself is kept because it holds the token range of the expression, which is
    // needed after parsing. SIZE, ACTION and SHOW do the same.
    set.weight = this;
    return ClauseKept;
}

int sizeClause::add(pcClauses& set, pcRules* rules) {
    if (set.size) return repeated(rules, keyword, "SIZE");
    set.size = this;
    return ClauseKept;
}

int actionClause::add(pcClauses& set, pcRules* rules) {
    if (set.action) return repeated(rules, keyword, "ACTION");
    set.action = this;
    return ClauseKept;
}

int showClause::add(pcClauses& set, pcRules* rules) {
    // Tests the clause pointer and not showString, which stays -1 for a SHOW without a label.
    if (set.show) return repeated(rules, keyword, "SHOW");
    set.show = this;
    set.showString = labelToken;
    return ClauseKept;
}

// The numbers stand at the keyword's index plus 2, 4 and 6:
// KEYWORD ( n , n , n ).
int replicateClause::add(pcClauses& set, pcRules* rules) {
    if (set.replicate) return repeated(rules, keyword, "REPLICATE");
    // With the keyword at token 10, "(" is 11, the first number 12 and the second 14, so the error
    // points at the number itself.
    if (!validCopies(counts[0])) {
        rules->logError(BadValue, keyword + 2, "REPLICATE");
        return ClauseFailed;
    }
    // Here -1 means that the second number was not written and is skipped; a written 0 is refused.
    if (counts[1] != -1 && !validCopies(counts[1])) {
        rules->logError(BadValue, keyword + 4, "REPLICATE");
        return ClauseFailed;
    }
    set.replicate = this;
    return ClauseKept;
}

int thresholdClause::add(pcClauses& set, pcRules* rules) {
    if (set.threshold) return repeated(rules, keyword, "THRESHOLD");
    for (int i = 0; i < 3; i++) {
        // Only the first number is always written; -1.0 marks the others.
        if (i > 0 && values[i] == -1.0) continue;
        if (!inPercentRange(values[i])) {
            // For a keyword at token 20 the numbers stand at 22, 24 and 26, so a bad second number
            // (i = 1) is reported at 24. The first bad number ends the check and the set stays
            // without a threshold.
            rules->logError(BadValue, keyword + 2 + 2 * i, "THRESHOLD");
            return ClauseFailed;
        }
    }
    set.threshold = this;
    return ClauseKept;
}

// Deletes just the clauses whose add returned ClauseKept; those never added are null, which delete
// ignores.
pcClauses::~pcClauses() {
    delete weight;
    delete action;
    delete size;
    delete threshold;
    delete replicate;
    delete show;
}

// Takes over the clause whatever the outcome, so the caller must not use or delete it afterwards.
// ClauseCopied (1) becomes 0 for the caller, and only ClauseFailed (-1) comes through.
int pcClauses::addcd(pcClause* clause, pcRules* compiler) {
    rules = compiler;
    const int rc = clause->add(*this, compiler);
    if (rc != ClauseKept) delete clause;
    return rc == ClauseFailed ? rc : 0;
}

namespace {

// Shared by the six string clauses, each passing its own field of the set. Index 0 means absent
// here, unlike the -1 of the key tokens in pcClauses.
int storeString(Int32& slot, const extStringClause& clause, pcRules* rules, const char* text) {
    if (slot != 0) return repeated(rules, clause.keyword, text);
    slot = clause.token;
    return ClauseCopied;
}

}  // namespace

int execClause::add(extClauses& set, pcRules* rules) {
    return storeString(set.exec, *this, rules, "EXEC");
}
int optsClause::add(extClauses& set, pcRules* rules) {
    return storeString(set.opts, *this, rules, "OPTS");
}
int escapeClause::add(extClauses& set, pcRules* rules) {
    return storeString(set.escape, *this, rules, "ESCAPE");
}
int algoClause::add(extClauses& set, pcRules* rules) {
    return storeString(set.algo, *this, rules, "ALGO");
}
int combineClause::add(extClauses& set, pcRules* rules) {
    return storeString(set.combine, *this, rules, "COMBINE");
}
int wrapClause::add(extClauses& set, pcRules* rules) {
    return storeString(set.wrap, *this, rules, "WRAP");
}

int keysClause::add(extClauses& set, pcRules* rules) {
    if (set.keys) return repeated(rules, keyword, "KEYS");
    // The list is borrowed like the names in pcClauses: extClauses has no destructor that would
    // delete it.
    set.keys = names;
    return ClauseCopied;
}

int threshTypeClause::add(extClauses& set, pcRules* rules) {
    // Absent is -2, so a code of -1 or 0 still counts as a THRESHOLD that was given.
    if (set.threshType != -2) return repeated(rules, keyword, "THRESHOLD");
    set.threshType = code;
    return ClauseCopied;
}

// A first SIZE of 0 is indistinguishable from none, so a later SIZE then
// replaces it instead of counting as a repeat.
int sumSizeClause::add(extClauses& set, pcRules* rules) {
    if (set.size != 0.0) return repeated(rules, keyword, "SIZE");
    set.size = size;
    return ClauseCopied;
}

// No add for this set returns ClauseKept, so each clause is deleted here. A new kind that is kept
// would also need a destructor in extClauses.
int extClauses::addcd(extClause* clause, pcRules* rules) {
    const int rc = clause->add(*this, rules);
    if (rc != ClauseKept) delete clause;
    return rc == ClauseFailed ? rc : 0;
}

int priorityClause::add(egrpClauses& set, pcRules* rules) {
    if (set.priorityToken != -1) return repeated(rules, keyword, "PRIORITY");
    // The number stays a token index and is converted only in priority(); the sign is stored apart
    // from it.
    set.priorityToken = token;
    set.prioritySign = sign;
    return ClauseCopied;
}

int vetoClause::add(egrpClauses& set, pcRules* rules) {
    if (set.veto != -1) return repeated(rules, keyword, "VETO");
    // Stored as exactly 0 or 1, so that -1 can go on meaning that no VETO was given.
    set.veto = veto ? 1 : 0;
    return ClauseCopied;
}

int egrpClauses::addcd(egrpClause* clause, pcRules* compiler) {
    // Remembered because priority() later reads the number through this compiler's lexer, so the
    // compiler must still exist then.
    rules = compiler;
    const int rc = clause->add(*this, compiler);
    if (rc != ClauseKept) delete clause;
    return rc == ClauseFailed ? rc : 0;
}

double egrpClauses::priority() const {
    if (priorityToken == -1 || !rules) return 0.0;
    // Token text "5" with sign -1 gives -5.0. Text that does not start with a number gives 0 from
    // strtod.
    return std::strtod(rules->lexer().getValue(priorityToken), nullptr) * prioritySign;
}
