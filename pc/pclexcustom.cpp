// The policy keyword table and token map. The policy parser only needs to
// see enough SQL words as keywords to find where each embedded condition or
// expression ends; every other SQL word is an identifier to it, and the SQL
// engine reads the clause's text again with its own keywords.
#include "pc/pclexcustom.h"

#include <cstdlib>
#include <mutex>

const sqlLex::KeyWord2Token pcLexCustom::keyWordTable[] = {
    // Rule-language words.
    {"FILESET", 258}, {"RULE", 259}, {"SET", 260}, {"STGPOOL", 261}, {"POOL", 262},
    {"SNAP_POOL", 263}, {"VERSION", 264}, {"MIGRATE", 265}, {"DELETE", 266},
    {"EXCLUDE", 267}, {"REPLICATE", 268}, {"THRESHOLD", 269}, {"WEIGHT", 270},
    {"SIZE", 271}, {"LIMIT", 272}, {"RESTORE", 273}, {"EXTERNAL", 274}, {"GROUP", 275},
    {"EXEC", 276}, {"OPTS", 277}, {"LIST", 278}, {"EVENT", 279}, {"ACTION", 280},
    {"SHOW", 281}, {"DIRECTORIES_PLUS", 282}, {"ENCRYPTION", 283}, {"ALGO", 284},
    {"COMBINE", 285}, {"WRAP", 286}, {"KEYS", 287}, {"KEY", 288}, {"CHANGE", 289},
    {"COMPRESS", 290}, {"PARTITION", 291}, {"PRIORITY", 292}, {"VETO", 293},
    // SQL words that delimit expressions.
    {"AND", 294}, {"BETWEEN", 295}, {"BOTH", 296}, {"CASE", 297}, {"CHAR", 298},
    {"CHARACTER_LENGTH", 299}, {"CHAR_LENGTH", 300}, {"CONCAT", 301}, {"CURRENT", 302},
    {"CURRENT_DATE", 303}, {"CURRENT_TIME", 304}, {"DATE", 306}, {"DAY", 307},
    {"DAYOFWEEK", 308}, {"DAYOFYEAR", 309}, {"DAYS", 310}, {"DAYSINMONTH", 311},
    {"DAYSINYEAR", 312}, {"ELSE", 313}, {"END", 314}, {"ESCAPE", 315}, {"EXTRACT", 316},
    {"FALSE", 317}, {"FOR", 318}, {"FROM", 319}, {"HEX", 320}, {"HOUR", 321},
    {"HOURS", 322}, {"IN", 323}, {"INT", 324}, {"INTEGER", 325}, {"INTERVAL", 326},
    {"IS", 327}, {"LCASE", 328}, {"LEADING", 329}, {"LEFT", 330}, {"LENGTH", 331},
    {"LIKE", 332}, {"LOWER", 333}, {"LTRIM", 334}, {"MINUTE", 335}, {"MINUTES", 336},
    {"MOD", 337}, {"MONTH", 338}, {"MONTHS", 339}, {"NOT", 340}, {"NULL", 341},
    {"OCTET_LENGTH", 342}, {"OR", 343}, {"POSITION", 344}, {"POSSTR", 345},
    {"QUARTER", 346}, {"RAND", 347}, {"RIGHT", 348}, {"RTRIM", 349}, {"SECOND", 350},
    {"SECONDS", 351}, {"SUBSTR", 352}, {"SUBSTRING", 353}, {"TIME", 354},
    {"TIMESTAMP", 355}, {"TO", 356}, {"TRAILING", 357}, {"TRIM", 358}, {"TRUE", 359},
    {"UCASE", 360}, {"UPPER", 361}, {"VARCHAR", 362}, {"WEEK", 363}, {"WHEN", 364},
    {"THEN", 365}, {"WHERE", 366}, {"YEAR", 367}, {"YEARS", 368}, {"XATTR", 369},
    {"XATTR_INTEGER", 370}, {"XATTR_FLOAT", 371}, {"SNAP_ID", 372}, {"XFUN", 373},
    // File-attribute words: keywords only so that using them raises the
    // language level; the SQL engine sees column names.
    {"MODIFICATION_SNAPID", 377}, {"MISC_ATTRIBUTES", 378}, {"SNAP_NAME", 379},
    {"EXPIRATION_TIME", 380}, {"MODE", 381}, {"INODE", 382}, {"NLINK", 383},
    {"RDEVICE_ID", 384}, {"DEVICE_ID", 385}, {"BLOCKSIZE", 386}, {"GENERATION", 387},
};
const int pcLexCustom::keyWordTableSize = int(sizeof keyWordTable / sizeof keyWordTable[0]);
static_assert(sizeof pcLexCustom::keyWordTable / sizeof pcLexCustom::keyWordTable[0] == 126,
              "the policy keyword table has 126 rows");

pcLexCustom::TokenMapRow pcLexCustom::pcTokenMap[] = {
    {sqlLex::IDENTIFIER, 374},
    {sqlLex::QUALIFIED_NAME, 375},
    {sqlLex::ENUM_TYPE_NAME, 376},
    {sqlLex::INTEGER_LITERAL, 392},
    {sqlLex::DECIMAL_LITERAL, 389},
    {sqlLex::FLOAT_LITERAL, 390},
    {sqlLex::STRING_LITERAL, 388},
    {sqlLex::NATIONAL_STRING_LITERAL, 393},
    {sqlLex::HEX_STRING_LITERAL, 391},
    {sqlLex::ENUM_VALUE_NAME, 395},
    {sqlLex::ENUM_LITERAL, 394},
    {sqlLex::CONCAT_OP, 402},
    {sqlLex::EQ, 396},
    {sqlLex::GE, 397},
    {sqlLex::GT, 398},
    {sqlLex::LE, 399},
    {sqlLex::LT, 400},
    {sqlLex::NE, 401},
    {sqlLex::PLUS, 403},
    {sqlLex::MINUS, 404},
    {sqlLex::STAR, 405},
    {sqlLex::SLASH, 406},
    {sqlLex::PERCENT, 407},
    {sqlLex::POWER, 408},
    {sqlLex::LPAREN, 409},
    {sqlLex::RPAREN, 410},
    {sqlLex::COMMA, 411},
    {sqlLex::OR, 343},
    {sqlLex::AND, 294},
    {sqlLex::NOT, 340},
};
const int pcLexCustom::pcTokenMapSize = int(sizeof pcTokenMap / sizeof pcTokenMap[0]);

int pcLexCustom::tokenMapKeyCmp(const void* a, const void* b) {
    const Int32 x = static_cast<const TokenMapRow*>(a)->code;
    const Int32 y = static_cast<const TokenMapRow*>(b)->code;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int pcLexCustom::tokenMapSearchCmp(const void* key, const void* row) {
    const Int32 x = *static_cast<const Int32*>(key);
    const Int32 y = static_cast<const TokenMapRow*>(row)->code;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The shared table is sorted once: compilers are made on several threads at
// once (helpers, slip workers), and sorting it again on each construction
// would write to it while other tokenizers read it.
pcLexCustom::pcLexCustom() {
    static std::once_flag sorted;
    std::call_once(sorted, [] {
        qsort(pcTokenMap, size_t(pcTokenMapSize), sizeof(TokenMapRow), tokenMapKeyCmp);
    });
}

const sqlLex::KeyWord2Token* pcLexCustom::keyWordsBegin() const { return keyWordTable; }
const sqlLex::KeyWord2Token* pcLexCustom::keyWordsEnd() const {
    return keyWordTable + keyWordTableSize;
}
const sqlLex::KeyWord2Token* pcLexCustom::keyWordsNext(const sqlLex::KeyWord2Token* row) const {
    return row + 1;
}
int pcLexCustom::keyWordsSize() const { return keyWordTableSize; }

int pcLexCustom::parserToken(sqlLex::LexerToken code) const {
    const Int32 key = Int32(code);
    const void* row = bsearch(&key, pcTokenMap, size_t(pcTokenMapSize), sizeof(TokenMapRow),
                              tokenMapSearchCmp);
    return row ? static_cast<const TokenMapRow*>(row)->token : -1;
}

// The policy text follows the SQL rule exactly: white space and /* */
// comments without nesting, no line comments.
const char* pcLexCustom::skipWhitespace(const char* text, int* unterminated, int* lines) const {
    return sqlLexStd_si.skipWhitespace(text, unterminated, lines);
}

pcTerminals::pcTerminals(const sqlLex& lex, int index)
    : t_first(index),
      t_last(index),
      t_begin(lex.getOffset(index)),
      t_end(lex.getOffset(index) + lex.getLength(index)) {}

void pcTerminals::add(const sqlLex& lex, int index) {
    t_last = index;
    t_end = lex.getOffset(index) + lex.getLength(index);
}
