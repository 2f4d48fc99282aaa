// The registered pattern functions Regex, RegexReplace and CountSubstr:
// POSIX regular expressions (regcomp/regexec) and shell wildcards (fnmatch)
// over character strings. A constant pattern compiles once at prepare; a
// pattern or flags that come from columns compile again on every row, by
// design. A node owns its compiled pattern and releases it before every
// recompilation and when it is destroyed. A pattern with a back-reference
// is matched by the bounded matcher (sqlxfregexbt), whose steps per row are
// limited: a row that would take more fails with -417.
#pragma once

#include <regex.h>

#include <memory>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlfunction.h"

class sqlRegexBounded;

// Whether a regular expression would compile too large or matches by
// backtracking in a shape known to explode; backReference tells whether it
// holds a back-reference.
bool sqlxfRegexPatternTooLarge(const char* pattern, int length, bool extended,
                               bool& backReference);

// Regex(subject, pattern [, flags]): TRUE when the pattern matches.
class sqlxfRegex : public sqlFunction {
public:
    static constexpr int FeatureLevel = 350;

    // The registry's prototype (no query).
    sqlxfRegex();
    // flags may be null ("x").
    sqlxfRegex(sqlQueryRep* query, int token, sqlFunction* subject, sqlFunction* pattern,
               sqlFunction* flags);
    ~sqlxfRegex() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

    // Compiles the current pattern under the current flags: 0; -2 when the
    // pattern or the flags are NULL (the result is made NULL); -1 with a
    // code recorded.
    int compilePat();

protected:
    // The prototype of a derived function.
    explicit sqlxfRegex(int replace);
    sqlxfRegex(sqlQueryRep* query, int token, sqlFunction* subject, sqlFunction* pattern,
               sqlFunction* flags, int replace);

    // Pattern and flags are constants, so one compilation serves every row.
    bool patternIsFixed() const;
    // Prepares subject, pattern and flags and checks that they are texts.
    int prepareOperands(sqlScope* scope, int inAggregate, int groupCheck);
    void releasePattern();
    // A row's start: the subject evaluated and, unless fixed, the pattern
    // compiled again. 0 to go on; 1 when the result is NULL; -1 on failure.
    int startRow();
    // The subject as a NUL-terminated text.
    const char* subjectText();
    // Searches text with the compiled pattern, filling groupCount groups:
    // 0, REG_NOMATCH, another regexec code, or -1 when a pattern with a
    // back-reference spent its steps (-417 recorded, the result NULL).
    int findMatch(const char* text, regmatch_t* groups, int groupCount);

    sqlFunction* subject;
    sqlFunction* pattern;
    sqlFunction* flags;
    regex_t compiled;       // valid while hasCompiled is set
    UInt8 hasCompiled;
    UInt8 caseFlag;         // 'i'
    UInt8 wildcardFlag;     // 'f'
    fcString wildcardPattern;  // the pattern text, NUL-terminated, for either mode
    UInt8 replaceFlag;      // a RegexReplace node
    UInt8 globalFlag;       // 'g': every match is replaced
    fcString subjectCopy;
    // Patterns with a back-reference are matched by this bounded matcher
    // (compiled beside the regex_t, which only proved the pattern valid).
    std::unique_ptr<sqlRegexBounded> bounded;
    UInt8 useBounded;
};

// RegexReplace(subject, pattern, replacement [, flags]): the replacement
// text built from the parts of the match (or of every match with 'g').
class sqlxfRegexReplace : public sqlxfRegex {
public:
    static constexpr int FeatureLevel = 411;
    static constexpr int MatchEntries = 10;  // the whole match and groups 1 to 9

    // Codes of the parts that are not literal text; 0 to 9 are groups.
    enum PartCode {
        Prefix = -1,
        Suffix = -2,
        OpenCondition = -3,
        Then = -4,
        Else = -5,
        CloseCondition = -6
    };
    // A literal (text points into the replacement value) or a code.
    struct ReplacePart {
        const char* text;   // null for a code
        Int32 lengthOrCode;
    };
    // One open condition: its state and the output length it started at.
    struct SE {
        Int32 state;
        Int32 mark;
    };

    sqlxfRegexReplace();
    // flags may be null ("x").
    sqlxfRegexReplace(sqlQueryRep* query, int token, sqlFunction* subject, sqlFunction* pattern,
                      sqlFunction* replacement, sqlFunction* flags);
    ~sqlxfRegexReplace() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

    // Cuts the current replacement text into parts: 0; -2 when it is NULL
    // (the result is made NULL); -1 with a code recorded.
    int compileReplace();
    // Appends the first partCount parts for the current match, found in
    // the subject text from position on.
    void execReplace(const char* subjectAt, fcString& output, int partCount);

private:
    void addPart(const char* text, int lengthOrCode);
    // The global mode's loop over every match: 0, -1, or -2 when a pattern
    // with a back-reference spent its steps (-417 recorded).
    int replaceAll(const char* subject, fcString& output);

    ReplacePart* parts;  // owned
    Int32 partCount;
    Int32 partCapacity;
    SE* conditions;      // owned; as many entries as parts
    sqlFunction* replacement;
    regmatch_t matches[MatchEntries];
    fcString output;
};

// CountSubstr(subject, substring): the number of occurrences, overlapping
// ones included.
class sqlxfCountSubstr : public sqlFunction {
public:
    static constexpr int FeatureLevel = 353;

    sqlxfCountSubstr();
    sqlxfCountSubstr(sqlQueryRep* query, int token, sqlFunction* subject, sqlFunction* substring);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    sqlFunction* subject;
    sqlFunction* substring;
    [[maybe_unused]] sqlFunction* unused;  // a third slot, always empty
    fcString subjectCopy;
    fcString substringCopy;
};

// Registration: each returns its function's prototype, built and
// registered on the first call.
sqlFunction* sqlxfRegex_use();
sqlFunction* sqlxfRegexReplace_use();
sqlFunction* sqlxfCountSubstr_use();
