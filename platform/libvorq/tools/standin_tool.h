// vorq-standin: the set-up tool of the file-system stand-in. Each subcommand lives in a
// source of its own and registers itself with VORQ_STANDIN_SUBCOMMAND; main() dispatches.
// Usage errors exit 2 with the usage, failures exit 1 with one message. The configuration
// is edited as text (ConfText) and written under a temporary name, checked, then renamed,
// so a failed command leaves it as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// run() gets argv[0] = the subcommand, then its own arguments.
struct Subcommand {
    const char* name;
    const char* usage;  // one or more lines "NAME ..." without "vorq-standin "
    int (*run)(int argc, char** argv);
};

struct Registrar {
    explicit Registrar(const Subcommand* s);
};

// The subcommand's usage (all for null) on stderr; returns 2.
int usage(const char* sub);
int usageError(const char* sub, const char* why);
// "vorq-standin: MESSAGE" on stderr; returns 1.
int failure(const std::string& message);

// Strict whole-text numbers, base 10 or 0x hexadecimal.
bool parseUInt64(const char* text, uint64_t* out);

// The stand-in directory and its files.
std::string standinDir();
std::string confPath();
std::string cfgvaluesPath();
// mkdir -p; false with errno.
bool makeDirs(const std::string& path, unsigned mode = 0755);
// Writes text to path through path.tmp.PID and rename; false with *err.
bool writeFileAtomic(const std::string& path, const std::string& text, std::string* err);
// The canonical absolute path of an existing path, "" when it does not exist.
std::string canonical(const std::string& path);

// A word of a configuration line, quoted when it holds blanks, quotes, newlines, '#' or
// backslashes, so that the library reads it back unchanged.
std::string confWord(const std::string& word);

// The configuration as lines of text. Blocks are "fs NAME" lines up to the next top-level
// line (fs, inject, log, snapshot-dir).
class ConfText {
public:
    // Reads vorq.conf of the stand-in directory; a missing file gives no lines.
    bool load(std::string* err);
    bool hasBlock(const std::string& fs) const;
    // Lines [begin, end) of the block; false when there is none.
    bool block(const std::string& fs, size_t& begin, size_t& end) const;
    // The words of the block's lines (comments dropped), first word = keyword.
    std::vector<std::vector<std::string>> blockWords(const std::string& fs) const;
    void appendToBlock(const std::string& fs, const std::string& line);
    // Replaces the block's lines (or appends a new block) by `text` lines.
    void setBlock(const std::string& fs, const std::vector<std::string>& text);
    // Writes the text to a temporary file and checks it; false with the first error
    // (named by vorq.conf and its line) in *err.
    bool validate(std::string* err) const;
    // validate(), then the rename; the process's own library state is reloaded.
    bool save(std::string* err) const;

    std::vector<std::string> lines;
};

}  // namespace standin

#define VORQ_STANDIN_SUBCOMMAND(ident, name, usageText, fn)                        \
    static const ::standin::Subcommand ident##_subcommand = {name, usageText, fn}; \
    static ::standin::Registrar ident##_registrar(&ident##_subcommand)
