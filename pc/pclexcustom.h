// The policy language's keyword adapter of the SQL tokenizer (pcLexCustom)
// and the token range a clause's SQL text is cut from (pcTerminals). The
// adapter's tables are static and read-only after the first construction;
// a tokenizer built over it belongs to one compiler and one thread.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/sql/sqllex.h"

class pcLexCustom : public sqlLexAdapter {
public:
    // {tokenizer code, parser code}.
    struct TokenMapRow {
        Int32 code;
        Int32 token;
    };

    pcLexCustom();

    const sqlLex::KeyWord2Token* keyWordsBegin() const override;
    const sqlLex::KeyWord2Token* keyWordsEnd() const override;
    const sqlLex::KeyWord2Token* keyWordsNext(const sqlLex::KeyWord2Token* row) const override;
    int keyWordsSize() const override;
    // The policy parser's code of a tokenizer code; -1 for the forms the
    // policy grammar has no token for (a.b.c, name.*, a.b.*).
    int parserToken(sqlLex::LexerToken code) const override;
    // White space and /* */ comments, which never nest.
    const char* skipWhitespace(const char* text, int* unterminated, int* lines) const override;

    static bool beginsWingedComment(const char* p) { return sqlLexStd::beginsWingedComment(p); }
    static bool endsWingedComment(const char* p) { return sqlLexStd::endsWingedComment(p); }
    static bool isNewline(const char* p) { return sqlLexStd::isNewline(p); }
    static const char* skipNewline(const char* p, int* lines) {
        return sqlLexStd::skipNewline(p, lines);
    }
    static const char* skipWingedComment(const char* p, int nest, int* unterminated, int* lines) {
        return sqlLexStd::skipWingedComment(p, nest, unterminated, lines);
    }
    static int tokenMapKeyCmp(const void* a, const void* b);
    static int tokenMapSearchCmp(const void* key, const void* row);

    static const sqlLex::KeyWord2Token keyWordTable[];
    static const int keyWordTableSize;
    static TokenMapRow pcTokenMap[];
    static const int pcTokenMapSize;
};

// A clause's token range: token indexes and the byte span [begin, end) of
// the policy text it covers, comments and white space inside included.
class pcTerminals : public virtual DoublyLinked {
public:
    pcTerminals(const sqlLex& lex, int index);
    ~pcTerminals() override = default;

    void add(const sqlLex& lex, int index);
    int begin() const { return t_begin; }
    int end() const { return t_end; }
    int firstToken() const { return t_first; }
    int lastToken() const { return t_last; }

private:
    Int32 t_first;
    Int32 t_last;
    Int32 t_begin;
    Int32 t_end;
};
