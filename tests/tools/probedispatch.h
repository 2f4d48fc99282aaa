// The command table of a test probe: each subcommand registers itself from
// its own source before main() runs, and main() dispatches on the first
// argument. Shared by the probes whose subcommands live in separate files.
#pragma once

#include <cstdio>
#include <cstring>

namespace probedispatch {

// run() gets argv[0] = the command name, then the command's own arguments.
struct Command {
    const char* name;
    const char* usage;   // one or more lines, each "COMMAND ..." without the probe's name
    int (*run)(int argc, char** argv);
};

class Table {
public:
    // `prog` prefixes every usage line; `listWord` heads the name list of "help".
    Table(const char* prog, const char* listWord) : prog_(prog), listWord_(listWord) {}

    void add(const Command* c) {
        if (count_ < kMax) cmds_[count_++] = c;
    }

    // Prints the usage of one command, or of all for a null name, to stderr; returns 2.
    int usage(const char* only) const {
        fprintf(stderr, "usage:\n");
        for (int i = 0; i < count_; i++)
            if (!only || strcmp(cmds_[i]->name, only) == 0) printUsageOf(stderr, cmds_[i]);
        if (!only) fprintf(stderr, "  %s help\n", prog_);
        return 2;
    }

    int usageError(const char* only, const char* why) const {
        fprintf(stderr, "%s: %s\n", prog_, why);
        return usage(only);
    }

    int main(int argc, char** argv) const {
        if (argc < 2) return usage(nullptr);
        if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
            printf("usage:\n");
            for (int i = 0; i < count_; i++) printUsageOf(stdout, cmds_[i]);
            printf("%s:", listWord_);
            for (int i = 0; i < count_; i++) printf(" %s", cmds_[i]->name);
            printf("\n");
            return 0;
        }
        for (int i = 0; i < count_; i++)
            if (strcmp(cmds_[i]->name, argv[1]) == 0) return cmds_[i]->run(argc - 1, argv + 1);
        fprintf(stderr, "%s: unknown %s '%s'\n", prog_, kindWord(), argv[1]);
        return usage(nullptr);
    }

private:
    static constexpr int kMax = 128;

    // "groups" -> "group", "commands" -> "command".
    const char* kindWord() const {
        static char word[32];
        size_t n = strlen(listWord_);
        if (n >= sizeof word) n = sizeof word - 1;
        memcpy(word, listWord_, n);
        word[n > 0 && word[n - 1] == 's' ? n - 1 : n] = '\0';
        return word;
    }

    void printUsageOf(FILE* out, const Command* c) const {
        const char* p = c->usage;
        while (*p) {
            const char* nl = strchr(p, '\n');
            int len = nl ? int(nl - p) : int(strlen(p));
            fprintf(out, "  %s %.*s\n", prog_, len, p);
            p += len;
            if (*p == '\n') p++;
        }
    }

    const char* prog_;
    const char* listWord_;
    const Command* cmds_[kMax] = {};
    int count_ = 0;
};

}  // namespace probedispatch
