// SQL result codes: the status area a caller lends to its queries, and the
// formatter that turns it into catalog text (set 52) and into a context line
// marking the failing token. The first error recorded wins; a warning never
// displaces anything. No locks: an area and a formatter belong to one thread.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcbuffer.h"
#include "pc/fc/fcstring.h"

class sqlStatusArea {
public:
    enum { maxParms = 5 };

    sqlStatusArea() : sqlrc(0), offset(0), length(0) {}

    int getSQLRC() const { return sqlrc; }
    int getOffset() const { return offset; }
    int getLength() const { return length; }
    // Parameter n (1 to 5); "" when never set or n is out of range.
    const char* getParm(int n) const;
    const char* getParm1() const { return parms[0].c_str(); }
    const char* getParm2() const { return parms[1].c_str(); }
    const char* getParm3() const { return parms[2].c_str(); }
    const char* getParm4() const { return parms[3].c_str(); }
    const char* getParm5() const { return parms[4].c_str(); }

    // 100 becomes 0 with position and parameters kept (the last fetch's
    // "no row" is no failure); any other code is emptied entirely.
    void clear();

    // Whether a new code displaces the recorded one: only over nothing, or
    // an error over a warning or 100.
    static bool replaces(int recorded, int code);

    // Replacement rule; when taken, clears and stores code, position,
    // parameter 1 and, when not null, parameter 2. 0 recorded, 1 kept.
    int installError(int code, int offset, int length, fcString parm1, const char* parm2);

    // The recording routines' primitive: replacement rule, then clear and
    // store code and position; the caller then sets the parameters.
    // 0 recorded, 1 kept.
    int record(int code, int offset, int length);
    // As record, but over an empty area only the code is set, so a position
    // kept by clear() on 100 stays. 0 recorded, 1 kept.
    int recordCode(int code);

    // Parameter n (1 to 5) from a C text or len bytes; ignored out of range.
    void setParm(int n, const char* text);
    void setParm(int n, const char* bytes, int len);
    // The policy compiler moves a clause's position into its whole text.
    void setOffset(int off) { offset = off; }
    void setLength(int len) { length = len; }

private:
    Int32 sqlrc;   // 0 none, 100 no more rows, 1 to 3 warnings, < 0 errors
    Int32 offset;  // failing token's byte offset in the tokenized text
    Int32 length;  // and its byte length
    fcString parms[maxParms];
};

// Message formatter. One object builds one context line; the three pointers
// point into its own buffer and stay valid while it lives.
class pcSQLError {
public:
    pcSQLError();
    pcSQLError(const pcSQLError&) = delete;
    pcSQLError& operator=(const pcSQLError&) = delete;

    // Appends the message of the area's code to text and returns its class
    // (0 when there is nothing to report). Parameters are arguments only:
    // their text is never read as a format.
    static fcRC formatMessage(const sqlStatusArea& area, fcString& text);
    // 0 for the codes that carry no message (0, 3, 100), else 1.
    static int hasMessage(const sqlStatusArea& area);

    // The context line of the area's token between "{{{" and "}}}"; returns
    // the context start.
    const char* getTokenContext3(const char* source, int sourceLength, const sqlStatusArea& area);
    // The same with one NUL as each marker: context start, token start and
    // after-token then read as the text before, the token, the text after.
    const char* getTokenContext(const char* source, int sourceLength, const sqlStatusArea& area);

    const char* getContextStart() const { return contextStart; }
    const char* getTokenStart() const { return tokenStart; }
    const char* getAfterToken() const { return afterToken; }
    int getLineNumber() const { return lineNumber; }  // 1-based line of the token
    int getLineCount() const { return lineCount; }    // lines in the source

private:
    const char* buildContext(const char* source, int sourceLength, int tokenOffset,
                             int tokenLength, char openMarker, char closeMarker, int markers);
    // One byte at the write position; a write past the buffer's end lands on
    // its last byte, never beyond.
    void put(char c);

    Int32 writePos;
    fcBuffer contextBuf;
    char* contextStart;
    char* tokenStart;
    char* afterToken;
    Int32 lineNumber;
    Int32 lineCount;
};
