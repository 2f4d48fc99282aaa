// pcSQLError: the message of a status area's code from catalog set 52, and
// the context line that marks the failing token in the source text. Catalog
// texts go through CatGets, which refuses a text whose conversions differ
// from the built-in one, so the five parameters are always read as strings.
#include <cstddef>

#include "classes/basic/catmsg.h"
#include "pc/sql/sqlstatus.h"

namespace {

enum MessageClass {
    noError = 0,
    outOfMemory = 3001,
    statementError = 50001,
    statementIncomplete = 50002,
    unknownName = 50004,
    evaluationError = 50010,
    cancelled = 50011,
    internalLimit = 99001
};

struct CodeMessage {
    int code;
    int number;  // in set 52
    int msgClass;
    const char* builtIn;
};

#define SQLMSG(code, number, cls) {code, number, cls, CATDEF(52, number)}

// Codes without a message of their own (0, 3, 100, -421) and -301, whose
// text depends on its parameter, are handled before this table is searched.
const CodeMessage codeMessages[] = {
    SQLMSG(1, 1, noError),
    SQLMSG(2, 2, noError),
    SQLMSG(-200, 3, outOfMemory),
    SQLMSG(-300, 4, internalLimit),
    SQLMSG(-302, 6, statementError),
    SQLMSG(-303, 7, statementError),
    SQLMSG(-304, 8, statementError),
    SQLMSG(-305, 9, statementError),
    SQLMSG(-306, 10, statementError),
    SQLMSG(-307, 11, statementIncomplete),
    SQLMSG(-308, 12, statementError),
    SQLMSG(-309, 13, statementError),
    SQLMSG(-310, 14, statementError),
    SQLMSG(-311, 15, statementError),
    SQLMSG(-312, 16, statementError),
    SQLMSG(-313, 17, statementError),
    SQLMSG(-314, 18, statementError),
    SQLMSG(-315, 19, statementError),
    SQLMSG(-316, 20, statementError),
    SQLMSG(-317, 21, statementError),
    SQLMSG(-321, 22, statementError),
    SQLMSG(-322, 23, statementError),
    SQLMSG(-323, 24, statementError),
    SQLMSG(-324, 25, statementError),
    SQLMSG(-325, 26, statementError),
    SQLMSG(-326, 27, statementError),
    SQLMSG(-327, 28, statementError),
    SQLMSG(-328, 29, statementError),
    SQLMSG(-330, 30, statementError),
    SQLMSG(-331, 31, statementError),
    SQLMSG(-332, 32, statementError),
    SQLMSG(-333, 33, statementError),
    SQLMSG(-334, 34, statementError),
    SQLMSG(-335, 35, statementError),
    SQLMSG(-336, 36, statementError),
    SQLMSG(-337, 37, statementError),
    SQLMSG(-338, 38, statementError),
    SQLMSG(-339, 39, statementError),
    SQLMSG(-340, 40, statementError),
    SQLMSG(-341, 41, statementError),
    SQLMSG(-342, 42, statementError),
    SQLMSG(-343, 43, unknownName),
    SQLMSG(-344, 44, unknownName),
    SQLMSG(-345, 45, statementError),
    SQLMSG(-346, 46, statementError),
    SQLMSG(-347, 47, statementError),
    SQLMSG(-348, 48, statementError),
    SQLMSG(-349, 49, statementError),
    SQLMSG(-350, 50, statementError),
    SQLMSG(-351, 51, unknownName),
    SQLMSG(-352, 67, statementError),
    SQLMSG(-353, 95, statementError),
    SQLMSG(-400, 52, evaluationError),
    SQLMSG(-401, 53, evaluationError),
    SQLMSG(-402, 54, evaluationError),
    SQLMSG(-403, 55, evaluationError),
    SQLMSG(-404, 56, evaluationError),
    SQLMSG(-407, 57, evaluationError),
    SQLMSG(-408, 58, evaluationError),
    SQLMSG(-409, 59, evaluationError),
    SQLMSG(-410, 60, evaluationError),
    SQLMSG(-411, 61, evaluationError),
    SQLMSG(-412, 72, internalLimit),
    SQLMSG(-413, 62, evaluationError),
    SQLMSG(-414, 63, evaluationError),
    SQLMSG(-415, 64, evaluationError),
    SQLMSG(-416, 65, evaluationError),
    SQLMSG(-417, 116, evaluationError),
    SQLMSG(-800, 69, statementError),
    SQLMSG(-801, 70, statementError),
    SQLMSG(-802, 71, statementError),
    SQLMSG(-803, 81, statementError),
    SQLMSG(-804, 82, statementError),
    SQLMSG(-805, 83, statementError),
    SQLMSG(-806, 84, statementError),
    SQLMSG(-807, 96, statementError),
    SQLMSG(-808, 115, statementError),
};

#undef SQLMSG

const CodeMessage* findCode(int code) {
    for (const CodeMessage& m : codeMessages)
        if (m.code == code) return &m;
    return nullptr;
}

// Fixed ASCII rules: the programs run under setlocale(LC_ALL, "").
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(const char* text, const char* upperWord) {
    for (; *upperWord; text++, upperWord++)
        if (asciiUpper(*text) != *upperWord) return false;
    return *text == '\0';
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

pcSQLError::pcSQLError()
    : writePos(0),
      contextBuf(0),
      contextStart(nullptr),
      tokenStart(nullptr),
      afterToken(nullptr),
      lineNumber(1),
      lineCount(1) {}

int pcSQLError::hasMessage(const sqlStatusArea& area) {
    int code = area.getSQLRC();
    return (code == 0 || code == 3 || code == 100) ? 0 : 1;
}

fcRC pcSQLError::formatMessage(const sqlStatusArea& area, fcString& text) {
    const int code = area.getSQLRC();
    if (!hasMessage(area)) return fcRC(noError);
    if (code == -421) return fcRC(cancelled);

    if (code == -301) {
        // A stray RULE nearly always means the rule before it is unfinished;
        // quoting the key word itself would not help.
        if (equalsIgnoringCase(area.getParm1(), "RULE"))
            text += CATMSG(52, 90);
        else
            text.appendf(CATMSG(52, 5), area.getParm1());
        return fcRC(statementError);
    }

    const CodeMessage* m = findCode(code);
    if (!m) {
        text.appendf(CATMSG(52, 73), code);
        return fcRC(internalLimit);
    }
    // The catalog text is a format only after CatGets found its conversions
    // equal to the built-in text's: at most five %N$s.
    const char* format = CatGets(52, m->number, m->builtIn);
    text.appendf(format, area.getParm1(), area.getParm2(), area.getParm3(), area.getParm4(),
                 area.getParm5());
    return fcRC(m->msgClass);
}

// ---- context line ----

void pcSQLError::put(char c) {
    const int cap = contextBuf.capacity();
    if (cap <= 0) return;
    int at = writePos < cap ? writePos : cap - 1;
    contextBuf.bytes()[at] = c;
    writePos++;
}

const char* pcSQLError::getTokenContext3(const char* source, int sourceLength,
                                         const sqlStatusArea& area) {
    return buildContext(source, sourceLength, area.getOffset(), area.getLength(), '{', '}', 3);
}

const char* pcSQLError::getTokenContext(const char* source, int sourceLength,
                                        const sqlStatusArea& area) {
    return buildContext(source, sourceLength, area.getOffset(), area.getLength(), '\0', '\0', 1);
}

const char* pcSQLError::buildContext(const char* source, int sourceLength, int tokenOffset,
                                     int tokenLength, char openMarker, char closeMarker,
                                     int markers) {
    // Each call describes its own source: nothing carries over from an
    // earlier line built with this object.
    writePos = 0;
    lineNumber = 1;
    lineCount = 1;

    // 1. Clamp the token into the text (negative values count as 0).
    const int L = (source && sourceLength > 0) ? sourceLength : 0;
    int off = tokenOffset < 0 ? 0 : (tokenOffset > L ? L : tokenOffset);
    int len = tokenLength < 0 ? 0 : tokenLength;
    if (len > L - off) len = L - off;

    // 2. Lines: CR, or LF not after CR, is one break.
    int lineStart = 0;
    int lineEnd = -1;
    for (int i = 0; i < L; i++) {
        const char c = source[i];
        const char before = i > 0 ? source[i - 1] : ' ';
        if (!(c == '\r' || (c == '\n' && before != '\r'))) continue;
        lineCount++;
        if (i < off) {
            lineNumber++;
            lineStart = i + 1;
        } else if (lineEnd < 0) {
            lineEnd = i;
        }
    }
    if (L > 0 && (source[L - 1] == '\r' || source[L - 1] == '\n')) lineCount--;
    if (lineEnd < 0) lineEnd = L;

    // 3./4. The window [winStart, winEnd).
    int winStart, winEnd;
    if (lineCount <= 1) {
        const int W = 80 - 2 * markers;
        if (len >= W) {
            winStart = off;
            winEnd = off + len;
        } else if (off + len <= W) {
            winStart = 0;
            winEnd = W < L ? W : L;
        } else {
            const int middle = off + len / 2;
            if (L - middle - 1 < 40 - markers) {
                winStart = L - W;
            } else {
                winStart = middle - (40 + markers);
                if (winStart < 0) winStart = 0;
            }
            winEnd = winStart + W;
            // A long token near the window's edge is shown whole rather
            // than cut by the width.
            if (winEnd < off + len) winEnd = off + len;
            if (winEnd > L) winEnd = L;
        }
    } else {
        winStart = lineStart;
        winEnd = lineEnd;
        if (len > winEnd - off) len = winEnd - off;  // cut at the line's end
    }

    // 5. Before-text, markers, token, markers, after-text, NUL.
    const int windowLength = winEnd - winStart;
    contextBuf.setCapacity(windowLength + 2 * markers + 1, fcBuffer::discard);
    char* base = contextBuf.bytes();
    auto copy = [&](int from, int to) {
        for (int i = from; i < to; i++) {
            const unsigned char c = static_cast<unsigned char>(source[i]);
            put(isControl(c) ? ' ' : char(c));
        }
    };
    contextStart = base;
    copy(winStart, off);
    for (int i = 0; i < markers; i++) put(openMarker);
    tokenStart = base ? base + writePos : nullptr;
    copy(off, off + len);
    for (int i = 0; i < markers; i++) put(closeMarker);
    afterToken = base ? base + writePos : nullptr;
    copy(off + len, winEnd);
    put('\0');
    return contextStart;
}
