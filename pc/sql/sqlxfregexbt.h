// The bounded matcher of Regex and RegexReplace for patterns with a
// back-reference, which the C library matches by backtracking without any
// bound. The pattern is compiled into a small program run by a backtracking
// machine that counts its steps and gives up when the budget of one
// evaluation is spent. Each character class is compiled by regcomp, so
// brackets, classes and case folding are the C library's own.
#pragma once
#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class sqlRegexBounded {
public:
    enum Outcome { Matched = 0, NoMatch = 1, BudgetSpent = 2 };
    // Steps of one evaluation: a few milliseconds of matching.
    static constexpr std::int64_t DefaultBudget = 1000000;
    // The largest program: counted repetitions are compiled as copies.
    static constexpr std::size_t MaxInstructions = 1000000;

    sqlRegexBounded();
    ~sqlRegexBounded();
    sqlRegexBounded(const sqlRegexBounded&) = delete;
    sqlRegexBounded& operator=(const sqlRegexBounded&) = delete;

    // Compiles a pattern that regcomp accepted under the same flags: 0, or
    // -1 for a construct this matcher does not know or a program too large.
    int compile(const char* pattern, int length, bool extended, bool ignoreCase);
    // Searches the NUL-terminated text as regexec would: the leftmost match,
    // and of those the longest when groups are asked for (groupCount > 0
    // fills groups 0 to groupCount - 1, -1 for a group that took no part).
    // BudgetSpent once the searches since resetSteps took the budget.
    Outcome search(const char* text, regmatch_t* groups, int groupCount);

    // One evaluation's searches share the budget: its start resets the count.
    void resetSteps() { steps = 0; }
    std::int64_t stepsTaken() const { return steps; }
    void setBudget(std::int64_t stepBudget) { budget = stepBudget; }

    struct Instruction;
    struct Node;
    struct CharClass;

private:
    class Parser;
    // An open choice (where to go on and at which position), or what to
    // undo when the machine backs up past it.
    struct Frame {
        enum Kind { Branch, RestoreSlot, RestoreRegister };
        int kind;
        int index;  // the instruction, slot or register
        int value;  // the position, or the value to restore
    };
    void emit(const Node& node);
    void collectRequiredBytes(const Node& node);
    int addInstruction(int op, int arg = 0, int arg2 = 0);
    // Matches from one start position; the groups of the match in best.
    Outcome run(const char* text, int start, bool longest);
    bool assertionHolds(int assertion, const char* text, int sp) const;
    bool backReferenceMatches(const char* text, int group, int& sp);
    bool foldedCharactersMatch(const char* text, int from, int to, int& sp) const;

    std::vector<Instruction> program;
    std::vector<std::unique_ptr<CharClass>> classes;
    int loopRegisters;
    int slotCount;  // two per group, group 0 the whole match
    std::int64_t budget;
    std::int64_t steps;
    bool foldCase;
    bool multibyte;  // the locale's characters may take several bytes
    std::string requiredBytes;  // bytes that every match holds
    bool anchored;              // every match starts at the text's start
    // The machine's state, kept between searches so that rows reuse it.
    int textLength;
    std::vector<int> slots;
    std::vector<int> registers;  // where each loop's current pass began
    std::vector<int> best;
    std::vector<Frame> stack;
};

// The end of a bracket expression whose '[' is just before p: just past its
// closing ']', or null when it is not closed.
const char* sqlRegexBracketEnd(const char* p, const char* end);
