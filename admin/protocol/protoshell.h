/* What the four protocol shells share: main's steps (program name, the "-I"
 * arguments, joining and quoting the words, the line buffer, the prompt, the
 * exit status), the top tables' help and quit rows, and running one script of
 * /usr/qrv/zelt/bin with leading arguments and the words of a rest. Each
 * program supplies its top table, its usage text and how many leading words
 * its tables match. */
#pragma once

#include "admin/cmdshell/cmdshell.h"
#include "classes/basic/catmsg.h"

enum {
    PROTO_MAX_WORDS = 64,    /* words a script gets from a rest */
    PROTO_PROMPT_MAX = 1024, /* bytes of a prompt text */
    PROTO_NAME_MAX = 64,     /* longest program name taken from argv[0] */
    PROTO_LINE_BUFFER = 8208 /* line buffer for lines of up to 8196 bytes */
};

/* How main writes the words after the ones that the tables match. */
typedef enum {
    PROTO_QUOTE_ALL,        /* every word quoted for the shell */
    PROTO_QUOTE_NON_LOWER,  /* words of lower-case letters only stay as they are */
} ProtoQuoting;

typedef struct ProtoProgram {
    const char* ownName;            /* the program's own name */
    const CmdTableEntry* table;     /* top table */
    void (*printUsage)(int interactive);
    /* How many leading command-line words the tables match (1 to 3); the
     * words from there on are quoted. */
    int (*tableWords)(int count, char* const* words);
    ProtoQuoting quoting;
} ProtoProgram;

#ifdef __cplusplus
extern "C" {
#endif

/* main's steps for the program; returns the exit status. */
int protoMain(int argc, char** argv, const ProtoProgram* program);

/* Step 4 of main: the words joined by single blanks, those from TABLEWORDS on
 * quoted as QUOTING says, in a static buffer of PROTO_LINE_BUFFER bytes or,
 * for a longer line, in one allocated for it (*ALLOCATED, which the caller
 * frees). Null when that allocation fails (errno tells why). */
char* protoFormLine(int count, char* const* words, int tableWords, ProtoQuoting quoting, char** allocated);

/* The top tables' rows: the usage for the mode and 22; the end of the process
 * with 0. */
int helpCmd(const char* prompt, char* rest, int interactive);
int exitCmd(const char* prompt, char* rest, int interactive);
/* A sub-table's quit row: ends that level's prompt loop. */
int protoReturn(const char* prompt, char* rest, int interactive);

/* The program name for usage texts and identities. */
const char* protoName(void);

/* Whether the rest is exactly one of "help", "?", "--help" and "-h". */
int protoIsHelpWord(const char* rest);
/* The number of words of the rest (split at blanks, tabs and newlines). */
int protoWordCount(const char* rest);
/* Whether the rest holds no word. */
int protoIsEmpty(const char* rest);
/* Whether the word, in any case, is NAME or ALIAS (for tableWords). */
int protoWordIs(const char* word, const char* name, const char* alias);

/* Runs a sub-table: the prompt plus " " and the subject becomes the prompt,
 * and the rest (copied into a line buffer of its own, so that the prompt loop
 * may fill it) goes to executeCommand. At the prompt, the -1 of a verb line
 * that ran once at this level ends nothing above it. */
int protoSubShell(const char* prompt, const char* subject, const char* rest, const CmdTableEntry* table,
                  int interactive);

/* Runs the script SCRIPT of /usr/qrv/zelt/bin, with the identity IDENTITY
 * through addProgramName when it is not null, then the leading arguments and
 * the words of the rest. Returns the script's status, -1 when the line cannot
 * be formed, or PROTO_TOO_MANY_WORDS when the rest holds more than 64 words
 * (nothing runs). */
enum { PROTO_TOO_MANY_WORDS = -1000 };
int protoRunScript(const char* script, const char* identity, const char* const* lead, int leadCount,
                   const char* rest);

/* Prints the catalog text 66/NUMBER (default DEFAULT_TEXT) to standard output
 * with FILL for every "%s". */
void protoShowText(int number, const char* defaultText, const char* fill);
#define PROTO_SHOW(number, fill) protoShowText((number), CATDEF(66, number), (fill))

#ifdef __cplusplus
}
#endif
