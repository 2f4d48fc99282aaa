// Running a script with a word list. The line of base and words is built as
// the shell would see it, then split as the shell splits quoted text (single
// and double quotes, backslash) with nothing expanded, and the program started
// directly: no word can become a separator, a redirection or a substitution.
#include <errno.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/cmdshell/cmdshell.h"

// Turns a base command and a word list into one running program. common_system2 joins them with
// blanks in systemBuffer; runLine splits that line by quoting rules, spawns the program and waits
// for it. With a collector, the child's standard output comes back through a pipe and is handed
// over before the wait. addProgramName prepares a base and reArgv cuts a text into list words. The
// static buffers are reused, so use a result of addProgramName before calling it again.
extern char** environ;

static char systemBuffer[CMDSHELL_LINE_MAX];
static char nameBuffer[CMDSHELL_NAME_MAX];

// The words point into one private copy, so a caller that takes it through copyOut frees it after
// its last use of argv. Quotes mean nothing here and stay in the words for splitShellWords to
// resolve.
int reArgv(const char* text, int slots, char** copyOut, char** argv) {
    for (int i = 0; i < slots; ++i) argv[i] = nullptr;
    if (copyOut) *copyOut = nullptr;
    char* copy = text ? strdup(text) : nullptr;
    if (!copy) return -1;
    int count = 0;
    bool inWord = false;
    for (char* p = copy; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n') {
            *p = '\0';
            inWord = false;
        } else if (!inWord) {
            // Counting goes on past the last slot, so that the full number is known for the
            // refusal below.
            if (count < slots) argv[count] = p;
            ++count;
            inWord = true;
        }
    }
    if (count > slots) {
        free(copy);
        for (int i = 0; i < slots; ++i) argv[i] = nullptr;
        // argv[0] now carries a number, not an address: 70 words for 64 slots leave 70 there,
        // which must not be dereferenced.
        if (slots > 0) argv[0] = reinterpret_cast<char*>(static_cast<intptr_t>(count));
        return -2;
    }
    if (copyOut) {
        *copyOut = copy;
    } else {
        free(copy);
    }
    return count;
}

// The words of a line as the shell splits them, quotes removed; false for an
// unterminated quote.
static bool splitShellWords(const char* line, std::vector<std::string>& words) {
    std::string word;
    // Tells an empty quoted word from no word: a '' b gives three words, the second empty.
    bool have = false;
    for (const char* p = line; *p;) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\n') {
            if (have) words.push_back(word);
            word.clear();
            have = false;
            ++p;
        } else if (c == '\\') {
            // A backslash before a newline joins the lines: both characters vanish and the word
            // goes on.
            if (p[1] == '\n') {
                p += 2;
            } else if (p[1]) {
                word += p[1];
                have = true;
                p += 2;
            } else {
                word += c;
                have = true;
                ++p;
            }
        } else if (c == '\'') {
            const char* end = strchr(p + 1, '\'');
            if (!end) return false;
            // The piece is appended to the current word, so 'it'\''s' comes out as the single word
            // it's.
            word.append(p + 1, size_t(end - p - 1));
            have = true;
            p = end + 1;
        } else if (c == '"') {
            ++p;
            have = true;
            while (*p && *p != '"') {
                // Between double quotes a backslash escapes just these five characters; before
                // another one it stays in the word.
                if (*p == '\\' && p[1] && strchr("$`\"\\\n", p[1])) {
                    if (p[1] != '\n') word += p[1];
                    p += 2;
                } else {
                    word += *p++;
                }
            }
            if (*p != '"') return false;
            ++p;
        } else {
            word += c;
            have = true;
            ++p;
        }
    }
    if (have) words.push_back(word);
    return true;
}

// Death by a signal maps to 128 plus its number, so signal 9 gives 137.
static int statusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

static int runLine(const char* line, Collector* collector) {
    std::vector<std::string> words;
    if (!splitShellWords(line, words)) {
        fprintf(stderr, "common_system: unbalanced quotes in: %s\n", line);
        return 2;
    }
    if (words.empty()) return 0;
    std::vector<char*> argv;
    // argv borrows the strings' own storage, so words must stay unchanged until the spawn.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    bool collect = collector && collector->lineFn;
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (collect) {
        if (pipe(fds) != 0) xerror("common_system2: popen failed", 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    // Text still buffered here would otherwise appear after the child's output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end open, the reading loop below would not see the end of
    // the output.
    if (collect) close(fds[1]);
    if (rc != 0) {
        if (collect) close(fds[0]);
        fprintf(stderr, "common_system: cannot start %s: %s\n", argv[0], strerror(rc));
        return 127;
    }
    if (collect) {
        FILE* in = fdopen(fds[0], "r");
        if (!in) xerror("common_system2: popen failed", 1);
        // A line longer than 8193 characters reaches lineFn in several pieces; the newline stays
        // on the last.
        char piece[8194];
        while (fgets(piece, sizeof piece, in)) collector->lineFn(collector, piece);
        fclose(in);
    }
    // The wait comes after the output is drained, as a child blocked on a full pipe could not
    // exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return statusOf(status);
}

// Returns -1 when base is null or the line does not fit, 2 for unbalanced quotes, 127 when the
// program cannot start, otherwise its status. A null word adds just a blank, which the split
// drops.
int common_system2(const char* base, char* const* words, int count, Collector* collector) {
    if (!base) return -1;
    systemBuffer[0] = '\0';
    size_t used = 0;
    auto put = [&](const char* text) {
        size_t n = strlen(text);
        if (used + n + 1 > sizeof systemBuffer) return false;
        memcpy(systemBuffer + used, text, n + 1);
        used += n;
        return true;
    };
    if (!put(base) || !put(" ")) return -1;
    for (int i = 0; i < count; ++i)
        if (!put(words[i] ? words[i] : "") || !put(" ")) return -1;
    return runLine(systemBuffer, collector);
}

int common_system(const char* base, char* const* words, int count) {
    return common_system2(base, words, count, nullptr);
}

const char* addProgramName(const char* base, const char* text) {
    if (!progname || !*progname) return base;
    int n = (text && *text) ? snprintf(nameBuffer, sizeof nameBuffer, "%s --command %s/%s", base, progname, text)
                            : snprintf(nameBuffer, sizeof nameBuffer, "%s --command %s", base, progname);
    // A result that does not fit is no command line at all.
    if (n < 0 || size_t(n) >= sizeof nameBuffer) return nullptr;
    return nameBuffer;
}
