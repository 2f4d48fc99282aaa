// main's steps of the protocol shells and the helpers their handlers share.
// The command-line words are joined into one line for the dispatcher; words
// that the tables match go as they are (and must be plain words), every other
// word is quoted so that the script gets it as the one word that was given.
#include "admin/protocol/protoshell.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static const ProtoProgram* theProgram = nullptr;

static const char kScriptDir[] = "/usr/qrv/zelt/bin/";

const char* protoName(void) { return progname ? progname : ""; }

// The name goes unquoted into every script's "--command" argument, so only a
// plain short name is taken from how the program was started.
static const char* chooseProgramName(const char* path, const char* ownName) {
    const char* name = path ? strrchr(path, '/') : nullptr;
    name = name ? name + 1 : path;
    if (!name || !*name || strlen(name) > PROTO_NAME_MAX) return ownName;
    for (const char* p = name; *p; ++p)
        if (!isalnum((unsigned char)*p) && *p != '.' && *p != '_' && *p != '-') return ownName;
    return name;
}

static bool isPlainWord(const char* word) {
    for (const char* p = word; *p; ++p)
        if (isspace((unsigned char)*p) || *p == '\'' || *p == '"' || *p == '`') return false;
    return true;
}

static bool needsQuotes(const char* word, ProtoQuoting quoting) {
    if (quoting == PROTO_QUOTE_ALL || !*word) return true;
    for (const char* p = word; *p; ++p)
        if (*p < 'a' || *p > 'z') return true;
    return false;
}

static size_t quotedLength(const char* word) {
    size_t n = 2;
    for (const char* p = word; *p; ++p) n += *p == '\'' ? 4 : 1;
    return n;
}

// A single quote inside closes the quotation, is escaped and reopens it.
static char* appendQuoted(char* out, const char* word) {
    *out++ = '\'';
    for (const char* p = word; *p; ++p) {
        if (*p == '\'') {
            memcpy(out, "'\\''", 4);
            out += 4;
        } else {
            *out++ = *p;
        }
    }
    *out++ = '\'';
    return out;
}

static int unknownWord(const char* word, int interactive) {
    fprintf(stderr, CATMSG(66, 6), word);
    return interactive ? 0 : 38;
}

char* protoFormLine(int count, char* const* words, int tableWords, ProtoQuoting quoting, char** allocated) {
    *allocated = nullptr;
    size_t needed = 1;
    for (int i = 0; i < count; ++i) {
        bool quote = i >= tableWords && needsQuotes(words[i], quoting);
        needed += (quote ? quotedLength(words[i]) : strlen(words[i])) + 1;
    }
    static char lineBuffer[PROTO_LINE_BUFFER];
    char* line = lineBuffer;
    if (needed > sizeof lineBuffer) {
        line = *allocated = static_cast<char*>(malloc(needed));
        if (!line) return nullptr;
    }
    // A blank goes only after a line that holds something.
    char* out = line;
    for (int i = 0; i < count; ++i) {
        if (out != line) *out++ = ' ';
        if (i >= tableWords && needsQuotes(words[i], quoting)) {
            out = appendQuoted(out, words[i]);
        } else {
            size_t n = strlen(words[i]);
            memcpy(out, words[i], n);
            out += n;
        }
    }
    *out = '\0';
    return line;
}

int protoMain(int argc, char** argv, const ProtoProgram* program) {
    theProgram = program;
    progname = chooseProgramName(argc > 0 ? argv[0] : nullptr, program->ownName);
    if (argc < 2) {
        program->printUsage(0);
        return 1;
    }

    // Step 3: the "-I" arguments go; the other words keep their order.
    int interactive = 0;
    int count = 0;
    char** words = argv + 1;
    for (int i = 1; i < argc; ++i) {
        if (!strncmp(argv[i], "-I", 2)) {
            interactive = 1;
        } else {
            words[count++] = argv[i];
        }
    }

    int tableWords = count ? program->tableWords(count, words) : 0;
    if (tableWords > count) tableWords = count;
    for (int i = 0; i < tableWords; ++i)
        if (!isPlainWord(words[i])) return unknownWord(words[i], interactive);

    char* allocated = nullptr;
    char* line = protoFormLine(count, words, tableWords, program->quoting, &allocated);
    if (!line) {
        int err = errno;
        perror("malloc");
        return err;
    }

    // Step 5: the prompt.
    char prompt[PROTO_PROMPT_MAX];
    snprintf(prompt, sizeof prompt, "%s%s", progname, interactive ? " -I" : "");

    int result = executeCommand(prompt, line, program->table, interactive);
    free(allocated);
    return result & 0xff;
}

int helpCmd(const char*, char*, int interactive) {
    theProgram->printUsage(interactive);
    return 22;
}

int exitCmd(const char*, char*, int) { exit(0); }

int protoReturn(const char*, char*, int) { return -1; }

int protoIsHelpWord(const char* rest) {
    return !strcmp(rest, "help") || !strcmp(rest, "?") || !strcmp(rest, "--help") || !strcmp(rest, "-h");
}

int protoIsEmpty(const char* rest) { return protoWordCount(rest) == 0; }

int protoWordCount(const char* rest) {
    int count = 0;
    bool inWord = false;
    for (const char* p = rest; *p; ++p) {
        bool blank = *p == ' ' || *p == '\t' || *p == '\n';
        if (!blank && !inWord) ++count;
        inWord = !blank;
    }
    return count;
}

int protoWordIs(const char* word, const char* name, const char* alias) {
    return !strcasecmp(word, name) || (alias && !strcasecmp(word, alias));
}

int protoSubShell(const char* prompt, const char* subject, const char* rest, const CmdTableEntry* table,
                  int interactive) {
    char subPrompt[PROTO_PROMPT_MAX];
    snprintf(subPrompt, sizeof subPrompt, "%s %s", prompt, subject);
    size_t size = strlen(rest) + 1;
    if (size < PROTO_LINE_BUFFER) size = PROTO_LINE_BUFFER;
    char* line = static_cast<char*>(getMemory(size, "protoSubShell line"));
    strcpy(line, rest);
    int result = executeCommand(subPrompt, line, table, interactive);
    // At the prompt a verb line ran once at this level: its -1 (this level's
    // quit) must not end the loop above.
    if (interactive && *rest && result < 0) result = 0;
    freeMemory(reinterpret_cast<void**>(&line), "protoSubShell line");
    return result;
}

int protoRunScript(const char* script, const char* identity, const char* const* lead, int leadCount,
                   const char* rest) {
    char base[CMDSHELL_NAME_MAX];
    if (snprintf(base, sizeof base, "%s%s", kScriptDir, script) >= int(sizeof base)) return -1;
    const char* command = base;
    if (identity) {
        command = addProgramName(base, identity);
        if (!command) return -1;
    }
    char* slots[PROTO_MAX_WORDS];
    char* copy = nullptr;
    int n = reArgv(rest, PROTO_MAX_WORDS, &copy, slots);
    if (n == -2) return PROTO_TOO_MANY_WORDS;
    if (n < 0) xerror("reArgv: no memory for the words", 1);
    char* words[3 + PROTO_MAX_WORDS];
    int count = 0;
    for (int i = 0; i < leadCount && i < 3; ++i) words[count++] = const_cast<char*>(lead[i]);
    for (int i = 0; i < n; ++i) words[count++] = slots[i];
    int status = common_system(command, words, count);
    free(copy);
    return status;
}

void protoShowText(int number, const char* defaultText, const char* fill) {
    printf(CatGets(66, number, defaultText), fill, fill, fill, fill, fill, fill, fill, fill);
}
