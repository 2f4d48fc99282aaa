// The tokenizer: scanning a whole text into token records, the token
// accessors, and the standard SQL adapter with its keyword table and token
// map. Characters are classified by fixed ASCII rules. Token texts live in
// the tokenizer's string heap until the next tokenize, clear or destruction.
#include "pc/sql/sqllex.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcunicode.h"
#include "pc/sql/sqldatabase.h"

lpgLex::~lpgLex() = default;

// ---- standard adapter ----

// Grouped by word length, alphabetical inside a group; tokenizers sort
// their own copy, so the order is for the reader only. The parser token
// numbers follow the grammar's keyword order, 258 to 359.
const sqlLex::KeyWord2Token sqlLexStd::s_keyWordTable[] = {
    // 2 letters
    {"AS", 261},
    {"BY", 267},
    {"IN", 303},
    {"IS", 307},
    {"OR", 323},
    {"TO", 343},
    // 3 letters
    {"ALL", 258},
    {"AND", 259},
    {"ANY", 260},
    {"ASC", 262},
    {"AVG", 263},
    {"DAY", 282},
    {"DEC", 284},
    {"END", 291},
    {"FOR", 297},
    {"INT", 304},
    {"MAX", 311},
    {"MIN", 313},
    {"NOT", 320},
    {"OPT", 324},
    {"SUM", 338},
    {"VAR", 348},
    // 4 letters
    {"BOTH", 266},
    {"CASE", 268},
    {"CAST", 269},
    {"CHAR", 270},
    {"DATE", 281},
    {"DAYS", 283},
    {"DESC", 286},
    {"ELSE", 290},
    {"FROM", 298},
    {"HOUR", 301},
    {"LIKE", 310},
    {"MEAN", 312},
    {"NULL", 321},
    {"REAL", 329},
    {"SOME", 334},
    {"THEN", 339},
    {"TIME", 340},
    {"TRIM", 345},
    {"TRUE", 346},
    {"USER", 347},
    {"WHEN", 351},
    {"XFUN", 359},
    {"YEAR", 353},
    // 5 letters
    {"COUNT", 273},
    {"FALSE", 295},
    {"FLOAT", 296},
    {"GROUP", 299},
    {"HOURS", 302},
    {"MONTH", 316},
    {"NOOPT", 318},
    {"ORDER", 326},
    {"WHERE", 352},
    {"XATTR", 355},
    {"YEARS", 354},
    // 6 letters
    {"CONCAT", 272},
    {"DOUBLE", 288},
    {"ESCAPE", 292},
    {"EXISTS", 293},
    {"HAVING", 300},
    {"MINUTE", 314},
    {"MONTHS", 317},
    {"SECOND", 330},
    {"SELECT", 332},
    {"STDDEV", 335},
    {"SUBSTR", 336},
    // 7 letters
    {"BETWEEN", 264},
    {"BOOLEAN", 265},
    {"COUNTER", 274},
    {"CURRENT", 275},
    {"DECIMAL", 285},
    {"EXTRACT", 294},
    {"INTEGER", 305},
    {"LEADING", 309},
    {"MINUTES", 315},
    {"NUMERIC", 322},
    {"SECONDS", 331},
    {"SNAP_ID", 358},
    {"VARCHAR", 349},
    // 8 letters
    {"DISTINCT", 287},
    {"INTERVAL", 306},
    {"LARGEINT", 308},
    {"OPTIMIZE", 325},
    {"POSITION", 327},
    {"SMALLINT", 333},
    {"TIMEZONE", 342},
    {"TRAILING", 344},
    {"VARIANCE", 350},
    // 9 letters
    {"CHARACTER", 271},
    {"PRECISION", 328},
    {"SUBSTRING", 337},
    {"TIMESTAMP", 341},
    // 10 letters
    {"NOOPTIMIZE", 319},
    // 11 letters
    {"XATTR_FLOAT", 357},
    // 12 letters
    {"CURRENT_DATE", 276},
    {"CURRENT_TIME", 277},
    {"CURRENT_USER", 280},
    // 13 letters
    {"XATTR_INTEGER", 356},
    // 16 letters
    {"CURRENT_TIMEZONE", 279},
    {"DOUBLE_PRECISION", 289},
    // 17 letters
    {"CURRENT_TIMESTAMP", 278},
};
// Counts the rows from the array itself; keyWordsEnd and keyWordsSize both rest on it.
const int sqlLexStd::s_keyWordTableSize = sizeof s_keyWordTable / sizeof s_keyWordTable[0];
// The 102 rows match the parser numbers 258 to 359, one word each, so adding or dropping a keyword
// means changing this count as well.
static_assert(sizeof sqlLexStd::s_keyWordTable / sizeof sqlLexStd::s_keyWordTable[0] == 102);
static_assert(sizeof(sqlLex::KeyWord2Token) == 16, "keyword rows are 16 bytes apart");

// Scanner codes 0 - 29 map to 360 + code; OR, AND and NOT to their keywords.
sqlLexStd::TokenMapEntry sqlLexStd::s_standardTokenMap[] = {
    {sqlLex::IDENTIFIER, 360},      {sqlLex::QUALIFIED_NAME, 361},
    {sqlLex::THREE_PART_NAME, 362}, {sqlLex::NAME_STAR, 363},
    {sqlLex::QUALIFIED_NAME_STAR, 364}, {sqlLex::ENUM_TYPE_NAME, 365},
    {sqlLex::INTEGER_LITERAL, 366}, {sqlLex::DECIMAL_LITERAL, 367},
    {sqlLex::FLOAT_LITERAL, 368},   {sqlLex::STRING_LITERAL, 369},
    {sqlLex::NATIONAL_STRING_LITERAL, 370}, {sqlLex::HEX_STRING_LITERAL, 371},
    {sqlLex::ENUM_VALUE_NAME, 372}, {sqlLex::ENUM_LITERAL, 373},
    {sqlLex::CONCAT_OP, 374},       {sqlLex::EQ, 375},
    {sqlLex::GE, 376},              {sqlLex::GT, 377},
    {sqlLex::LE, 378},              {sqlLex::LT, 379},
    {sqlLex::NE, 380},              {sqlLex::PLUS, 381},
    {sqlLex::MINUS, 382},           {sqlLex::STAR, 383},
    {sqlLex::SLASH, 384},           {sqlLex::PERCENT, 385},
    {sqlLex::POWER, 386},           {sqlLex::LPAREN, 387},
    {sqlLex::RPAREN, 388},          {sqlLex::COMMA, 389},
    {sqlLex::OR, 323},              {sqlLex::AND, 259},
    {sqlLex::NOT, 320},
};
const int sqlLexStd::s_standardTokenMapSize =
    sizeof s_standardTokenMap / sizeof s_standardTokenMap[0];
// One row is needed per scanner code: without it parserToken would answer -1 for that code, and
// initialize would copy the -1 into the tokenizer's map.
static_assert(sizeof sqlLexStd::s_standardTokenMap / sizeof sqlLexStd::s_standardTokenMap[0] ==
              sqlLex::LexerTokenCount);

// Built at compile time, so a tokenizer made by other start-up code finds a
// complete adapter; the map is written in order and sorted once at start
// all the same, because parserToken searches it by halves.
constinit const sqlLexStd sqlLexStd_si;
const sqlLexAdapter* sqlLex::s_adP = &sqlLexStd_si;

namespace {
// qsort returns nothing, so the comma expression supplies the 1 that lets the sort run as the
// initialiser of a constant at start-up.
const int standardTokenMapSorted =
    (qsort(sqlLexStd::s_standardTokenMap, sqlLexStd::s_standardTokenMapSize,
           sizeof sqlLexStd::s_standardTokenMap[0], sqlLexStd::tokenMapKeyCmp),
     1);
}  // namespace

const sqlLex::KeyWord2Token* sqlLexStd::keyWordsBegin() const { return s_keyWordTable; }

const sqlLex::KeyWord2Token* sqlLexStd::keyWordsEnd() const {
    // One past the last row, so it may be compared with but not read.
    return s_keyWordTable + s_keyWordTableSize;
}

const sqlLex::KeyWord2Token* sqlLexStd::keyWordsNext(const sqlLex::KeyWord2Token* row) const {
    return row + 1;
}

int sqlLexStd::keyWordsSize() const { return s_keyWordTableSize; }

// Order for qsort, both sides being map rows. It compares instead of subtracting, so no pair of
// codes can overflow.
int sqlLexStd::tokenMapKeyCmp(const void* a, const void* b) {
    const int ka = static_cast<const TokenMapEntry*>(a)->code;
    const int kb = static_cast<const TokenMapEntry*>(b)->code;
    return ka < kb ? -1 : ka > kb;
}

// Order for bsearch, which passes the key first: here a bare int, not a map row, so this function
// and tokenMapKeyCmp cannot stand in for each other. Both must order by code in the same
// direction.
int sqlLexStd::tokenMapSearchCmp(const void* key, const void* entry) {
    const int k = *static_cast<const int*>(key);
    const int e = static_cast<const TokenMapEntry*>(entry)->code;
    return k < e ? -1 : k > e;
}

// Finds the parser's number for a scanner code by binary search, or -1 when the map has no row for
// it. The tokenizer asks once per code in initialize and afterwards reads its own tokenMap.
int sqlLexStd::parserToken(sqlLex::LexerToken code) const {
    const int key = code;
    const void* hit = bsearch(&key, s_standardTokenMap, s_standardTokenMapSize,
                              sizeof s_standardTokenMap[0], tokenMapSearchCmp);
    return hit ? static_cast<const TokenMapEntry*>(hit)->token : -1;
}

// Steps over one line end and counts it when lines is given. CR LF is taken as a pair and so
// counts once, not twice; at any other character p comes back unchanged and nothing is counted.
const char* sqlLexStd::skipNewline(const char* p, int* lines) {
    if (*p == '\r') {
        p += p[1] == '\n' ? 2 : 1;
    } else if (*p == '\n') {
        p++;
    } else {
        return p;
    }
    if (lines) ++*lines;
    return p;
}

// Expects p on the two characters that open a comment and returns the position after its end, or
// the closing NUL when it has none. With nest 0 the first closing pair ends the comment even if
// another was opened inside; with nest set, each inner opening needs its own closing. unterminated
// receives the number of levels still open, 0 for a complete comment.
const char* sqlLexStd::skipWingedComment(const char* p, int nest, int* unterminated, int* lines) {
    p += 2;
    int depth = 1;
    while (*p) {
        if (endsWingedComment(p)) {
            p += 2;
            // Without nesting the depth is never counted down, so it is set to 0 by hand below to
            // report the comment as closed.
            if (!nest || --depth == 0) {
                depth = 0;
                break;
            }
        } else if (nest && beginsWingedComment(p)) {
            // Both characters are passed at once, so the second cannot be read again as the start
            // of another delimiter.
            p += 2;
            depth++;
        } else if (isNewline(p)) {
            // Line ends inside a comment go through skipNewline so that they are counted like
            // those outside.
            p = skipNewline(p, lines);
        } else {
            p++;
        }
    }
    if (unterminated) *unterminated = depth;
    return p;
}

// Skips any mixture of spaces, line ends and comments and returns the first byte of a token or the
// closing NUL. unterminated and lines may both be null; unterminated is cleared first, while lines
// is only added to, so the caller sets its starting value.
const char* sqlLexStd::skipWhitespace(const char* text, int* unterminated, int* lines) const {
    const char* p = text;
    if (unterminated) *unterminated = 0;
    while (*p) {
        // Tested before isSpace, because a line end that isSpace also accepts would otherwise be
        // passed without being counted.
        if (isNewline(p)) {
            p = skipNewline(p, lines);
        } else if (sqlChar::isSpace(static_cast<unsigned char>(*p))) {
            p++;
        } else if (beginsWingedComment(p)) {
            int open = 0;
            // Comments do not nest here, so an open one reports 1.
            p = skipWingedComment(p, 0, &open, lines);
            if (open) {
                if (unterminated) *unterminated = open;
                break;
            }
        } else {
            break;
        }
    }
    return p;
}

// ---- token records ----

struct sqlLex::Token {
    // Says which member of the union below is valid. The accessors test it before they read, and
    // answer 0 or an empty string for the other kinds.
    enum Kind { NoExtra = 0, NameParts = 1, Numeric = 2, EnumParts = 3 };

    Int32 parserToken;
    Int32 cls;
    // Byte offset in the source text, of the opening quote or prefix-free start for quoted tokens.
    Int32 offset;
    // Bytes taken up in the source, which can differ from the length of value: 'it''s' has length
    // 7 but a value of 4 characters.
    Int32 length;
    // Not owned: it points into the tokenizer's heap, or at a static spelling for an operator.
    const char* value;
    Int32 kind;
    union {
        struct {
            // Parts are filled from the right: low is set for one-part names too, middle from two
            // parts on, high only with three. Unused parts are empty strings, not null.
            const char* high;
            const char* middle;
            const char* low;
        } names;
        struct {
            // Digits before and after the point, leading zeros included and exponent digits left
            // out.
            Int32 precision;
            Int32 scale;
        } number;
        struct {
            const char* typeName;
            const char* valueName;
        } enumLit;
    };
};

namespace {

// Sorts the tokenizer's keyword copy in byte order. keyWordCompare must keep to the same order, or
// the binary search in findKeyword would miss words.
int keyWord2TokenCmp(const void* a, const void* b) {
    return strcmp(static_cast<const sqlLex::KeyWord2Token*>(a)->word,
                  static_cast<const sqlLex::KeyWord2Token*>(b)->word);
}

// The key is the plain NUL-terminated word, not a keyword row, because bsearch hands it over as
// given.
int keyWordCompare(const void* key, const void* row) {
    return strcmp(static_cast<const char*>(key), static_cast<const sqlLex::KeyWord2Token*>(row)->word);
}

// Operators carry static spellings.
struct Spelling {
    // Becomes the token's value directly, so a token written != keeps that text although it shares
    // its code with <>.
    const char* text;
    int length;
    sqlLex::LexerToken code;
};
// Two-character forms first, so that the first match is the longest.
constexpr Spelling operatorSpellings[] = {
    {"**", 2, sqlLex::POWER}, {"||", 2, sqlLex::CONCAT_OP}, {"==", 2, sqlLex::EQ},
    {"<>", 2, sqlLex::NE},    {"<=", 2, sqlLex::LE},        {">=", 2, sqlLex::GE},
    {"^=", 2, sqlLex::NE},    {"^>", 2, sqlLex::LE},        {"^<", 2, sqlLex::GE},
    {"!=", 2, sqlLex::NE},    {"!>", 2, sqlLex::LE},        {"!<", 2, sqlLex::GE},
    {"*", 1, sqlLex::STAR},   {"+", 1, sqlLex::PLUS},       {"-", 1, sqlLex::MINUS},
    {"/", 1, sqlLex::SLASH},  {"%", 1, sqlLex::PERCENT},    {"=", 1, sqlLex::EQ},
    {"<", 1, sqlLex::LT},     {">", 1, sqlLex::GT},         {"(", 1, sqlLex::LPAREN},
    {")", 1, sqlLex::RPAREN}, {",", 1, sqlLex::COMMA},
};

// Returns the first table row that matches at p, or null. For a one-character row the second byte
// is not looked at; for the others p[1] is at worst the closing NUL, which matches no spelling.
const Spelling* findOperator(const char* p) {
    for (const Spelling& s : operatorSpellings) {
        if (p[0] == s.text[0] && (s.length == 1 || p[1] == s.text[1])) return &s;
    }
    return nullptr;
}

// Separates the class of parentheses and commas from that of operators; the parser token number
// does not depend on it.
bool isPunctuation(sqlLex::LexerToken code) {
    return code == sqlLex::LPAREN || code == sqlLex::RPAREN || code == sqlLex::COMMA;
}

// Bytes from 0x80 up can be negative as plain char; the character tests get them as 128 to 255.
inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

}  // namespace

// ---- construction ----

sqlLex::sqlLex(sqlDatabase* db, const sqlLexAdapter* ad)
    : database(db),
      adapter(ad ? ad : s_adP),
      cursor(nullptr),
      scratch(nullptr),
      scratchLength(0),
      errorCode(0),
      badTokenText(""),
      badTokenOffset(0),
      badTokenLength(0),
      identifierLimit(INT_MAX),
      tokens(32, 32),
      heap(250, 250),
      current(-1),
      keywordsBegin(nullptr),
      keywordsEnd(nullptr) {
    // A host without a positive limit imposes none beyond the text.
    const int limit = db ? db->getMaxIdentifierLength() : 0;
    if (limit > 0) identifierLimit = limit;
    initialize();
}

// Takes what the adapter offers into the tokenizer's own tables: a sorted copy of the keywords and
// the parser number of each scanner code. Scanning then looks up both here and asks the adapter
// only to skip white space.
void sqlLex::initialize() {
    const int n = adapter->keyWordsSize();
    if (n > 0) {
        keywordsBegin = new ("pc/sql/sqllex", __LINE__, 0u) KeyWord2Token[n];
        const KeyWord2Token* row = adapter->keyWordsBegin();
        // Rows are reached through keyWordsNext and not by index, so the adapter alone decides how
        // its rows are laid out.
        for (int i = 0; i < n; i++, row = adapter->keyWordsNext(row)) keywordsBegin[i] = *row;
        qsort(keywordsBegin, n, sizeof(KeyWord2Token), keyWord2TokenCmp);
    }
    // With no keywords both ends stay null and equal, which findKeyword takes as an empty table.
    keywordsEnd = keywordsBegin + (n > 0 ? n : 0);
    for (int code = 0; code < LexerTokenCount; code++)
        tokenMap[code] = adapter->parserToken(LexerToken(code));
}

sqlLex::~sqlLex() {
    discardTokens();
    // Only the keyword copy is freed; the adapter and the database are not owned.
    delete[] keywordsBegin;
}

// Frees the token records and the scratch buffer, but not the texts the tokens point to: those
// belong to the heap, which clear and tokenize reset afterwards.
void sqlLex::discardTokens() {
    // The list holds untyped pointers, so each needs its real type back before it is deleted.
    for (int i = 0; i < tokens.count(); i++) delete static_cast<Token*>(tokens[i]);
    tokens.clear();
    delete[] scratch;
    scratch = nullptr;
    scratchLength = 0;
}

void sqlLex::clear() {
    discardTokens();
    source.set(nullptr, 0);
    cursor = nullptr;
    errorCode = 0;
    // The bad token's text may lie in the heap, so the pointer goes to a static empty string
    // before the heap is reset below.
    badTokenText = "";
    badTokenOffset = 0;
    badTokenLength = 0;
    heap.reset(250);
    current = -1;
}

// ---- token list and accessors ----

int sqlLex::reset() {
    current = -1;
    return 0;
}

// Advances to the next token, writes its index through value and returns its parser number. The
// index is what the accessors take. At the end it returns 0, leaves value untouched and does so
// again on further calls, until reset.
int sqlLex::next(void* value) {
    const int count = tokens.count();
    if (current < count) current++;
    if (current < count) {
        *static_cast<Int32*>(value) = current;
        return tokenAt(current)->parserToken;
    }
    current = count;
    return 0;
}

// Null for an index outside the list. Every accessor goes through here, so they accept any index
// and fall back to a neutral answer.
const sqlLex::Token* sqlLex::tokenAt(int i) const {
    return i >= 0 && i < tokens.count() ? static_cast<const Token*>(tokens[i]) : nullptr;
}

int sqlLex::getTag(int i) const {
    const Token* t = tokenAt(i);
    return t ? t->parserToken : 0;
}

int sqlLex::getClass(int i) const {
    const Token* t = tokenAt(i);
    return t ? t->cls : IdentifierClass;
}

// An index past the last token gives the length of the text, so a message about an unexpected end
// points behind the last byte; a negative one gives 0.
int sqlLex::getOffset(int i) const {
    if (i < 0) return 0;
    const Token* t = tokenAt(i);
    return t ? t->offset : source.length();
}

int sqlLex::getLength(int i) const {
    const Token* t = tokenAt(i);
    return t ? t->length : 0;
}

const char* sqlLex::getValue(int i) const {
    const Token* t = tokenAt(i);
    return t ? t->value : "";
}

// Set for integer, decimal and float literals: 12.50 has precision 4 and scale 2.
int sqlLex::getPrecision(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::Numeric ? t->number.precision : 0;
}

int sqlLex::getScale(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::Numeric ? t->number.scale : 0;
}

const char* sqlLex::getHighName(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::NameParts ? t->names.high : "";
}

const char* sqlLex::getMiddleName(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::NameParts ? t->names.middle : "";
}

// The last part of a name: B for A.B, * for A.*, and the whole word for a single name or keyword.
const char* sqlLex::getLowName(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::NameParts ? t->names.low : "";
}

// Filled only for the form TYPE::VALUE; a lone enumerated type or value name has its text in the
// low name.
const char* sqlLex::getEnumTypeName(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::EnumParts ? t->enumLit.typeName : "";
}

const char* sqlLex::getEnumValueName(int i) const {
    const Token* t = tokenAt(i);
    return t && t->kind == Token::EnumParts ? t->enumLit.valueName : "";
}

// Both pointers may be null. Without an error the text is empty and offset and length are 0.
const char* sqlLex::getBadToken(int* offset, int* length) const {
    if (offset) *offset = badTokenOffset;
    if (length) *length = badTokenLength;
    return badTokenText;
}

// Appends a record and returns it so that the caller can add a kind and its extra data. The list
// owns the record; value is kept as a pointer and must therefore live in the heap or be static.
sqlLex::Token* sqlLex::addToken(int parserToken, int cls, int offset, int length,
                                const char* value) {
    Token* t = new ("pc/sql/sqllex", __LINE__, 0u) Token;
    t->parserToken = parserToken;
    t->cls = cls;
    t->offset = offset;
    t->length = length;
    t->value = value;
    t->kind = Token::NoExtra;
    // Callers that want another union member set kind and then overwrite these.
    t->names.high = t->names.middle = t->names.low = "";
    tokens.append(t);
    return t;
}

// Records the error and a copy of the bytes from from up to, not including, to. The non-zero code
// is what stops the loop in tokenize, so the first error is the one reported.
void sqlLex::setBad(int code, const char* from, const char* to) {
    errorCode = code;
    badTokenText = heap.store(from, int(to - from));
    badTokenOffset = int(from - source.c_str());
    badTokenLength = int(to - from);
}

// ---- keywords ----

const sqlLex::KeyWord2Token* sqlLex::findKeyword(const char* word, int length) const {
    // Words outside 2 to 32 bytes are turned away before the search; the standard table runs from
    // 2 to 17. The length serves only this test: the search itself compares up to the NUL.
    if (length < 2 || length > 32 || keywordsBegin == keywordsEnd) return nullptr;
    return static_cast<const KeyWord2Token*>(bsearch(word, keywordsBegin,
                                                     keywordsEnd - keywordsBegin,
                                                     sizeof(KeyWord2Token), keyWordCompare));
}

// Compares exactly as written, and the standard words are in capitals: SELECT gives its keyword
// number, select gives that of an identifier.
int sqlLex::check_key_word(const char* word, int length) const {
    const KeyWord2Token* row = findKeyword(word, length);
    return row ? row->token : tokenMap[IDENTIFIER];
}

// ---- scanning ----

int sqlLex::tokenize(const char* text, int len) {
    // Tokens of the previous text go first, since their values point into the heap that is reset
    // below.
    discardTokens();
    // A null text or negative length counts as an empty text: no tokens and result 0.
    if (len < 0 || !text) len = 0;
    source.set(text, len);
    // One byte per source byte plus a NUL is enough, because each scan copies at most one byte for
    // every byte it reads. The scan functions rely on this and do not check for room.
    scratch = new ("pc/sql/sqllex", __LINE__, 0u) char[len + 1];
    scratchLength = len;
    errorCode = 0;
    badTokenText = "";
    badTokenOffset = 0;
    badTokenLength = 0;
    heap.reset(250);
    cursor = source.c_str();
    while (*cursor && errorCode == 0) scanToken();
    // Puts the reading position before token 0, so next can be called straight away. After an
    // error the tokens scanned before it are still in the list.
    reset();
    return errorCode;
}

// Scans one token from cursor, after white space and comments. It either appends a token, records
// an error, or does nothing when only white space was left.
void sqlLex::scanToken() {
    const char* start = cursor;
    int unterminated = 0;
    cursor = adapter->skipWhitespace(cursor, &unterminated, nullptr);
    if (unterminated) {
        // The adapter stops at the end of the text.
        setBad(MissingDelimiter, start, cursor + strlen(cursor));
        return;
    }
    const unsigned char c = byteAt(cursor);
    if (c == 0) return;
    // Only now is there a byte after this one: the text ends in a NUL.
    const char next = cursor[1];
    // The prefixes are tested before names, since X and N also start names. The quote must follow
    // directly: X'4A' is one hexadecimal literal, X '4A' is a name and a string.
    if ((c == 'X' || c == 'x') && next == '\'') {
        scanQuoted(cursor + 1, HEX_STRING_LITERAL, true);
    } else if ((c == 'N' || c == 'n') && next == '\'') {
        scanQuoted(cursor + 1, NATIONAL_STRING_LITERAL, false);
    } else if (c == '\'') {
        scanQuoted(cursor, STRING_LITERAL, false);
    } else if (c == '"') {
        // A name in double quotes keeps its case and is not looked up as a keyword.
        scanQuoted(cursor, IDENTIFIER, false);
    } else if (sqlChar::isNameStart(c)) {
        scanName();
    } else if (sqlChar::isDigit(c) || (c == '.' && sqlChar::isDigit(byteAt(cursor + 1)))) {
        scanNumber();
    } else {
        scanOperator();
    }
}

void sqlLex::scanOperator() {
    const Spelling* op = findOperator(cursor);
    if (!op) {
        // A lone "!", "^", "|" or ".", and any character that starts no
        // token: the bad token runs to the next white space.
        const char* end = cursor;
        while (*end && !sqlChar::isSpace(byteAt(end))) end++;
        setBad(InvalidToken, cursor, end);
        cursor = end;
        return;
    }
    const int cls = isPunctuation(op->code) ? PunctuationClass : OperatorClass;
    // The static spelling serves as the value, so nothing is stored in the heap.
    addToken(tokenMap[op->code], cls, int(cursor - source.c_str()), op->length, op->text);
    cursor += op->length;
}

// Reads digits, an optional fraction and an optional exponent, and counts precision and scale on
// the way. 1.5e3 becomes a float with precision 2 and scale 1, .5 a decimal with 1 and 1, and 1. a
// decimal with 1 and 0. A sign is no part of the number; it is scanned as an operator.
void sqlLex::scanNumber() {
    const char* start = cursor;
    const char* p = cursor;
    LexerToken kind = INTEGER_LITERAL;
    bool leadingPoint = false;
    bool bad = false;
    int precision = 0, scale = 0;
    if (*p == '.') {
        kind = DECIMAL_LITERAL;
        leadingPoint = true;
        p++;
    }
    const char* digits = p;
    for (; sqlChar::isDigit(byteAt(p)); p++) {
        precision++;
        if (leadingPoint) scale++;
    }
    const char* digitsEnd = p;
    if (*p == '.') {
        // The number began with a point, as in .5.2, so a second one makes it invalid.
        if (kind == DECIMAL_LITERAL) {
            bad = true;
        } else {
            kind = DECIMAL_LITERAL;
            for (p++; sqlChar::isDigit(byteAt(p)); p++) {
                precision++;
                scale++;
            }
        }
    }
    if (!bad && (*p == 'e' || *p == 'E')) {
        kind = FLOAT_LITERAL;
        p++;
        if (*p == '+' || *p == '-') p++;
        // An exponent needs at least one digit: 1e and 1e+ are both invalid.
        if (!sqlChar::isDigit(byteAt(p))) bad = true;
        while (sqlChar::isDigit(byteAt(p))) p++;
    }
    // A number glued to a name or to another point is one bad run.
    for (; sqlChar::isNameChar(byteAt(p)) || *p == '.'; p++) bad = true;
    cursor = p;
    if (bad) {
        setBad(InvalidNumber, start, p);
        return;
    }
    // An integer beyond 2147483647 is passed on as a decimal literal. Leading zeros do not count
    // towards the size, but the last digit is kept, so 000 still has one.
    if (kind == INTEGER_LITERAL) {
        while (digits < digitsEnd - 1 && *digits == '0') digits++;
        const long n = long(digitsEnd - digits);
        // With exactly ten digits on both sides, text order is number order: 2147483647 stays an
        // integer, 2147483648 becomes a decimal. As the minus is a separate token, -2147483648
        // also arrives with a decimal.
        if (n > 10 || (n == 10 && strncmp(digits, "2147483647", 10) > 0)) kind = DECIMAL_LITERAL;
    }
    Token* t = addToken(tokenMap[kind], LiteralClass, int(start - source.c_str()), int(p - start),
                        heap.store(start, int(p - start)));
    t->kind = Token::Numeric;
    // Counted before leading zeros were skipped: 007 has precision 3.
    t->number.precision = precision;
    t->number.scale = scale;
}

// Copies one name part to scratch in capitals, ends it with a NUL and leaves cursor behind it.
// Returns its length, or -1 with cursor unmoved when no name can start here. The next call
// overwrites scratch, so callers store the part first.
int sqlLex::copyPart() {
    if (!sqlChar::isNameStart(byteAt(cursor))) return -1;
    int n = 0;
    for (; sqlChar::isNameChar(byteAt(cursor)); cursor++) scratch[n++] = sqlChar::toUpper(byteAt(cursor));
    scratch[n] = '\0';
    return n;
}

// A name that cannot be mended: the run of name characters, points and
// colons from here belongs to the bad token that starts at the name.
void sqlLex::failRestOfName(const char* start) {
    while (sqlChar::isNameChar(byteAt(cursor)) || *cursor == '.' || *cursor == ':') cursor++;
    setBad(InvalidIdentifier, start, cursor);
}

// Scans a word and whatever is joined to it by points or a double colon: A, A.B, A.B.C, A.*, A.B.*
// or TYPE::VALUE. No white space is allowed inside. scanToken has already seen a name start, so
// the first part is never missing.
void sqlLex::scanName() {
    const char* start = cursor;
    const int offset = int(start - source.c_str());
    const int firstLength = copyPart();
    // The limit holds for each part, not for the joined name, and the bad token is the part that
    // is too long.
    if (firstLength > identifierLimit) {
        setBad(IdentifierTooLong, start, cursor);
        return;
    }
    const char* first = heap.store(scratch, firstLength);

    // A single colon is an error; two make an enumerated literal.
    if (*cursor == ':') {
        if (cursor[1] != ':') {
            failRestOfName(start);
            return;
        }
        cursor += 2;
        // Nothing follows the double colon, so the bad token ends there instead of taking in the
        // next word.
        if (*cursor == '\0' || sqlChar::isSpace(byteAt(cursor))) {
            setBad(InvalidIdentifier, start, cursor);
            return;
        }
        const char* valueStart = cursor;
        const int valueLength = copyPart();
        if (valueLength < 0) {
            failRestOfName(start);
            return;
        }
        if (valueLength > identifierLimit) {
            setBad(IdentifierTooLong, valueStart, cursor);
            return;
        }
        // A further colon, as in A::B:C, spoils the whole run.
        if (*cursor == ':') {
            failRestOfName(start);
            return;
        }
        const char* valueName = heap.store(scratch, valueLength);
        const int length = int(cursor - start);
        // scratch holds only the last part by now, so the full text is built again from the
        // source, in capitals.
        for (int i = 0; i < length; i++) scratch[i] = sqlChar::toUpper(byteAt(start + i));
        Token* t = addToken(tokenMap[ENUM_LITERAL], LiteralClass, offset, length,
                            heap.store(scratch, length));
        t->kind = Token::EnumParts;
        t->enumLit.typeName = first;
        t->enumLit.valueName = valueName;
        return;
    }

    if (*cursor == '.') {
        // Up to three parts; a trailing ".*" names all columns.
        const char* parts[3] = {first, "", ""};
        int count = 1;
        LexerToken code = IDENTIFIER;
        for (;;) {
            // Reached with three parts and another point, so A.B.C.* is refused like A.B.C.D.
            if (count == 3) {
                failRestOfName(start);  // a fourth part
                return;
            }
            // The star counts as a part: A.* ends with count 2 and A.B.* with count 3, which lets
            // the code below place it as the low name.
            if (cursor[1] == '*') {
                cursor += 2;
                if (count == 1) {
                    code = NAME_STAR;
                } else {
                    code = QUALIFIED_NAME_STAR;
                }
                parts[count++] = "*";
                break;
            }
            if (cursor[1] == '\0' || sqlChar::isSpace(byteAt(cursor + 1))) {
                // The trailing point is included in the bad token.
                cursor++;
                setBad(InvalidIdentifier, start, cursor);
                return;
            }
            cursor++;
            const char* partStart = cursor;
            const int partLength = copyPart();
            if (partLength < 0) {
                failRestOfName(start);
                return;
            }
            if (partLength > identifierLimit) {
                setBad(IdentifierTooLong, partStart, cursor);
                return;
            }
            parts[count++] = heap.store(scratch, partLength);
            // Without another point the name is complete; otherwise the loop goes round with
            // cursor on that point.
            if (*cursor != '.') {
                code = count == 2 ? QUALIFIED_NAME : THREE_PART_NAME;
                break;
            }
        }
        const int length = int(cursor - start);
        for (int i = 0; i < length; i++) scratch[i] = sqlChar::toUpper(byteAt(start + i));
        Token* t = addToken(tokenMap[code], IdentifierClass, offset, length,
                            heap.store(scratch, length));
        t->kind = Token::NameParts;
        // The last part is the low name, the one before it the middle.
        t->names.low = parts[count - 1];
        // count is at least 2 here, so both indexes are valid. A.B.C gives high A, middle B, low
        // C; T.* gives an empty high, middle T and low *.
        t->names.middle = parts[count - 2];
        t->names.high = count == 3 ? parts[0] : "";
        return;
    }

    // One part: keyword, enumerated type, enumerated value or identifier.
    int parserToken = tokenMap[IDENTIFIER];
    int cls = IdentifierClass;
    // The order decides conflicts: a keyword wins over an enumerated type of the same name, and a
    // type over a value. Without a database only keywords are told from identifiers.
    if (const KeyWord2Token* row = findKeyword(first, firstLength)) {
        parserToken = row->token;
        cls = KeywordClass;
    } else if (database && database->getEnumTypeCode(first, firstLength, nullptr) != -1) {
        parserToken = tokenMap[ENUM_TYPE_NAME];
        cls = EnumTypeClass;
    } else if (database && database->resolveEnumValueName(first, firstLength, nullptr, nullptr)) {
        parserToken = tokenMap[ENUM_VALUE_NAME];
        cls = LiteralClass;
    }
    Token* t = addToken(parserToken, cls, offset, firstLength, first);
    t->kind = Token::NameParts;
    // Set for keywords as well, so the low name holds the word whatever it was classified as.
    t->names.low = first;
}

// Reads from the opening quote to the matching closing one, where a doubled quote stands for one
// quote character. With hexOnly set, other characters than hexadecimal digits are errors; the
// value stays the digits as written, not the bytes they describe.
void sqlLex::scanQuoted(const char* quote, LexerToken code, bool hexOnly) {
    const char q = *quote;
    const char* p = quote + 1;
    const char* badEnd = nullptr;  // first non-printable bad character
    bool bad = false;
    bool ascii = true;
    bool ampersand = false;
    int n = 0;
    for (;;) {
        if (*p == '\0') {
            // The text ended before the closing quote. The bad token runs to that end, or stops at
            // the first non-printable bad character if there was one.
            setBad(MissingDelimiter, quote, badEnd ? badEnd : p);
            cursor = p;
            return;
        }
        if (*p == q) {
            // A quote not followed by another closes the literal; a pair adds one character and
            // the scan goes on.
            if (p[1] != q) break;
            if (!badEnd) scratch[n++] = q;
            p += 2;
            continue;
        }
        const unsigned char c = byteAt(p);
        // The scan carries on after a bad character, so that a missing closing quote is still
        // noticed and cursor ends up behind the literal.
        if (hexOnly && !sqlChar::isHexDigit(c)) {
            bad = true;
            if (!sqlChar::isPrint(c) && !badEnd) badEnd = p;
        }
        // After a non-printable bad character the value can no longer be used, so copying stops.
        if (!badEnd) {
            scratch[n++] = char(c);
            if (c >= 0x80) ascii = false;
            if (c == '&') ampersand = true;
        }
        p++;
    }
    p++;  // the closing quote
    cursor = p;
    if (bad) {
        setBad(InvalidCharacter, quote, badEnd ? badEnd : p);
        return;
    }
    const char* value;
    // Both conditions are needed: 'a&amp;b' gives the value a&b, while a text with an ampersand
    // and a byte from 0x80 up is stored unchanged.
    if (ampersand && ascii) {
        // Character references (&amp;, &#233; ...) are decoded into UTF-8;
        // texts that already hold other bytes are taken as they are.
        fcUnicodeStr decoded;
        decoded.fromXMLChar(scratch, n);
        fcString utf8;
        decoded.toStr(utf8);
        value = heap.store(utf8.c_str(), utf8.length());
    } else {
        value = heap.store(scratch, n);
    }
    // Offset and length cover the quotes but not a leading X or N.
    addToken(tokenMap[code], LiteralClass, int(quote - source.c_str()), int(p - quote), value);
}
