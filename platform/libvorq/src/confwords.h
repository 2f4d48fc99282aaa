// Splits one line of vorq.conf into words, as the library reads it and the set-up tool
// edits it: blanks separate, '#' at a word start begins a comment, "..." quotes a word
// with \" and \\ escapes and \n for a newline (any other escaped byte stands for
// itself); quoteWord writes a word so that it reads back the same; and the rules for
// names in it. Header-only, so the tool (which sees only exported names of the library)
// shares the very same rules.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace vorqconf {

// A name of a file system, pool or key: 1 to 255 letters, digits, '_', '-' and '.'.
inline bool validName(std::string_view n) {
    if (n.empty() || n.size() > 255) return false;
    for (char c : n)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// File-system names (and the snapshot directory's) become components of the stand-in's
// paths (DIR/FS/attrs, STORE/FS/snapshots), so "." and ".." are not names there.
inline bool validComponentName(std::string_view n) { return validName(n) && n != "." && n != ".."; }

// A fileset or snapshot name: 1 to 255 bytes of any kind (blanks, quotes, backslashes and
// shell characters included) but '/' and NUL, which no name of the system holds, and tab
// and newline, which separate the fields and rows of the stand-in's fileset and snapshot
// tables; and not "." or "..", since it names the snapshot's copy and the unlinked
// fileset's store below the stand-in's directories.
inline bool validFilesetName(std::string_view n) {
    if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
    return n.find_first_of(std::string_view("/\0\t\n", 4)) == std::string_view::npos;
}

// The word as splitWords reads it back: unchanged when it needs no quotes, else quoted.
inline std::string quoteWord(std::string_view w) {
    if (!w.empty() && w.find_first_of(" \t\r\n\"#\\") == std::string_view::npos)
        return std::string(w);
    std::string out = "\"";
    for (char c : w) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// False on an unterminated quote (words holds what came before it).
inline bool splitWords(const std::string& text, std::vector<std::string>& words) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (i >= text.size() || text[i] == '#') break;
        std::string w;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < text.size()) {
                    c = text[i++];
                    if (c == 'n') c = '\n';
                }
                w += c;
            }
            if (!closed) return false;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') w += text[i++];
        }
        words.push_back(std::move(w));
    }
    return true;
}

}  // namespace vorqconf
