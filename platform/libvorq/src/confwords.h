// Splits one line of vorq.conf into words, as the library reads it and the set-up tool
// edits it: blanks separate, '#' at a word start begins a comment, "..." quotes a word
// with \" and \\ escapes; and the rule for names in it. Header-only, so the tool (which
// sees only exported names of the library) shares the very same rules.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace vorqconf {

// A name of a file system, pool, fileset, snapshot or key: 1 to 255 letters, digits,
// '_', '-' and '.'.
inline bool validName(std::string_view n) {
    if (n.empty() || n.size() > 255) return false;
    for (char c : n)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// File-system, fileset and snapshot names become components of the stand-in's paths
// (DIR/FS/attrs, STORE/FS/snapshots/NAME), so "." and ".." are not names there.
inline bool validComponentName(std::string_view n) { return validName(n) && n != "." && n != ".."; }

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
                if (c == '\\' && i < text.size()) c = text[i++];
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
