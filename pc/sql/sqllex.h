// The SQL tokenizer: sqlLex cuts a whole text into tokens (parser token,
// class, byte span, text) before parsing, and the parser pulls them through
// lpgLex. A keyword adapter (sqlLexAdapter) supplies the dialect: keyword
// table, map from the scanner's codes to parser tokens, and the white-space
// and comment rule; sqlLexStd is the standard SQL one, a static object that
// is read-only after start-up. A tokenizer belongs to one thread.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/ccstringheap.h"
#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"

class sqlDatabase;
class sqlLexAdapter;

// Abstract token source of a generated parser.
class lpgLex {
public:
    virtual ~lpgLex();
    // Back to before the first token; 0.
    virtual int reset() = 0;
    // The parser token of the next token, its index stored into the int32
    // that value points to; 0 at the end.
    virtual int next(void* value) = 0;
};

class sqlLex : public lpgLex {
public:
    // The scanner's own token codes; adapters map them to parser tokens.
    // OR, AND and NOT are never produced by the scanner (they are keywords)
    // but adapters map them so that a parser can ask.
    enum LexerToken {
        IDENTIFIER = 0,
        QUALIFIED_NAME = 1,
        THREE_PART_NAME = 2,
        NAME_STAR = 3,
        QUALIFIED_NAME_STAR = 4,
        ENUM_TYPE_NAME = 5,
        INTEGER_LITERAL = 6,
        DECIMAL_LITERAL = 7,
        FLOAT_LITERAL = 8,
        STRING_LITERAL = 9,
        NATIONAL_STRING_LITERAL = 10,
        HEX_STRING_LITERAL = 11,
        ENUM_VALUE_NAME = 12,
        ENUM_LITERAL = 13,
        CONCAT_OP = 14,
        EQ = 15,
        GE = 16,
        GT = 17,
        LE = 18,
        LT = 19,
        NE = 20,
        PLUS = 21,
        MINUS = 22,
        STAR = 23,
        SLASH = 24,
        PERCENT = 25,
        POWER = 26,
        LPAREN = 27,
        RPAREN = 28,
        COMMA = 29,
        OR = 30,
        AND = 31,
        NOT = 32
    };
    static constexpr int LexerTokenCount = 33;

    enum TokenClass {
        KeywordClass = 0,
        IdentifierClass = 1,
        EnumTypeClass = 2,
        LiteralClass = 3,
        OperatorClass = 4,
        PunctuationClass = 5
    };

    // Scan failures returned by tokenize.
    enum LexError {
        InvalidToken = 9001,       // a character that starts no token
        InvalidNumber = 9002,      // bad numeric literal
        InvalidCharacter = 9003,   // character not allowed inside a quoted literal
        InvalidIdentifier = 9004,  // bad name
        IdentifierTooLong = 9005,  // a name part over the identifier limit
        MissingDelimiter = 9006    // quoted literal or comment without its end
    };

    // One keyword row: upper-case word and its parser token.
    struct KeyWord2Token {
        const char* word;
        Int32 token;
    };

    // The adapter used when a tokenizer is created without one.
    static const sqlLexAdapter* s_adP;

    // Over a database (identifier limit, enumerated names; may be null: no
    // limit beyond the text, no enumerated names) and an adapter (null: the
    // standard one). Both are borrowed and must outlive the tokenizer.
    sqlLex(sqlDatabase* database, const sqlLexAdapter* adapter);
    ~sqlLex() override;
    sqlLex(const sqlLex&) = delete;
    sqlLex& operator=(const sqlLex&) = delete;

    // Replaces the token list by the tokens of len bytes of text (negative
    // counts as 0; a NUL byte ends the text early). 0 or a LexError; the
    // tokens before a failure stay in the list.
    int tokenize(const char* text, int len);
    // Discards tokens, texts, source and bad-token record.
    void clear();

    int reset() override;
    int next(void* value) override;

    // By token index; an index outside 0 .. count-1 gives the default noted.
    int getTag(int i) const;                  // parser token (0)
    int getClass(int i) const;                // TokenClass (1)
    int getOffset(int i) const;               // 0 below, source length past the end
    int getLength(int i) const;               // quotes included (0)
    const char* getValue(int i) const;        // ("")
    int getPrecision(int i) const;            // numbers only (0)
    int getScale(int i) const;                // numbers only (0)
    const char* getHighName(int i) const;     // names only ("")
    const char* getMiddleName(int i) const;   // names only ("")
    const char* getLowName(int i) const;      // names only ("")
    const char* getEnumTypeName(int i) const;   // TYPE::VALUE only ("")
    const char* getEnumValueName(int i) const;  // TYPE::VALUE only ("")

    int getCount() const { return tokens.count(); }
    int getCurrent() const { return current; }
    const char* getSourcePtr() const { return source.c_str(); }
    int getSourceLength() const { return source.length(); }
    int getErrorCode() const { return errorCode; }
    const sqlLexAdapter* getAdapter() const { return adapter; }
    // The parser token of an upper-case word: its keyword's, else that of
    // an identifier.
    int check_key_word(const char* word, int length) const;
    // The token that failed to scan ("" with 0 and 0 when none).
    const char* getBadToken(int* offset, int* length) const;

private:
    struct Token;

    void initialize();
    void discardTokens();
    const Token* tokenAt(int i) const;
    Token* addToken(int parserToken, int cls, int offset, int length, const char* value);
    void setBad(int code, const char* from, const char* to);
    const KeyWord2Token* findKeyword(const char* word, int length) const;

    void scanToken();
    void scanOperator();
    void scanNumber();
    void scanName();
    void scanQuoted(const char* quote, LexerToken code, bool hexOnly);
    // Copies one name part at cursor, upper-cased, into the work buffer
    // from scratchUsed on; its length, or -1 when it does not begin with a
    // name character.
    int copyPart();
    void failRestOfName(const char* start);

    sqlDatabase* database;
    const sqlLexAdapter* adapter;
    fcString source;
    const char* cursor;
    char* scratch;
    Int32 scratchLength;
    Int32 errorCode;
    const char* badTokenText;
    Int32 badTokenOffset;
    Int32 badTokenLength;
    Int32 identifierLimit;
    ccListVectorPV tokens;
    ccStringHeap heap;
    Int32 current;
    KeyWord2Token* keywordsBegin;
    KeyWord2Token* keywordsEnd;
    Int32 tokenMap[LexerTokenCount];
};

// Keyword adapter: the dialect a tokenizer scans. Not deleted through this
// interface, so no virtual destructor.
class sqlLexAdapter {
public:
    virtual const sqlLex::KeyWord2Token* keyWordsBegin() const = 0;
    virtual const sqlLex::KeyWord2Token* keyWordsEnd() const = 0;
    virtual const sqlLex::KeyWord2Token* keyWordsNext(const sqlLex::KeyWord2Token* row) const = 0;
    virtual int keyWordsSize() const = 0;
    // Parser token of a scanner code, -1 when the dialect has none.
    virtual int parserToken(sqlLex::LexerToken code) const = 0;
    // First position after white space and comments from text; sets
    // *unterminated nonzero when a comment runs to the end of the text and
    // counts line ends into *lines when lines is not null.
    virtual const char* skipWhitespace(const char* text, int* unterminated, int* lines) const = 0;

protected:
    sqlLexAdapter() = default;
    ~sqlLexAdapter() = default;
};

// The standard SQL adapter: 102 keywords, parser tokens 258 to 389, and
// white space with /* */ comments (no line comments: "--" is two minus
// signs). Its data are static members; the one object is sqlLexStd_si.
class sqlLexStd : public sqlLexAdapter {
public:
    struct TokenMapEntry {
        Int32 code;  // sqlLex::LexerToken
        Int32 token;
    };

    // Constant: the object exists before any other start-up code runs.
    constexpr sqlLexStd() {}

    const sqlLex::KeyWord2Token* keyWordsBegin() const override;
    const sqlLex::KeyWord2Token* keyWordsEnd() const override;
    const sqlLex::KeyWord2Token* keyWordsNext(const sqlLex::KeyWord2Token* row) const override;
    int keyWordsSize() const override;
    int parserToken(sqlLex::LexerToken code) const override;
    const char* skipWhitespace(const char* text, int* unterminated, int* lines) const override;

    // Comment and line-end helpers, shared with other adapters.
    static bool beginsWingedComment(const char* p) { return p[0] == '/' && p[1] == '*'; }
    static bool endsWingedComment(const char* p) { return p[0] == '*' && p[1] == '/'; }
    static bool isNewline(const char* p) { return *p == '\r' || *p == '\n'; }
    // Past one CR LF, CR or LF (counted into *lines when given); else p.
    static const char* skipNewline(const char* p, int* lines);
    // From "/*" past its "*/". With nest nonzero inner "/*" and "*/" pair
    // up. *unterminated gets the depth left open at the end of the text.
    static const char* skipWingedComment(const char* p, int nest, int* unterminated, int* lines);
    static int tokenMapKeyCmp(const void* a, const void* b);
    static int tokenMapSearchCmp(const void* key, const void* entry);

    static const sqlLex::KeyWord2Token s_keyWordTable[];
    static const int s_keyWordTableSize;
    static TokenMapEntry s_standardTokenMap[];
    static const int s_standardTokenMapSize;
};

extern const sqlLexStd sqlLexStd_si;

// Fixed ASCII classification (the C locale's), so that tokenizing never
// depends on setlocale: bytes above 0x7F are neither letters nor space.
namespace sqlChar {
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isPrint(unsigned char c) { return c >= 0x20 && c < 0x7F; }
inline bool isHexDigit(unsigned char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline char toUpper(unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }
// A name part begins with a letter, $, # or @; then also digits and _.
inline bool isNameStart(unsigned char c) { return isAlpha(c) || c == '$' || c == '#' || c == '@'; }
inline bool isNameChar(unsigned char c) { return isNameStart(c) || isDigit(c) || c == '_'; }
}  // namespace sqlChar
