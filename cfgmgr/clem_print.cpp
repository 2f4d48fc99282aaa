// The print helpers cePrintf/ePrintf/cPrintf: catalog look-up, removal of a
// leading "[c] " severity tag, one vfprintf on the chosen stream.
// They have no failure result; a write error on the stream is ignored.
#include <cstdarg>
#include <cstdio>

#include "cfgmgr/clem.h"
#include "classes/basic/catmsg.h"

int cePrintf(inMsgType stream, int, int, int set, int number, const char* format,
             va_list args) {
    const char* text = CatGets(set, number, format);
    if (!text) text = format;
    // The console tags severities; on the command line they are noise.
    if (text && text[0] == '[' && text[1] != '\0' && text[2] == ']' && text[3] == ' ' &&
        text[4] != '\0')
        text += 4;
    if (!text) return 0;
    FILE* out = stream == MSG_STDERR ? stderr : stdout;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vfprintf(out, text, args);
#pragma GCC diagnostic pop
    return 0;
}

int ePrintf(int, int set, int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    cePrintf(MSG_STDERR, 0, 0, set, number, format, args);
    va_end(args);
    return 0;
}

int cPrintf(int, int set, int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    cePrintf(MSG_STDOUT, 0, 0, set, number, format, args);
    va_end(args);
    return 0;
}
