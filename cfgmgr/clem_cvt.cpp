// Option value checks: 32- and 64-bit integers with unit letters and range
// checks, no/yes in the user's language, a choice among fixed words, and
// the repeated/missing option check. A failed check leaves the caller's
// output alone (no/yes and choice excepted) and prints only when asked.
#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "cfgmgr/clem.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/zassert.h"

namespace {

// Messages never get a null text; a missing value reads as empty.
const char* shown(const char* text) { return text ? text : ""; }

// The parse shared by the 32- and 64-bit checks: sign, optional unit
// letter, digits only. maxMagnitude bounds the number times the unit.
enum class Parsed { ok, incorrect, overflow };

struct Unit {
    char letter;
    UInt64 factor;
};

Parsed parseScaled(const char* value, const Unit* units, int unitCount, UInt64 maxMagnitude,
                   bool* negativeP, UInt64* magnitudeP) {
    if (!value) return Parsed::incorrect;
    const char* p = value;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
    }
    const char* end = p;
    while (*end) end++;
    UInt64 unit = 1;
    if (end > p && unitCount > 0) {
        char last = end[-1];
        if (last >= 'a' && last <= 'z') last = char(last - 'a' + 'A');
        for (int i = 0; i < unitCount; i++)
            if (units[i].letter == last) {
                unit = units[i].factor;
                end--;
                break;
            }
    }
    if (end == p) return Parsed::incorrect;
    UInt64 number = 0;
    bool overflow = false;
    for (const char* q = p; q < end; q++) {
        if (*q < '0' || *q > '9') return Parsed::incorrect;
        // Keep reading after an overflow: a later non-digit still makes the
        // whole value incorrect rather than out of range.
        UInt64 digit = UInt64(*q - '0');
        if (overflow || number > (maxMagnitude - digit) / 10)
            overflow = true;
        else
            number = number * 10 + digit;
    }
    if (overflow) return Parsed::overflow;
    if (number == 0 && negative) return Parsed::incorrect;
    if (number > maxMagnitude / unit) return Parsed::overflow;
    *negativeP = negative;
    *magnitudeP = number * unit;
    return Parsed::ok;
}

const Unit kIntUnits[] = {{'K', 1024ULL}, {'M', 1048576ULL}, {'G', 1073741824ULL}};

const Unit kBinaryUnits[] = {{'K', 1ULL << 10}, {'M', 1ULL << 20}, {'G', 1ULL << 30},
                             {'T', 1ULL << 40}, {'P', 1ULL << 50}, {'E', 1ULL << 60}};

const Unit kDecimalUnits[] = {{'K', 1000ULL},
                              {'M', 1000000ULL},
                              {'G', 1000000000ULL},
                              {'T', 1000000000000ULL},
                              {'P', 1000000000000000ULL},
                              {'E', 1000000000000000000ULL}};

constexpr int kMaxChoices = 10;

// The common end of the integer checks: sign, range check and messages.
// Passing T on to printCLEM gives selector 6 its ints and 29 its Int64s.
template <typename T>
Errno finishIntCheck(Parsed parsed, bool negative, UInt64 magnitude, const char* option,
                     const char* value, T* outP, unsigned checkRange, T low, T high,
                     unsigned printErrors, CmdLineErrMsg rangeSelector) {
    if (parsed == Parsed::ok) {
        T result = negative ? -T(magnitude) : T(magnitude);
        if (checkRange != 1 || (result >= low && result <= high)) {
            *outP = result;
            return 0;
        }
    } else if (parsed == Parsed::incorrect || checkRange != 1) {
        // An overflow is out of range only where a range was asked for.
        if (printErrors) printCLEM(0, CLEM_BAD_VALUE, shown(value), shown(option));
        return 22;
    }
    if (printErrors) printCLEM(0, rangeSelector, shown(value), shown(option), low, high);
    return 34;
}

}  // namespace

Errno validate_and_cvt_int(int, const char* option, const char* value, int* outP,
                           unsigned allowUnits, unsigned checkRange, int low, int high,
                           unsigned printErrors) {
    bool negative = false;
    UInt64 magnitude = 0;
    Parsed parsed = parseScaled(value, kIntUnits, allowUnits == 1 ? 3 : 0, INT32_MAX, &negative,
                                &magnitude);
    return finishIntCheck(parsed, negative, magnitude, option, value, outP, checkRange, low, high,
                          printErrors, CLEM_INT_RANGE);
}

Errno validate_and_cvt_int64(int, const char* option, const char* value, Int64* outP,
                             SuffixHandling_t suffixes, unsigned checkRange, Int64 low,
                             Int64 high, unsigned printErrors) {
    const Unit* units = kBinaryUnits;
    int unitCount = 6;
    if (suffixes == SUFFIX_NONE) {
        unitCount = 0;
    } else if (suffixes == SUFFIX_DECIMAL) {
        units = kDecimalUnits;
    } else if (suffixes != SUFFIX_BINARY) {
        // Reached only with assertions off; binary is the usual meaning.
        ZASSERT1(!"invalid suffix type");
    }
    bool negative = false;
    UInt64 magnitude = 0;
    Parsed parsed = parseScaled(value, units, unitCount, INT64_MAX, &negative, &magnitude);
    return finishIntCheck(parsed, negative, magnitude, option, value, outP, checkRange, low, high,
                          printErrors, CLEM_INT64_RANGE);
}

Errno validate_and_cvt_no_yes(int, const char* option, const char* value, int* outP,
                              unsigned printErrors) {
    char* noText = nullptr;
    char* yesText = nullptr;
    if (get_std_nls_str(0, NOSTR, &noText) != 0 || !noText) return 12;
    if (get_std_nls_str(0, YESSTR, &yesText) != 0 || !yesText) {
        delete[] noText;
        return 12;
    }
    Errno rc = 0;
    *outP = 2;
    if (value && strcasecmp(value, noText) == 0)
        *outP = 0;
    else if (value && strcasecmp(value, yesText) == 0)
        *outP = 1;
    else if (value && strcasecmp(value, "no") == 0)
        *outP = 0;
    else if (value && strcasecmp(value, "yes") == 0)
        *outP = 1;
    else if (printErrors) {
        ePrintf(0, 1, 285, CATDEF(1, 285), shown(option), noText, yesText);
        rc = 22;
    }
    delete[] noText;
    delete[] yesText;
    return rc;
}

Errno validate_and_cvt_str_choice(int, const char* option, const char* value, int* outP,
                                  const char* firstChoice, ...) {
    // Gather the list first so that an overlong one is caught on every call,
    // not only when the value happens to be one of the later choices.
    const char* choices[kMaxChoices + 1] = {};
    int count = 0;
    va_list args;
    va_start(args, firstChoice);
    const char* cP = firstChoice;
    while (cP && count < kMaxChoices) {
        choices[count++] = cP;
        cP = va_arg(args, const char*);
    }
    va_end(args);
    ZASSERT1(cP == NULL);

    for (int i = 0; i < count; i++)
        if (value && strcasecmp(value, choices[i]) == 0) {
            *outP = i;
            return 0;
        }
    // choices[] holds at most 10 texts and always a null after them.
    if (option)
        printCLEM(0, CLEM_OPT_CHOICE_ERR, option, choices[0], choices[1], choices[2],
                  choices[3], choices[4], choices[5], choices[6], choices[7], choices[8],
                  choices[9], choices[10]);
    else
        printCLEM(0, CLEM_KWD_CHOICE_ERR, shown(value), choices[0], choices[1], choices[2],
                  choices[3], choices[4], choices[5], choices[6], choices[7], choices[8],
                  choices[9], choices[10]);
    *outP = -1;
    return 22;
}

Errno dup_opt_chk(int caller, int* seenP, const char* option, void (*usage)(int, char*),
                  char* usageArg, int argCount) {
    if (seenP && *seenP == 1) {
        printCLEM(0, CLEM_OPT_TWICE, shown(option));
        if (usage) usage(caller, usageArg);
        return 22;
    }
    if (seenP) *seenP = 1;
    if (argCount == -1 || argCount >= 2) return 0;
    printCLEM(0, CLEM_VALUE_MISSING, shown(option));
    if (usage) usage(caller, usageArg);
    return 22;
}
