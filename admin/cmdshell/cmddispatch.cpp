// Dispatch through command tables, once or in the prompt loop. The prompt loop
// reads whole lines: one longer than a command line may be is refused as a
// whole instead of running its tail as a second command, and only its start
// is echoed.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "admin/cmdshell/cmdshell.h"
#include "classes/basic/catmsg.h"

const char* progname = nullptr;

// How much of a refused over-long input line is echoed.
static const int kEchoedStart = 80;

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

static const CmdTableEntry* helpRow(const CmdTableEntry* table) {
    for (const CmdTableEntry* row = table; row->name; ++row)
        if (!strcmp(row->name, "help") || !strcmp(row->alias, "?") || !strcmp(row->name, "--help") ||
            !strcmp(row->alias, "-h"))
            return row;
    return nullptr;
}

int processCmd(const char* prompt, char* line, const CmdTableEntry* table, int interactive) {
    char word[CMDSHELL_LINE_MAX];
    char* p = line;
    while (*p && isBlank(*p)) ++p;
    size_t n = 0;
    while (p[n] && !isBlank(p[n]) && n < CMDSHELL_LINE_MAX - 1) {
        word[n] = char(tolower((unsigned char)p[n]));
        ++n;
    }
    word[n] = '\0';
    char* rest = p + n;
    const CmdTableEntry* row = nullptr;
    if (n == 0) {
        row = helpRow(table);
    } else {
        while (*rest && isBlank(*rest)) ++rest;
        size_t len = strlen(rest);
        while (len > 0 && isBlank(rest[len - 1])) rest[--len] = '\0';
        for (const CmdTableEntry* r = table; r->name; ++r)
            if (!strcmp(r->name, word) || !strcmp(r->alias, word)) {
                row = r;
                break;
            }
    }
    if (row) return row->handler(prompt, rest, interactive);
    fprintf(stderr, CATMSG(66, 6), word);
    return interactive ? 0 : 38;
}

int executeCommand(const char* prompt, char* line, const CmdTableEntry* table, int interactive) {
    if (line[0] != '\0' || !interactive) return processCmd(prompt, line, table, interactive);
    char* input = nullptr;
    size_t capacity = 0;
    for (;;) {
        fflush(stderr);
        printf("\n%s> ", prompt);
        fflush(stdout);
        ssize_t got = getline(&input, &capacity, stdin);
        if (got < 0) {
            free(input);
            exit(0);
        }
        char* nl = strchr(input, '\n');
        if (nl) *nl = '\0';
        const size_t length = strlen(input);
        const bool echo = !isatty(STDIN_FILENO);
        if (length > CMDSHELL_LINE_MAX - 1) {
            // Only the start of the refused line is echoed: the line may be of any size.
            if (echo) printf("%.*s...\n", kEchoedStart, input);
            fflush(stdout);
            fprintf(stderr, "Input line of %zu characters longer than %d characters ignored.\n", length,
                    CMDSHELL_LINE_MAX - 1);
            continue;
        }
        if (echo) printf("%s\n", input);
        strcpy(line, input);
        if (processCmd(prompt, line, table, 1) < 0) break;
    }
    free(input);
    return 0;
}
