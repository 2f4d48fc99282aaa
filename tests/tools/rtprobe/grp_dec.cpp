// rtprobe group of the decimal integer: dec OP A [B]. Operands are decimal
// texts of up to 36 digits with an optional sign; results are printed as
// "rc=R value=V" (plus "rem=" for division), so a failing operation shows
// the value it left behind.
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/fc/fcdecint.h"
#include "pc/fc/ucnumconv.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Sign and digits; false for anything but [+-]digits. The digit count is
// left to fromBCDStr, so that more than 36 digits shows its refusal.
bool parseDigits(const char* text, std::string* digits, int* sign) {
    *sign = 1;
    // The sign is consumed here and handed over separately: "-5" gives sign -1 and leaves "5" to
    // read, while unsigned text gives 1.
    if (*text == '-' || *text == '+') *sign = *text++ == '-' ? -1 : 1;
    // Catches both the empty text and a sign standing alone.
    if (!*text) return false;
    for (; *text; text++) {
        // Digits are stored as values, not characters: '7' becomes the byte 7 and '0' a zero byte.
        // The string must therefore be passed on with its size and never as zero-terminated text.
        if (*text < '0' || *text > '9') return false;
        *digits += char(*text - '0');
    }
    return true;
}

// Joins two failures, text that is no number and a number fromBCDStr refuses. Where the refusal
// code itself matters, parseDigits is called directly, as "set" does.
bool parseOperand(const char* text, fcDecInt* out) {
    std::string digits;
    int sign;
    return parseDigits(text, &digits, &sign) && out->fromBCDStr(digits.data(), int(digits.size()), sign) == 0;
}

// The reverse of parseDigits: digit values from toBCDStr become characters again, behind a minus
// sign if the number is negative.
std::string text(const fcDecInt& d) {
    char digits[fcDecInt::kDigits];
    int n = d.toBCDStr(digits, fcDecInt::kDigits, 0);
    std::string s = d.getSign() < 0 ? "-" : "";
    for (int i = 0; i < n; i++) s += char('0' + digits[i]);
    // With no digits returned the result is a plain "0", and a sign already put into s is dropped.
    return n ? s : "0";
}

int runDec(int argc, char** argv) {
    if (argc < 3 || argc > 4) return rtprobe::usage("dec");
    const std::string op = argv[1];
    const bool binary = op == "add" || op == "sub" || op == "mul" || op == "div" || op == "cmp" ||
                        op == "mulpow10" || op == "divpow10";
    // Ties the operand count to the operation, so both "add 5" and "neg 5 6" end in the usage
    // text. An unknown name with one operand gets through and is refused at the end of the chain.
    if (binary != (argc == 4)) return rtprobe::usage("dec");

    if (op == "set") {  // shows fromBCDStr's own refusals
        std::string digits;
        int sign;
        if (!parseDigits(argv[2], &digits, &sign)) return rtprobe::usageError("dec", "A must be a decimal number");
        fcDecInt d;
        int rc = d.fromBCDStr(digits.data(), int(digits.size()), sign);
        printf("rc=%d value=%s length=%d\n", rc, text(d).c_str(), d.getLength());
        return 0;
    }
    if (op == "frompacked") {
        const char* h = argv[2];
        // Two characters per byte make 38. The exact length also keeps the reads at h + 2 * i
        // within the text.
        if (strlen(h) != 2 * fcDecInt::kPackedBytes) return rtprobe::usageError("dec", "PACKED must be 19 hexadecimal bytes");
        unsigned char packed[fcDecInt::kPackedBytes];
        for (int i = 0; i < fcDecInt::kPackedBytes; i++)
            if (ucNumConv::hex_char2_uint(h + 2 * i, 2, &packed[i]))
                return rtprobe::usageError("dec", "PACKED must be 19 hexadecimal bytes");
        fcDecInt d;
        int rc = d.fromPacked(packed);
        printf("rc=%d value=%s\n", rc, text(d).c_str());
        return 0;
    }

    fcDecInt a;
    if (!parseOperand(argv[2], &a)) return rtprobe::usageError("dec", "A must be a decimal number of up to 36 digits");
    if (op == "mulpow10" || op == "divpow10") {
        int64_t n;
        // The limit is applied while n still has 64 bits, so the later casts to int cannot change
        // the value.
        if (!rtprobe::parseInt64(argv[3], &n) || n < -1000 || n > 1000) return rtprobe::usageError("dec", "N must be a number");
        if (op == "mulpow10") {
            int rc = a.multPow10(int(n));
            printf("rc=%d value=%s\n", rc, text(a).c_str());
        } else {
            fcDecInt rem;
            a.divPow10(int(n), &rem);
            printf("value=%s rem=%s\n", text(a).c_str(), text(rem).c_str());
        }
        return 0;
    }
    fcDecInt b;
    // One-operand operations leave b as constructed and do not use it.
    if (binary && !parseOperand(argv[3], &b)) return rtprobe::usageError("dec", "B must be a decimal number of up to 36 digits");

    // Operations that change a: the result code is taken before the value is
    // printed, so the line shows what the operation left behind.
    if (op == "add" || op == "sub" || op == "mul" || op == "round") {
        // round is the fallback of the chain. The condition above lets in only these four names,
        // so a new operation must be added in both places.
        int rc = op == "add" ? a.add(b) : op == "sub" ? a.subtract(b) : op == "mul" ? a.multiply(b) : a.round();
        printf("rc=%d value=%s\n", rc, text(a).c_str());
    } else if (op == "div") {
        fcDecInt rem;
        int rc = a.divide(b, &rem);
        printf("rc=%d value=%s rem=%s\n", rc, text(a).c_str(), text(rem).c_str());
    } else if (op == "cmp") {
        printf("cmp=%d\n", a.compare(b));
    }
    else if (op == "neg") printf("value=%s\n", text(a.negate()).c_str());
    else if (op == "packed") {
        unsigned char packed[fcDecInt::kPackedBytes];
        a.toPacked(packed);
        printf("packed=");
        // Two digits per byte keep leading zeros, so a byte of 5 prints as 05 and the text has the
        // length that frompacked demands.
        for (unsigned char byte : packed) printf("%02X", byte);
        printf("\n");
    } else if (op == "fits") {
        printf("int32=%d int64=%d\n", a.fitsInInt32() ? 1 : 0, a.fitsInInt64() ? 1 : 0);
    } else if (op == "int64") {
        // The range is checked before toInt64 is called. The value is then turned back into an
        // fcDecInt, so the line shows whether the round trip keeps it.
        if (!a.fitsInInt64()) return rtprobe::usageError("dec", "A must fit in 64 bits");
        fcDecInt back(a.toInt64());
        printf("int64=%ld value=%s\n", a.toInt64(), text(back).c_str());
    } else {
        // Only an unknown name whose A was a valid number gets here, since A is parsed first.
        return rtprobe::usageError("dec", "unknown operation");
    }
    return 0;
}

}  // namespace

RTPROBE_GROUP(dec, "dec",
              "dec add|sub|mul|div|cmp A B   arithmetic: rc=R value=V [rem=V]; cmp=C\n"
              "dec mulpow10|divpow10 A N     scale by 10^N: rc=R value=V; value=V rem=V\n"
              "dec round|neg|set|fits|int64|packed A   one operand\n"
              "dec frompacked HEX            19 packed bytes: rc=R value=V",
              runDec);
