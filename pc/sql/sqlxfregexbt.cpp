// The bounded backtracking matcher: a parser from the POSIX basic and
// extended syntax (with the C library's \w, \b and the like) to a tree, the
// tree emitted as a program, and the machine that runs it with an explicit
// stack. A loop's pass that matched empty ends the loop when it is the
// first and fails otherwise (so a group keeps its last non-empty text, as
// the C library's), and no program can spin; every instruction and every
// compared run of 16 bytes is one step.
#include "pc/sql/sqlxfregexbt.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

enum Op {
    OpByte,      // arg: the byte
    OpFold,      // arg: an ASCII letter in lower case, either case matches
    OpAny,       // one character
    OpClass,     // arg: the class
    OpSplit,     // try arg, then arg2
    OpJump,      // arg
    OpSave,      // arg: the group slot taking the position
    OpEnter,     // arg: the loop register, cleared as the loop begins
    OpMark,      // arg: the loop register taking where a pass begins
    OpProgress,  // arg: the loop register; a pass that matched empty ends
                 // the loop (to arg2) when it was the first, else fails
    OpBackRef,   // arg: the group
    OpAssert,    // arg: an Assertion
    OpMatch
};

enum Assertion { LineStart, LineEnd, WordBoundary, NotWordBoundary, WordStart, WordEnd };

bool isWordByte(unsigned char c) {
    // Bytes of multibyte characters count as letters.
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c == '_';
}

unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool isAsciiLetter(unsigned char c) { return lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'; }

// The length of the character at p (NUL-terminated), 0 for a byte that
// starts no valid character.
int characterLength(const char* p, bool multibyte) {
    if (!multibyte || static_cast<unsigned char>(*p) < 0x80) return 1;
    // A character takes at most MB_CUR_MAX bytes, and the NUL that ends the text is no
    // part of one, so nothing past it is read.
    std::mbstate_t state{};
    wchar_t wc;
    const std::size_t n = std::mbrtowc(&wc, p, MB_CUR_MAX, &state);
    return n == 0 || n == std::size_t(-1) || n == std::size_t(-2) ? 0 : int(n);
}

}  // namespace

struct sqlRegexBounded::Instruction {
    int op;
    int arg;
    int arg2;
};

struct sqlRegexBounded::Node {
    enum Kind { Empty, Byte, Any, Class, BackRef, Assert, Concat, Alt, Group, Repeat };
    Kind kind = Empty;
    int value = 0;  // byte, class, group or assertion
    int min = 0, max = 0;  // Repeat; max -1 for no bound
    std::vector<Node> children;
};

// One character class, compiled by regcomp as "^class$": single bytes are
// looked up in a table filled once, multibyte characters are asked of the
// compiled class.
struct sqlRegexBounded::CharClass {
    regex_t compiled;
    bool multibyte = false;
    bool byteMatches[256] = {};

    ~CharClass() { regfree(&compiled); }

    bool compile(const std::string& text, int cflags, bool inMultibyteLocale) {
        const std::string anchored = "^" + text + "$";
        if (regcomp(&compiled, anchored.c_str(), cflags | REG_NOSUB) != 0) return false;
        multibyte = inMultibyteLocale;
        const int singleBytes = multibyte ? 0x80 : 0x100;
        for (int b = 1; b < singleBytes; b++) {
            const char one[2] = {char(b), '\0'};
            byteMatches[b] = regexec(&compiled, one, 0, nullptr, 0) == 0;
        }
        return true;
    }

    // The length of the character matched at p, or 0.
    int match(const char* p) const {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0) return 0;
        if (!multibyte || c < 0x80) return byteMatches[c] ? 1 : 0;
        const int n = characterLength(p, true);
        if (n == 0) return 0;
        char one[MB_LEN_MAX + 1];
        std::memcpy(one, p, std::size_t(n));
        one[n] = '\0';
        return regexec(&compiled, one, 0, nullptr, 0) == 0 ? n : 0;
    }
};

// ---- parsing ----

const char* sqlRegexBracketEnd(const char* p, const char* end) {
    // A ']' first (after a '^') is a member; so is what [: :], [. .] and
    // [= =] enclose.
    if (p < end && *p == '^') p++;
    if (p < end && *p == ']') p++;
    while (p < end && *p != ']') {
        if (*p == '[' && p + 1 < end && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            const char kind = p[1];
            p += 2;
            while (p + 1 < end && !(p[0] == kind && p[1] == ']')) p++;
            p = p + 1 < end ? p + 2 : end;
        } else {
            p++;
        }
    }
    return p < end ? p + 1 : nullptr;
}

class sqlRegexBounded::Parser {
public:
    Parser(sqlRegexBounded& owner, const char* p, int length, bool extended, bool ignoreCase)
        : owner(owner),
          at(p),
          end(p + length),
          extended(extended),
          cflags((extended ? REG_EXTENDED : 0) | (ignoreCase ? REG_ICASE : 0)),
          ignoreCase(ignoreCase),
          multibyte(MB_CUR_MAX > 1) {}

    // The tree of the whole pattern, or false for what it cannot read.
    bool parse(Node& tree) {
        if (!parseAlternatives(tree, 0)) return false;
        return at == end;
    }
    int groups = 0;

private:
    bool startsBar() const {
        return extended ? (at < end && *at == '|') : (at + 1 < end && at[0] == '\\' && at[1] == '|');
    }
    bool startsClose(int depth) const {
        if (extended) return depth > 0 && at < end && *at == ')';
        return at + 1 < end && at[0] == '\\' && at[1] == ')';
    }

    bool parseAlternatives(Node& out, int depth) {
        Node first;
        if (!parseSequence(first, depth)) return false;
        if (!startsBar()) {
            out = std::move(first);
            return true;
        }
        out.kind = Node::Alt;
        out.children.push_back(std::move(first));
        while (startsBar()) {
            at += extended ? 1 : 2;
            Node next;
            if (!parseSequence(next, depth)) return false;
            out.children.push_back(std::move(next));
        }
        return true;
    }

    bool parseSequence(Node& out, int depth) {
        out.kind = Node::Concat;
        while (at < end && !startsBar() && !startsClose(depth)) {
            Node atom;
            if (!parseAtom(atom, depth, out)) return false;
            // A basic "^*" is an anchor and a literal star.
            const bool basicAnchor = !extended && atom.kind == Node::Assert;
            if (!basicAnchor && !parseQuantifiers(atom)) return false;
            out.children.push_back(std::move(atom));
        }
        return true;
    }

    // A basic expression's '*' and '^' are ordinary but at its start, and
    // '$' but at its end.
    bool atSequenceStart(const Node& sequence) const {
        return sequence.children.empty() ||
               (sequence.children.size() == 1 && sequence.children[0].kind == Node::Assert &&
                sequence.children[0].value == LineStart);
    }
    bool atSequenceEnd(int depth) const {
        return at == end || startsBar() || startsClose(depth);
    }

    bool parseAtom(Node& atom, int depth, const Node& sequence) {
        const char c = *at++;
        if (c == '\\') {
            if (at == end) return false;
            const char e = *at++;
            if (!extended && e == '(') return parseGroup(atom, depth);
            if (!extended && (e == '{' || e == '+' || e == '?')) return false;
            if (e >= '1' && e <= '9') {
                atom.kind = Node::BackRef;
                atom.value = e - '0';
                return atom.value <= groups;
            }
            if (e == 'w' || e == 'W' || e == 's' || e == 'S')
                return makeClass(atom, std::string("\\") + e);
            const char* assertions = "bB<>";
            if (const char* a = std::strchr(assertions, e); a && e) {
                atom.kind = Node::Assert;
                atom.value = WordBoundary + int(a - assertions);
                return true;
            }
            if (e == '`' || e == '\'') {
                atom.kind = Node::Assert;
                atom.value = e == '`' ? LineStart : LineEnd;
                return true;
            }
            return makeLiteral(atom, at - 1);
        }
        if (extended) {
            if (c == '(') return parseGroup(atom, depth);
            if (c == '*' || c == '+' || c == '?' || c == '{') return false;
        } else if (c == '*' && atSequenceStart(sequence)) {
            return makeLiteral(atom, at - 1);
        }
        if (c == '^' && (extended || atSequenceStart(sequence))) {
            atom.kind = Node::Assert;
            atom.value = LineStart;
            return true;
        }
        if (c == '$' && (extended || atSequenceEnd(depth))) {
            atom.kind = Node::Assert;
            atom.value = LineEnd;
            return true;
        }
        if (c == '.') {
            atom.kind = Node::Any;
            return true;
        }
        if (c == '[') {
            const char* close = sqlRegexBracketEnd(at, end);
            if (!close) return false;
            const std::string text(at - 1, close);
            at = close;
            return makeClass(atom, text);
        }
        return makeLiteral(atom, at - 1);
    }

    bool parseGroup(Node& atom, int depth) {
        atom.kind = Node::Group;
        atom.value = ++groups;
        Node inner;
        if (!parseAlternatives(inner, depth + 1)) return false;
        if (!startsClose(depth + 1)) return false;
        at += extended ? 1 : 2;
        atom.children.push_back(std::move(inner));
        return true;
    }

    // A literal character; with case folding one outside ASCII is a class,
    // so that the C library folds it.
    bool makeLiteral(Node& atom, const char* from) {
        const unsigned char c = static_cast<unsigned char>(*from);
        if (!ignoreCase || c < 0x80) {
            atom.kind = Node::Byte;
            atom.value = c;
            return true;
        }
        std::string character(1, char(c));
        if (multibyte) {
            const std::string rest(from, end);
            const int n = characterLength(rest.c_str(), true);
            if (n == 0) return false;
            character.assign(from, std::size_t(n));
            at = from + n;
        }
        return makeClass(atom, character);
    }

    bool makeClass(Node& atom, const std::string& text) {
        auto characterClass = std::make_unique<CharClass>();
        if (!characterClass->compile(text, cflags, multibyte)) return false;
        atom.kind = Node::Class;
        atom.value = int(owner.classes.size());
        owner.classes.push_back(std::move(characterClass));
        return true;
    }

    bool parseQuantifiers(Node& atom) {
        for (;;) {
            int min = 0, max = -1;
            if (at < end && *at == '*') {
                at++;
            } else if (extended && at < end && (*at == '+' || *at == '?')) {
                min = *at == '+' ? 1 : 0;
                max = *at == '+' ? -1 : 1;
                at++;
            } else if (!extended && at + 1 < end && at[0] == '\\' && (at[1] == '+' || at[1] == '?')) {
                min = at[1] == '+' ? 1 : 0;
                max = at[1] == '+' ? -1 : 1;
                at += 2;
            } else if (extended && at < end && *at == '{') {
                at++;
                if (!parseInterval(min, max)) return false;
            } else if (!extended && at + 1 < end && at[0] == '\\' && at[1] == '{') {
                at += 2;
                if (!parseInterval(min, max)) return false;
            } else {
                return true;
            }
            if (atom.kind == Node::Assert) return false;
            Node repeated;
            repeated.kind = Node::Repeat;
            repeated.min = min;
            repeated.max = max;
            repeated.children.push_back(std::move(atom));
            atom = std::move(repeated);
        }
    }

    // "m}", "m,}", "m,n}", ",n}" (basic: with "\}").
    bool parseInterval(int& min, int& max) {
        auto number = [this](int& value) {
            if (at == end || *at < '0' || *at > '9') return false;
            value = 0;
            while (at < end && *at >= '0' && *at <= '9') {
                value = value * 10 + (*at++ - '0');
                if (value > RE_DUP_MAX) return false;
            }
            return true;
        };
        const bool hasMin = number(min);
        if (!hasMin) min = 0;
        if (at < end && *at == ',') {
            at++;
            if (!number(max)) max = -1;
        } else {
            if (!hasMin) return false;
            max = min;
        }
        if (max >= 0 && max < min) return false;
        if (extended) {
            if (at == end || *at != '}') return false;
            at++;
        } else {
            if (at + 1 >= end || at[0] != '\\' || at[1] != '}') return false;
            at += 2;
        }
        return true;
    }

    sqlRegexBounded& owner;
    const char* at;
    const char* const end;
    const bool extended;
    const int cflags;
    const bool ignoreCase;
    const bool multibyte;
};

// ---- emitting ----

sqlRegexBounded::sqlRegexBounded()
    : loopRegisters(0),
      slotCount(2),
      budget(DefaultBudget),
      steps(0),
      foldCase(false),
      multibyte(false),
      anchored(false),
      textLength(0) {}

sqlRegexBounded::~sqlRegexBounded() = default;

int sqlRegexBounded::addInstruction(int op, int arg, int arg2) {
    program.push_back({op, arg, arg2});
    return int(program.size()) - 1;
}

void sqlRegexBounded::emit(const Node& node) {
    // Counted repetition copies its body; past the bound compile refuses.
    if (program.size() > MaxInstructions) return;
    switch (node.kind) {
        case Node::Empty:
            return;
        case Node::Byte:
            if (foldCase && isAsciiLetter(static_cast<unsigned char>(node.value)))
                addInstruction(OpFold, lowerAscii(static_cast<unsigned char>(node.value)));
            else
                addInstruction(OpByte, node.value);
            return;
        case Node::Any:
            addInstruction(OpAny);
            return;
        case Node::Class:
            addInstruction(OpClass, node.value);
            return;
        case Node::BackRef:
            addInstruction(OpBackRef, node.value);
            return;
        case Node::Assert:
            addInstruction(OpAssert, node.value);
            return;
        case Node::Concat:
            for (const Node& child : node.children) emit(child);
            return;
        case Node::Alt: {
            std::vector<int> toEnd;
            for (std::size_t i = 0; i + 1 < node.children.size(); i++) {
                const int split = addInstruction(OpSplit, int(program.size()) + 1);
                emit(node.children[i]);
                toEnd.push_back(addInstruction(OpJump));
                program[std::size_t(split)].arg2 = int(program.size());
            }
            emit(node.children.back());
            for (const int jump : toEnd) program[std::size_t(jump)].arg = int(program.size());
            return;
        }
        case Node::Group:
            addInstruction(OpSave, 2 * node.value);
            emit(node.children[0]);
            addInstruction(OpSave, 2 * node.value + 1);
            return;
        case Node::Repeat: {
            const Node& body = node.children[0];
            for (int i = 0; i < node.min; i++) emit(body);
            if (node.max < 0) {
                const int reg = loopRegisters++;
                addInstruction(OpEnter, reg);
                const int loop = addInstruction(OpSplit, int(program.size()) + 1);
                addInstruction(OpMark, reg);
                emit(body);
                const int progress = addInstruction(OpProgress, reg);
                addInstruction(OpJump, loop);
                program[std::size_t(loop)].arg2 = int(program.size());
                program[std::size_t(progress)].arg2 = int(program.size());
                return;
            }
            // Each optional copy is tried only after the one before it.
            std::vector<int> toEnd;
            for (int i = node.min; i < node.max; i++) {
                toEnd.push_back(addInstruction(OpSplit, int(program.size()) + 1));
                emit(body);
            }
            for (const int split : toEnd) program[std::size_t(split)].arg2 = int(program.size());
            return;
        }
    }
}

// Bytes every match holds: the literals of the pattern's top sequence and
// of the groups and repetitions there that must be taken at least once.
void sqlRegexBounded::collectRequiredBytes(const Node& node) {
    switch (node.kind) {
        case Node::Byte:
            if (!foldCase && requiredBytes.find(char(node.value)) == std::string::npos)
                requiredBytes += char(node.value);
            return;
        case Node::Concat:
        case Node::Group:
            for (const Node& child : node.children) collectRequiredBytes(child);
            return;
        case Node::Repeat:
            if (node.min > 0) collectRequiredBytes(node.children[0]);
            return;
        default:
            return;
    }
}

int sqlRegexBounded::compile(const char* pattern, int length, bool extended, bool ignoreCase) {
    program.clear();
    classes.clear();
    loopRegisters = 0;
    foldCase = ignoreCase;
    multibyte = MB_CUR_MAX > 1;
    Parser parser(*this, pattern, length, extended, ignoreCase);
    Node tree;
    if (!parser.parse(tree)) return -1;
    slotCount = 2 * (parser.groups + 1);
    requiredBytes.clear();
    collectRequiredBytes(tree);
    anchored = tree.kind == Node::Concat && !tree.children.empty() &&
               tree.children[0].kind == Node::Assert && tree.children[0].value == LineStart;
    addInstruction(OpSave, 0);
    emit(tree);
    if (program.size() > MaxInstructions) return -1;
    addInstruction(OpSave, 1);
    addInstruction(OpMatch);
    return 0;
}

// ---- matching ----

sqlRegexBounded::Outcome sqlRegexBounded::search(const char* text, regmatch_t* groups,
                                                 int groupCount) {
    textLength = int(std::strlen(text));
    // A text without a byte every match needs is no match, however long.
    steps += 1;
    for (const char b : requiredBytes)
        if (!std::memchr(text, b, std::size_t(textLength))) return NoMatch;
    Outcome outcome = NoMatch;
    const int lastStart = anchored ? 0 : textLength;
    for (int start = 0; start <= lastStart && outcome == NoMatch; start++)
        outcome = run(text, start, groupCount > 0);
    if (outcome == Matched) {
        for (int g = 0; g < groupCount; g++) {
            const bool set = 2 * g + 1 < slotCount && best[std::size_t(2 * g)] >= 0 &&
                             best[std::size_t(2 * g + 1)] >= 0;
            groups[g].rm_so = set ? best[std::size_t(2 * g)] : -1;
            groups[g].rm_eo = set ? best[std::size_t(2 * g + 1)] : -1;
        }
    }
    // A search that went deep keeps no large stack for the rows after it.
    if (stack.capacity() > 65536) std::vector<Frame>().swap(stack);
    return outcome;
}

bool sqlRegexBounded::assertionHolds(int assertion, const char* text, int sp) const {
    const bool before = sp > 0 && isWordByte(static_cast<unsigned char>(text[sp - 1]));
    const bool after = sp < textLength && isWordByte(static_cast<unsigned char>(text[sp]));
    switch (assertion) {
        case LineStart:
            return sp == 0;
        case LineEnd:
            return sp == textLength;
        case WordBoundary:
            return before != after;
        case NotWordBoundary:
            return before == after;
        case WordStart:
            return !before && after;
        default:
            return before && !after;
    }
}

bool sqlRegexBounded::backReferenceMatches(const char* text, int group, int& sp) {
    const int from = slots[std::size_t(2 * group)], to = slots[std::size_t(2 * group + 1)];
    if (from < 0 || to < 0) return false;
    const int length = to - from;
    steps += length / 16;
    if (foldCase && multibyte) return foldedCharactersMatch(text, from, to, sp);
    if (length > textLength - sp) return false;
    for (int i = 0; i < length; i++) {
        unsigned char a = static_cast<unsigned char>(text[from + i]);
        unsigned char b = static_cast<unsigned char>(text[sp + i]);
        if (foldCase) {
            a = lowerAscii(a);
            b = lowerAscii(b);
        }
        if (a != b) return false;
    }
    sp += length;
    return true;
}

// Folded case in a multibyte locale: character by character, as the C
// library compares (the two texts may differ in their byte lengths).
bool sqlRegexBounded::foldedCharactersMatch(const char* text, int from, int to, int& sp) const {
    int at = sp;
    while (from < to) {
        if (text[at] == '\0') return false;
        std::mbstate_t first{}, second{};
        wchar_t a = 0, b = 0;
        std::size_t n = std::mbrtowc(&a, text + from, std::size_t(to - from), &first);
        std::size_t m = std::mbrtowc(&b, text + at, std::size_t(textLength - at), &second);
        const bool wideA = n != 0 && n < std::size_t(-2), wideB = m != 0 && m < std::size_t(-2);
        if (!wideA || !wideB) {
            // A byte that starts no character is compared as it is.
            if (wideA != wideB || text[from] != text[at]) return false;
            n = m = 1;
        } else if (std::towlower(wint_t(a)) != std::towlower(wint_t(b))) {
            return false;
        }
        from += int(n);
        at += int(m);
    }
    sp = at;
    return true;
}

sqlRegexBounded::Outcome sqlRegexBounded::run(const char* text, int start, bool longest) {
    slots.assign(std::size_t(slotCount), -1);
    registers.assign(std::size_t(loopRegisters), -1);
    stack.clear();
    int bestEnd = -1;
    int pc = 0, sp = start;
    for (;;) {
        if (++steps > budget) return BudgetSpent;
        const Instruction& in = program[std::size_t(pc)];
        bool ok = true;
        switch (in.op) {
            case OpByte:
                ok = static_cast<unsigned char>(text[sp]) == in.arg && text[sp] != '\0';
                sp += ok;
                pc++;
                break;
            case OpFold:
                ok = lowerAscii(static_cast<unsigned char>(text[sp])) == in.arg;
                sp += ok;
                pc++;
                break;
            case OpAny: {
                // As the library's: a byte that starts no character is
                // matched by no '.'.
                const int n = text[sp] == '\0' ? 0 : characterLength(text + sp, multibyte);
                ok = n > 0;
                sp += n;
                pc++;
                break;
            }
            case OpClass: {
                const int n = classes[std::size_t(in.arg)]->match(text + sp);
                ok = n > 0;
                sp += n;
                pc++;
                break;
            }
            case OpSplit:
                stack.push_back({Frame::Branch, in.arg2, sp});
                pc = in.arg;
                break;
            case OpJump:
                pc = in.arg;
                break;
            case OpSave:
                stack.push_back({Frame::RestoreSlot, in.arg, slots[std::size_t(in.arg)]});
                slots[std::size_t(in.arg)] = sp;
                pc++;
                break;
            case OpEnter:
            case OpMark: {
                // -1: the loop has begun no pass; -(position + 2): its first
                // pass began at position; otherwise where its pass began.
                int& reg = registers[std::size_t(in.arg)];
                stack.push_back({Frame::RestoreRegister, in.arg, reg});
                reg = in.op == OpEnter ? -1 : reg == -1 ? -(sp + 2) : sp;
                pc++;
                break;
            }
            case OpProgress: {
                const int reg = registers[std::size_t(in.arg)];
                const bool first = reg < -1;
                if (sp != (first ? -(reg + 2) : reg)) pc++;
                else if (first) pc = in.arg2;
                else ok = false;
                break;
            }
            case OpBackRef:
                ok = backReferenceMatches(text, in.arg, sp);
                pc++;
                break;
            case OpAssert:
                ok = assertionHolds(in.arg, text, sp);
                pc++;
                break;
            case OpMatch:
                if (sp > bestEnd) {
                    bestEnd = sp;
                    best = slots;
                }
                // Only RegexReplace needs the longest of the matches here.
                if (!longest) return Matched;
                ok = false;
                break;
        }
        if (ok) continue;
        // Back to the last open choice, undoing what was set after it.
        for (;;) {
            if (stack.empty()) return bestEnd >= 0 ? Matched : NoMatch;
            const Frame f = stack.back();
            stack.pop_back();
            if (f.kind == Frame::RestoreSlot) {
                slots[std::size_t(f.index)] = f.value;
            } else if (f.kind == Frame::RestoreRegister) {
                registers[std::size_t(f.index)] = f.value;
            } else {
                pc = f.index;
                sp = f.value;
                break;
            }
        }
    }
}
