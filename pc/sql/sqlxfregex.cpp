// Regex, RegexReplace and CountSubstr. The flags pick the dialect: 'x'
// extended and 'b' basic regular expressions, 'f' a wildcard, 'i' before
// the mode for case-insensitive matching, 'g' at the end of RegexReplace's
// flags for every match. Subjects and patterns are matched as NUL-terminated
// copies kept in the node, so rows after the first reuse their buffers.
#include "pc/sql/sqlxfregex.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlxfnode.h"
#include "pc/sql/sqlxfregexbt.h"
#include "pc/sql/sqlxfun.h"

namespace {

const char* const kPlace = "pc/sql/sqlxfregex";

// The extended functions hand subEval and cleanup to every argument.
int subEvalAll(sqlFunction* const* args, int count, int flag) {
    for (int i = 0; i < count; i++)
        if (args[i] && args[i]->subEval(flag) != 0) return -1;
    return 0;
}

int checkCharArgs(sqlFunction* const* args, int count) {
    for (int i = 0; i < count; i++)
        if (args[i] && sqlCheckCharArg(args[i]) != 0) return -1;
    return 0;
}

}  // namespace

// ---- Regex ----

sqlxfRegex::sqlxfRegex() : sqlxfRegex(0) {}

sqlxfRegex::sqlxfRegex(int replace)
    : sqlFunction(),
      subject(nullptr),
      pattern(nullptr),
      flags(nullptr),
      compiled(),
      hasCompiled(0),
      caseFlag(0),
      wildcardFlag(0),
      replaceFlag(UInt8(replace)),
      globalFlag(0),
      bounded(),
      useBounded(0) {}

sqlxfRegex::sqlxfRegex(sqlQueryRep* q, int token, sqlFunction* s, sqlFunction* p,
                       sqlFunction* f)
    : sqlxfRegex(q, token, s, p, f, 0) {}

sqlxfRegex::sqlxfRegex(sqlQueryRep* q, int token, sqlFunction* s, sqlFunction* p,
                       sqlFunction* f, int replace)
    : sqlFunction(q, Xfun, token),
      subject(s),
      pattern(p),
      flags(f),
      compiled(),
      hasCompiled(0),
      caseFlag(0),
      wildcardFlag(0),
      replaceFlag(UInt8(replace)),
      globalFlag(0),
      bounded(),
      useBounded(0) {
    sqlFunction* args[3] = {subject, pattern, flags};
    flagsFrom(args, 3);
    raiseFeatureLevel(FeatureLevel);
}

sqlxfRegex::~sqlxfRegex() { releasePattern(); }

void sqlxfRegex::releasePattern() {
    if (!hasCompiled) return;
    regfree(&compiled);
    hasCompiled = 0;
    useBounded = 0;
}

sqlFunction* sqlxfRegex::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    if (sqlxfCheckArgCount(q, token, name(), count, 2, 3) != 0) return nullptr;
    return new (kPlace, __LINE__, 0u)
        sqlxfRegex(q, token, args[0], args[1], count > 2 ? args[2] : nullptr);
}

bool sqlxfRegex::patternIsFixed() const {
    return pattern->isConstant() && (!flags || flags->isConstant());
}

int sqlxfRegex::prepareOperands(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[3] = {subject, pattern, flags};
    if (prepareArgs(args, 3, scope, inAggregate, groupCheck) != 0) return -1;
    return checkCharArgs(args, 3);
}

namespace {

// Counted repetition is compiled by copying what it repeats, so nested
// counts multiply: ((a{255}){255}){255} asks regcomp for 16 million copies
// and gigabytes of memory. "x+" is compiled as "xx*", a copy as well, so
// each stacked or nested "+" doubles the size: a followed by twenty "+"
// takes most of a gigabyte. This estimates the compiled size of a pattern
// (each atom 1, a group its content and 1, "*" and "?" 1 more on what they
// follow, "+" twice that and 1, a counted repetition times its upper bound,
// or its lower bound plus one when open) and stops counting past the limit.
constexpr double MaxCompiledAtoms = 100000;
// Atoms that can match empty (under "*" or "?", a count from 0, a group
// with an empty alternative, and copies of them) cost more: regcomp gives
// each the empty-match closure of the others around it, so time and memory
// grow with the square of their number, and faster where "+" copies them:
// "(b*){10000}" takes 800 MB, "(b)+*" and twelve "+" 1.7 GB and 20 seconds.
constexpr double MaxAtomsMatchingEmpty = 2000;
// And where one atom matches empty in several ways (a group with empty
// alternatives), every copy multiplies them: "(a|||||||||||||||||||)+++++"
// keeps regcomp busy for minutes. The ways an atom has to match empty are
// counted (a group: the sum over its alternatives of the product over their
// atoms; "*" and "?" one more; a copy times the ways of what it copies).
constexpr double MaxWaysToMatchEmpty = 50000;
// Copies stacked on one atom that already matches empty nest its empty
// paths as deep: "x+?+?+++?+?+++" takes regcomp seconds. A few are allowed.
constexpr int MaxCopiesOfEmpty = 4;
// An anchor or a word boundary before them ("^", "$", "\b", "\<" and the
// like) makes regcomp follow those empty paths once more for each context:
// "^b??????+++" takes it seconds where "b??????+++" takes none, and
// "^b??++++" four seconds. Fewer copies and ways are allowed then.
constexpr int MaxCopiesOfEmptyAnchored = 3;
constexpr double MaxWaysToMatchEmptyAnchored = 200;
//
// Back-references are matched by backtracking, whose time grows as a power
// of the subject's length, and explodes when the text a group took can be
// split several ways: "(a*)*\1b" against a name of 150 'a's takes the C
// library half a minute and a gigabyte. Every pattern with a back-reference
// is therefore matched by the bounded matcher, which gives up after a fixed
// number of steps; the shapes known to explode on any long name (a repeated
// group, two repetitions) are still refused at once, before any row.

// Reads "m", "m,", "m,n" up to the closing brace (after p); the factor, or 1
// when the text is no interval (regcomp then judges it). lower: m.
double intervalFactor(const char*& p, const char* end, bool extended, double& lower) {
    const char* q = p;
    double lo = 0, hi = -1;
    bool digits = false;
    while (q < end && *q >= '0' && *q <= '9') {
        lo = lo * 10 + (*q++ - '0');
        digits = true;
    }
    if (!digits) return 1;
    if (q < end && *q == ',') {
        q++;
        if (q < end && *q >= '0' && *q <= '9') {
            hi = 0;
            while (q < end && *q >= '0' && *q <= '9') hi = hi * 10 + (*q++ - '0');
        }
    } else {
        hi = lo;
    }
    if (!extended) {
        if (q + 1 >= end || q[0] != '\\' || q[1] != '}') return 1;
        q += 2;
    } else {
        if (q >= end || *q != '}') return 1;
        q++;
    }
    p = q;
    lower = lo;
    return hi < 0 ? lo + 1 : (hi < 1 ? 1 : hi);
}

// The estimate of one open group: its atoms so far and its last atom (its
// size, whether it can match empty, and how much of it can), and the atoms
// of the group that can match empty.
struct GroupEstimate {
    double atoms = 0;
    double lastSize = 0;
    bool lastMatchesEmpty = false;
    double lastEmptyAtoms = 0;
    double lastWays = 0;        // ways the last atom matches empty
    double lastCopiedWays = 0;  // those of the atom each copy repeats
    int lastCopiesOfEmpty = 0;  // copies made of it once it matched empty
    double emptyAtoms = 0;
    bool alternativeMatchesEmpty = true;  // every atom of it so far
    bool someAlternativeMatchesEmpty = false;
    double alternativeWays = 1;  // product over the atoms of this alternative
    double ways = 0;             // sum over the alternatives ended

    // The last atom is complete: a new one begins, a bar or a close comes.
    void endAtom() {
        emptyAtoms += lastMatchesEmpty ? lastSize : lastEmptyAtoms;
        if (lastSize > 0 && !lastMatchesEmpty) alternativeMatchesEmpty = false;
        if (lastSize > 0) alternativeWays *= lastWays;
        lastSize = lastEmptyAtoms = lastWays = lastCopiedWays = 0;
        lastMatchesEmpty = false;
        lastCopiesOfEmpty = 0;
    }
    void newAtom(double size, bool matchesEmpty, double empty, double emptyWays) {
        endAtom();
        atoms += size;
        lastSize = size;
        lastMatchesEmpty = matchesEmpty;
        lastEmptyAtoms = empty;
        lastWays = lastCopiedWays = emptyWays;
        lastCopiesOfEmpty = 0;
    }
    void endAlternative() {
        endAtom();
        someAlternativeMatchesEmpty |= alternativeMatchesEmpty;
        alternativeMatchesEmpty = true;
        ways += alternativeWays;
        alternativeWays = 1;
    }
};

}  // namespace

bool sqlxfRegexPatternTooLarge(const char* p, int length, bool extended, bool& backReference) {
    const char* end = p + length;
    std::vector<GroupEstimate> groups(1);
    backReference = false;
    bool repeatedGroup = false, lastWasGroup = false, anchored = false;
    int repetitions = 0;
    auto maxCopies = [&] { return anchored ? MaxCopiesOfEmptyAnchored : MaxCopiesOfEmpty; };
    auto maxWays = [&] { return anchored ? MaxWaysToMatchEmptyAnchored : MaxWaysToMatchEmpty; };
    while (p < end) {
        GroupEstimate& g = groups.back();
        const char c = *p++;
        bool open = false, close = false, interval = false, plus = false, optional = false;
        bool bar = false;
        if (c == '\\' && p < end) {
            const char e = *p++;
            if (!extended && e == '(') open = true;
            else if (!extended && e == ')') close = true;
            else if (!extended && e == '|') bar = true;
            else if (!extended && e == '{') interval = true;
            else if (!extended && e == '+') plus = true;
            else if (!extended && e == '?') optional = true;
            else if (e >= '1' && e <= '9') backReference = true;
            else if (e && strchr("bB<>`'", e)) anchored = true;
        } else if (c == '^' || c == '$') {
            anchored = true;  // and an atom, as any other character
        } else if (extended && c == '(') {
            open = true;
        } else if (extended && c == ')') {
            close = true;
        } else if (extended && c == '|') {
            bar = true;
        } else if (extended && c == '{') {
            interval = true;
        } else if (extended && c == '+') {
            plus = true;
        } else if (c == '*' || (extended && c == '?')) {
            optional = true;
        } else if (c == '[') {
            // A bracket expression is one atom.
            const char* bracketEnd = sqlRegexBracketEnd(p, end);
            p = bracketEnd ? bracketEnd : end;
        }
        if (open) {
            groups.emplace_back();
            lastWasGroup = false;
            continue;
        }
        // "?" repeats nothing; "*", "+" and an interval do.
        const bool repeat = plus || interval || (optional && c == '*');
        if (repeat) {
            repetitions++;
            if (lastWasGroup) repeatedGroup = true;
        }
        lastWasGroup = close && groups.size() > 1;
        if (close && groups.size() > 1) {
            GroupEstimate& inner = groups.back();
            inner.endAlternative();
            const double size = inner.atoms + 1;
            const bool matchesEmpty = inner.someAlternativeMatchesEmpty;
            const double empty = inner.emptyAtoms, ways = inner.ways;
            groups.pop_back();
            groups.back().newAtom(size, matchesEmpty, empty, ways);
        } else if (bar) {
            g.endAlternative();
            g.atoms += 1;
        } else if (plus) {
            if (g.lastMatchesEmpty && ++g.lastCopiesOfEmpty > maxCopies()) return true;
            g.atoms += g.lastSize + 1;
            g.lastSize = 2 * g.lastSize + 1;
            g.lastEmptyAtoms *= 2;
            g.lastWays *= g.lastCopiedWays;
        } else if (optional) {
            g.atoms += 1;
            g.lastSize += 1;
            g.lastMatchesEmpty = true;
            g.lastWays += 1;
            // A later copy repeats the atom with this "?" or "*": "a" and
            // twenty "?" match empty in twenty ways, and four "+" on them
            // keep regcomp busy for seconds.
            g.lastCopiedWays = g.lastWays;
        } else if (interval) {
            if (g.lastMatchesEmpty && ++g.lastCopiesOfEmpty > maxCopies()) return true;
            double lower = 1;
            const double factor = intervalFactor(p, end, extended, lower);
            g.atoms += g.lastSize * (factor - 1);
            g.lastSize *= factor;
            g.lastEmptyAtoms *= factor;
            g.lastWays *= std::pow(g.lastCopiedWays, factor - 1);
            if (lower == 0) {
                g.lastMatchesEmpty = true;
                g.lastWays = std::max(g.lastWays, 1.0);
            }
        } else if (!close) {
            g.newAtom(1, false, 0, 0);
        }
        if (groups.back().atoms > MaxCompiledAtoms) return true;
        if (groups.back().lastWays > maxWays()) return true;
    }
    if (backReference && (repeatedGroup || repetitions > 1)) return true;
    double total = 0, empty = 0;
    for (GroupEstimate& g : groups) {
        g.endAtom();
        total += g.atoms;
        empty += g.emptyAtoms;
    }
    return total > MaxCompiledAtoms || empty > MaxAtomsMatchingEmpty;
}

int sqlxfRegex::compilePat() {
    caseFlag = wildcardFlag = globalFlag = 0;
    releasePattern();
    if (evaluateArg(pattern) != 0) return -1;
    if (sqlArgIsNull(pattern)) {
        resultValue->nullify();
        return -2;
    }
    const char* f = "x";
    int n = 1;
    if (flags) {
        if (evaluateArg(flags) != 0) return -1;
        if (sqlArgIsNull(flags)) {
            resultValue->nullify();
            return -2;
        }
        f = flags->getResult()->getCharPtr();
        n = flags->getResult()->getCharLength();
    }
    // 'g' comes after the mode letter: "xg", "ixg"; "g" or "ig" stay invalid.
    if (replaceFlag && n > 0 && f[n - 1] == 'g') {
        globalFlag = 1;
        n--;
    }
    if (n == 2 && f[0] == 'i') caseFlag = 1;
    const char mode = n == 1 + caseFlag ? f[caseFlag] : '\0';
    const bool valid =
        mode == 'x' || mode == 'b' || (mode == 'f' && !replaceFlag && !caseFlag);
    if (!valid) {
        query->logInvalidArg(-404, flags->tokenIndex, flags->getResult(), tokenIndex, name());
        return -1;
    }
    const sqlValueBase* p = pattern->getResult();
    wildcardPattern.set(p->getCharPtr(), p->getCharLength());
    if (mode == 'f') {
        wildcardFlag = 1;
        return 0;
    }
    // Regex asks only whether it matches; RegexReplace needs the groups.
    const int cflags = (mode == 'x' ? REG_EXTENDED : 0) | (caseFlag ? REG_ICASE : 0) |
                       (replaceFlag ? 0 : REG_NOSUB);
    bool backReference = false;
    if (sqlxfRegexPatternTooLarge(wildcardPattern.c_str(), wildcardPattern.length(),
                                  mode == 'x', backReference) ||
        regcomp(&compiled, wildcardPattern.c_str(), cflags) != 0) {
        query->logInvalidArg(-404, pattern->tokenIndex, p, tokenIndex, name());
        return -1;
    }
    hasCompiled = 1;
    if (backReference) {
        if (!bounded) bounded = std::make_unique<sqlRegexBounded>();
        if (bounded->compile(wildcardPattern.c_str(), wildcardPattern.length(), mode == 'x',
                             caseFlag) != 0) {
            releasePattern();
            query->logInvalidArg(-404, pattern->tokenIndex, p, tokenIndex, name());
            return -1;
        }
        useBounded = 1;
    }
    return 0;
}

const char* sqlxfRegex::subjectText() {
    const sqlValueBase* s = subject->getResult();
    subjectCopy.set(s->getCharPtr(), s->getCharLength());
    return subjectCopy.c_str();
}

int sqlxfRegex::findMatch(const char* text, regmatch_t* groups, int groupCount) {
    if (!useBounded) return regexec(&compiled, text, size_t(groupCount), groups, 0);
    switch (bounded->search(text, groups, groupCount)) {
        case sqlRegexBounded::Matched:
            return 0;
        case sqlRegexBounded::NoMatch:
            return REG_NOMATCH;
        case sqlRegexBounded::BudgetSpent:
            break;
    }
    resultValue->nullify();
    query->logInvalidArg(-417, subject->tokenIndex, subject->getResult(), tokenIndex, name());
    return -1;
}

int sqlxfRegex::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareOperands(scope, inAggregate, groupCheck) != 0) return -1;
    resultValue = new (kPlace, __LINE__, 0u) sqlBooleanValue(query);
    sqlFunction* args[3] = {subject, pattern, flags};
    complexity = complexityOf(args, 3) + 2;
    if (patternIsFixed()) {
        const int rc = compilePat();
        if (rc == -2) {
            // A NULL pattern or flags: NULL for good, never evaluated.
            constant = 1;
            return 0;
        }
        if (rc != 0) return -1;
    }
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlxfRegex::subEval(int flag) {
    sqlFunction* args[3] = {subject, pattern, flags};
    return subEvalAll(args, 3, flag);
}

int sqlxfRegex::startRow() {
    if (evaluateArg(subject) != 0) return -1;
    if (sqlArgIsNull(subject)) {
        resultValue->nullify();
        return 1;
    }
    if (!patternIsFixed()) {
        const int rc = compilePat();
        if (rc != 0) return rc == -2 ? 1 : rc;
    }
    // The steps are counted per row, over every match a global replace finds.
    if (useBounded) bounded->resetSteps();
    return 0;
}

int sqlxfRegex::evaluate() {
    if (const int rc = startRow(); rc != 0) return rc < 0 ? -1 : 0;
    const char* text = subjectText();
    int outcome;
    bool matched;
    if (wildcardFlag) {
        outcome = fnmatch(wildcardPattern.c_str(), text, 0);
        matched = outcome == 0;
        if (outcome == FNM_NOMATCH) outcome = 0;
    } else {
        outcome = findMatch(text, nullptr, 0);
        if (outcome < 0) return -1;
        matched = outcome == 0;
        if (outcome == REG_NOMATCH) outcome = 0;
    }
    if (outcome != 0) {
        resultValue->nullify();
        query->logInvalidArg(-404, subject->tokenIndex, subject->getResult(), tokenIndex, name());
        return -1;
    }
    resultValue->setBoolean(matched ? SQL::True : SQL::False);
    return 0;
}

void sqlxfRegex::cleanup() {
    sqlFunction* args[3] = {subject, pattern, flags};
    sqlCleanupArgs(args, 3);
}

const char* sqlxfRegex::name() const { return "Regex"; }

// ---- RegexReplace ----

namespace {

// States of an open condition \( .. \? .. \: .. \).
enum ConditionState { Condition = 0, ThenTrue = 1, ThenFalse = 2, ElseSkip = 3 };

// The position of the next backslash in text[from .. n), or n.
int nextBackslash(const char* text, int from, int n) {
    while (from < n && text[from] != '\\') from++;
    return from;
}

// What escapeCode answers for a \c that is no code (a literal c).
constexpr int NotACode = 10;

// The code of \c: a group 0 to 9 or a negative mark.
int escapeCode(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
        case '^':
            return sqlxfRegexReplace::Prefix;
        case '$':
            return sqlxfRegexReplace::Suffix;
        case '(':
            return sqlxfRegexReplace::OpenCondition;
        case '?':
            return sqlxfRegexReplace::Then;
        case ':':
            return sqlxfRegexReplace::Else;
        case ')':
            return sqlxfRegexReplace::CloseCondition;
        default:
            return NotACode;
    }
}

void cutBack(fcString& output, int mark) { output = output(0, mark); }

}  // namespace

sqlxfRegexReplace::sqlxfRegexReplace()
    : sqlxfRegex(1),
      parts(nullptr),
      partCount(0),
      partCapacity(0),
      conditions(nullptr),
      replacement(nullptr),
      matches() {}

sqlxfRegexReplace::sqlxfRegexReplace(sqlQueryRep* q, int token, sqlFunction* s, sqlFunction* p,
                                     sqlFunction* r, sqlFunction* f)
    : sqlxfRegex(q, token, s, p, f, 1),
      parts(nullptr),
      partCount(0),
      partCapacity(0),
      conditions(nullptr),
      replacement(r),
      matches() {
    sqlFunction* args[4] = {subject, pattern, replacement, flags};
    flagsFrom(args, 4);
    raiseFeatureLevel(FeatureLevel);
}

sqlxfRegexReplace::~sqlxfRegexReplace() {
    delete[] parts;
    delete[] conditions;
}

sqlFunction* sqlxfRegexReplace::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                          int count) {
    if (sqlxfCheckArgCount(q, token, name(), count, 3, 4) != 0) return nullptr;
    return new (kPlace, __LINE__, 0u)
        sqlxfRegexReplace(q, token, args[0], args[1], args[2], count > 3 ? args[3] : nullptr);
}

void sqlxfRegexReplace::addPart(const char* text, int lengthOrCode) {
    if (partCount == partCapacity) {
        // Parts and the condition stack grow together: conditions never
        // outnumber parts.
        const int capacity = partCapacity ? 2 * partCapacity : 8;
        ReplacePart* grown = new (kPlace, __LINE__, 0u) ReplacePart[capacity];
        if (partCount) std::memcpy(grown, parts, sizeof(ReplacePart) * size_t(partCount));
        delete[] parts;
        parts = grown;
        delete[] conditions;
        conditions = new (kPlace, __LINE__, 0u) SE[capacity];
        partCapacity = capacity;
    }
    parts[partCount].text = text;
    parts[partCount].lengthOrCode = lengthOrCode;
    partCount++;
}

int sqlxfRegexReplace::compileReplace() {
    partCount = 0;
    if (evaluateArg(replacement) != 0) return -1;
    if (sqlArgIsNull(replacement)) {
        resultValue->nullify();
        return -2;
    }
    // Literal parts point into the replacement's value, which stays put
    // until the replacement is evaluated again (and then parsed again).
    const char* r = replacement->getResult()->getCharPtr();
    const int n = replacement->getResult()->getCharLength();
    int i = 0;
    while (i < n) {
        if (r[i] != '\\') {
            const int j = nextBackslash(r, i, n);
            addPart(r + i, j - i);
            i = j;
        } else if (i + 1 == n) {
            addPart(r + i, 1);  // a lone backslash at the end
            i++;
        } else if (const int code = escapeCode(r[i + 1]); code != NotACode) {
            addPart(nullptr, code);
            i += 2;
        } else {
            // \c: the c and the text after it up to the next backslash.
            const int j = nextBackslash(r, i + 2, n);
            addPart(r + i + 1, j - i - 1);
            i = j;
        }
    }
    return 0;
}

void sqlxfRegexReplace::execReplace(const char* subjectAt, fcString& out, int count) {
    int depth = 0;
    for (int k = 0; k < count; k++) {
        const ReplacePart& part = parts[k];
        if (part.text) {
            out.append(part.text, part.lengthOrCode);
            continue;
        }
        const int code = part.lengthOrCode;
        if (code >= 0) {
            const regmatch_t& g = matches[code];
            if (g.rm_so >= 0 && g.rm_eo > g.rm_so)
                out.append(subjectAt + g.rm_so, int(g.rm_eo - g.rm_so));
            continue;
        }
        if (code == Prefix) {
            out.append(subjectAt, int(matches[0].rm_so));
            continue;
        }
        if (code == Suffix) {
            const char* after = subjectAt + matches[0].rm_eo;
            out.append(after, int(std::strlen(after)));
            continue;
        }
        if (code == OpenCondition) {
            conditions[depth].state = Condition;
            conditions[depth].mark = out.length();
            depth++;
            continue;
        }
        if (depth == 0) {
            // Outside any condition the marks are plain text.
            out.append(code == Then ? "\\?" : code == Else ? "\\:" : "\\)", 2);
            continue;
        }
        SE& top = conditions[depth - 1];
        const bool grew = out.length() > top.mark;
        if (code == Then) {
            if (top.state == Condition || top.state == ThenTrue) {
                // The condition's own text only decides; it is not kept.
                if (grew) cutBack(out, top.mark);
                top.state = grew ? ThenTrue : ThenFalse;
            } else {
                cutBack(out, top.mark);
            }
        } else if (code == Else) {
            if (top.state == ThenTrue) {
                top.state = ElseSkip;
                top.mark = out.length();
            } else if (top.state == ThenFalse) {
                cutBack(out, top.mark);
                top.state = Condition;
            } else if (top.state == Condition) {
                if (grew) {
                    top.state = ElseSkip;
                    top.mark = out.length();
                }
            } else {
                cutBack(out, top.mark);
            }
        } else {
            if (top.state == ThenFalse || top.state == ElseSkip) cutBack(out, top.mark);
            depth--;
        }
    }
}

int sqlxfRegexReplace::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    resultValue = new (kPlace, __LINE__, 0u)
        sqlCharValue(query, query->database->getMaxCharLength(SQL::FormVarChar), SQL::FormVarChar);
    if (prepareOperands(scope, inAggregate, groupCheck) != 0) return -1;
    sqlFunction* args[3] = {subject, pattern, flags};
    complexity = complexityOf(args, 3) + 2;
    bool foreverNull = false;
    if (patternIsFixed()) {
        const int rc = compilePat();
        if (rc == -2) foreverNull = true;
        else if (rc != 0) return -1;
    }
    if (replacement->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(replacement) != 0) return -1;
    if (!foreverNull && replacement->isConstant()) {
        const int rc = compileReplace();
        if (rc == -2) foreverNull = true;
        else if (rc != 0) return -1;
    }
    complexity += replacement->complexity;
    if (foreverNull) {
        resultValue->nullify();
        constant = 1;
        return 0;
    }
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlxfRegexReplace::subEval(int flag) {
    sqlFunction* args[4] = {subject, pattern, flags, replacement};
    return subEvalAll(args, 4, flag);
}

int sqlxfRegexReplace::replaceAll(const char* text, fcString& out) {
    // With \$ last, the text between and after the matches is kept (tail
    // mode) and \$ itself is not applied per match.
    const bool tail = partCount > 0 && !parts[partCount - 1].text &&
                      parts[partCount - 1].lengthOrCode == Suffix;
    const int perMatch = tail ? partCount - 1 : partCount;
    const Int64 length = Int64(std::strlen(text));
    Int64 position = 0;
    Int64 previousEnd = -1;
    for (;;) {
        const char* at = text + position;
        const int rc = findMatch(at, matches, MatchEntries);
        if (rc < 0) return -2;
        if (rc == REG_NOMATCH) {
            if (tail) out.append(at, int(length - position));
            return 0;
        }
        if (rc != 0) return -1;
        const Int64 end = position + matches[0].rm_eo;
        if (end != previousEnd) {
            execReplace(at, out, perMatch);
            position = previousEnd = end;
        } else {
            // An empty match right after the last one: step over one byte.
            if (position >= length) return 0;
            if (tail) out.append(at, 1);
            position++;
        }
    }
}

int sqlxfRegexReplace::evaluate() {
    if (const int rc = startRow(); rc != 0) return rc < 0 ? -1 : 0;
    if (!replacement->isConstant()) {
        const int rc = compileReplace();
        if (rc == -2) return 0;
        if (rc != 0) return -1;
    }
    const char* text = subjectText();
    output.set(nullptr, 0);
    int rc = 0;
    if (globalFlag) {
        rc = replaceAll(text, output);
    } else {
        rc = findMatch(text, matches, MatchEntries);
        if (rc < 0) return -1;
        if (rc == REG_NOMATCH) return sqlNullResult(resultValue);
        if (rc == 0) execReplace(text, output, partCount);
    }
    if (rc == -2) return -1;  // the steps were spent, -417 is recorded
    if (rc != 0) {
        resultValue->nullify();
        query->logError(-999, tokenIndex, name());
        return -1;
    }
    // Longer output is cut to the VARCHAR's length.
    resultValue->setChar(output.c_str(), output.length());
    return 0;
}

void sqlxfRegexReplace::cleanup() {
    sqlFunction* args[4] = {subject, pattern, flags, replacement};
    sqlCleanupArgs(args, 4);
}

const char* sqlxfRegexReplace::name() const { return "RegexReplace"; }

// ---- CountSubstr ----

sqlxfCountSubstr::sqlxfCountSubstr()
    : sqlFunction(), subject(nullptr), substring(nullptr), unused(nullptr) {}

sqlxfCountSubstr::sqlxfCountSubstr(sqlQueryRep* q, int token, sqlFunction* s, sqlFunction* sub)
    : sqlFunction(q, Xfun, token), subject(s), substring(sub), unused(nullptr) {
    sqlFunction* args[2] = {subject, substring};
    flagsFrom(args, 2);
    raiseFeatureLevel(FeatureLevel);
}

sqlFunction* sqlxfCountSubstr::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                         int count) {
    if (sqlxfCheckArgCount(q, token, name(), count, 2, 2) != 0) return nullptr;
    return new (kPlace, __LINE__, 0u) sqlxfCountSubstr(q, token, args[0], args[1]);
}

int sqlxfCountSubstr::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {subject, substring};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    if (checkCharArgs(args, 2) != 0) return -1;
    resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlxfCountSubstr::subEval(int flag) {
    sqlFunction* args[2] = {subject, substring};
    return subEvalAll(args, 2, flag);
}

int sqlxfCountSubstr::evaluate() {
    if (evaluateArg(subject) != 0) return -1;
    if (sqlArgIsNull(subject)) return sqlNullResult(resultValue);
    if (evaluateArg(substring) != 0) return -1;
    if (sqlArgIsNull(substring)) return sqlNullResult(resultValue);
    const sqlValueBase* s = subject->getResult();
    const sqlValueBase* t = substring->getResult();
    const int n = s->getCharLength();
    int count = 0;
    if (t->getCharLength() == 0) {
        count = n + 1;
    } else if (t->getCharLength() == 1) {
        const char* p = s->getCharPtr();
        for (int i = 0; i < n; i++)
            if (p[i] == t->getCharPtr()[0]) count++;
    } else {
        subjectCopy.set(s->getCharPtr(), n);
        substringCopy.set(t->getCharPtr(), t->getCharLength());
        // Each search resumes one byte after the last find, so overlapping
        // occurrences count; a find at the terminator ends the search.
        for (const char* at = subjectCopy.c_str();
             (at = std::strstr(at, substringCopy.c_str())) != nullptr; at++) {
            count++;
            if (*at == '\0') break;
        }
    }
    resultValue->setInteger(count);
    return 0;
}

void sqlxfCountSubstr::cleanup() {
    sqlFunction* args[2] = {subject, substring};
    sqlCleanupArgs(args, 2);
}

const char* sqlxfCountSubstr::name() const { return "CountSubstr"; }

// ---- registration ----

SQLXF_REGISTRATION(sqlxfRegex_use, sqlxfRegex)
SQLXF_REGISTRATION(sqlxfRegexReplace_use, sqlxfRegexReplace)
SQLXF_REGISTRATION(sqlxfCountSubstr_use, sqlxfCountSubstr)
