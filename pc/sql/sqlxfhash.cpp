// HashToFloat and MUHash64. The byte image of a value depends on its kind:
// exact integers and doubles big-endian at their own width (so INTEGER 1 and
// SMALLINT 1 differ), characters as stored, DECIMAL and INTERVAL as text,
// the other kinds as hexadecimal text; text forms are cut at 511 bytes.
#include "pc/sql/sqlxfhash.h"

#include <cstring>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlvfloat.h"

// These words go into the high half's key alone. Both halves are the same kind of hash starting
// from the same defaults, so without them an unseeded hash64 would give two equal 32-bit halves.
const UInt32 MUHash64::hi_mix[MUHash::kKeyWords] = {
    0x9B870395, 0x9CC4BEA9, 0xAA05E95D, 0x072DD723, 0x99C00C0B, 0xF5B04D7D, 0xA0396DA8, 0xECE81404,
    0x5B45EE48, 0xAFD99955, 0xF2745A48, 0xFDF85F27, 0xB4996067, 0xD3A7203B, 0x363C284F, 0x93CDCF6D,
    0x6B3BA04F, 0x1D3E36E4, 0x78FE5909, 0x139CFAE2, 0xC2DFD856, 0xEFE02A35, 0x430B95C4, 0xE6458AF8,
    0x1620BE97, 0x50088AA5, 0xFF076774, 0x75B9E7A6, 0xA875277A, 0x27E5AFE6, 0xF78E226A, 0x7A20B6AD,
    0x2A1E8B85, 0x5CEA08E3, 0xCA5B3BFA, 0x53CD8E27, 0xDFB61683};

namespace {

// hi_mix laid out little-endian, which re_mix's "as stored" reads back as
// the words themselves on any host; the array's own memory would give
// byte-swapped words on a big-endian one.
struct HiMixBytes {
    char b[MUHash::kKeyBytes];
    HiMixBytes() {
        for (unsigned w = 0; w < MUHash::kKeyWords; w++)
            for (unsigned i = 0; i < 4; i++)
                b[4 * w + i] = char((MUHash64::hi_mix[w] >> (8 * i)) & 0xFF);
    }
};

}  // namespace

// Each call starts both keys afresh, so a seed from an earlier row leaves no trace in the next
// one. The resets must come before the re_mix calls, which add to whatever key is there.
void MUHash64::set_mix(const char* data, unsigned length, bool asStored) {
    static const HiMixBytes hiMixBytes;
    MUHash::set_mix(nullptr, 0, false);
    hi.set_mix(hiMixBytes.b, kKeyBytes, true);
    if (!data || length == 0) return;
    // Five bytes split as 0-1 for the low key and 2-4 for the high one. For a single byte, length
    // / 2 is 0, so the low half is raised to 1 and the high part still starts at byte 0.
    const unsigned half = length >= 2 ? length / 2 : 1;
    MUHash::re_mix(data, half, asStored);
    hi.re_mix(data + length / 2, length - length / 2, asStored);
}

UInt64 MUHash64::hash64(const char* data, unsigned length) {
    const UInt64 low = universalHash(data, length);
    const UInt64 high = hi.universalHash(data, length);
    return (high << 32) | low;
}

namespace {

// Fills from the last byte backwards, so the image is the same on any host: 258 at width 4 gives
// 00 00 01 02.
void putBigEndian(unsigned char* out, UInt64 v, int width) {
    for (int i = width - 1; i >= 0; i--) {
        out[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

}  // namespace

sqlxfHashToFloat::sqlxfHashToFloat() : numScratch{}, textBuffer(nullptr) {}

sqlxfHashToFloat::sqlxfHashToFloat(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, true), numScratch{}, textBuffer(nullptr) {}

sqlxfHashToFloat::~sqlxfHashToFloat() { delete[] textBuffer; }

const char* sqlxfHashToFloat::name() const { return "HashToFloat"; }

sqlFunction* sqlxfHashToFloat::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                         int count) {
    return make<sqlxfHashToFloat>(q, token, name(), args, count, 1, 2);
}

// The result points into numScratch, textBuffer or, for characters, the value's own storage. Seed
// and argument can share a buffer, so evaluate turns the seed into keys before it asks for the
// argument's image.
const char* sqlxfHashToFloat::byteImage(const sqlValueBase* v, unsigned* length) {
    const char* scratchBytes = reinterpret_cast<const char*>(numScratch);
    switch (v->getType()) {
    case sqlValue::SmallIntType:
        putBigEndian(numScratch, UInt64(UInt16(v->getSmallInt())), 2);
        *length = 2;
        return scratchBytes;
    case sqlValue::IntegerType:
        putBigEndian(numScratch, UInt64(UInt32(v->getInteger())), 4);
        *length = 4;
        return scratchBytes;
    case sqlValue::LargeIntType:
        putBigEndian(numScratch, UInt64(v->getLargeInt()), 8);
        *length = 8;
        return scratchBytes;
    case sqlValue::FloatType: {
        const double d = v->getFloat();
        UInt64 bits;
        // The bit pattern is hashed, not the numeric value, so 0.0 and -0.0 have different images.
        std::memcpy(&bits, &d, sizeof bits);
        putBigEndian(numScratch, bits, 8);
        *length = 8;
        return scratchBytes;
    }
    case sqlValue::CharType:
        *length = unsigned(v->getCharLength());
        return v->getCharPtr();
    default:
        break;
    }
    if (!textBuffer) textBuffer = new char[TextBufferSize];
    fcBufOutStream os(textBuffer, TextBufferSize);
    if (v->getType() == sqlValue::DecimalType || v->getType() == sqlValue::IntervalType)
        v->toChar(os);
    else
        v->toHex(os);
    *length = unsigned(os.position);
    return textBuffer;
}

void sqlxfHashToFloat::set_mix(const sqlValueBase* v) {
    if (!v) {
        MUHash64::set_mix(nullptr, 0, false);
        return;
    }
    unsigned n = 0;
    const char* image = byteImage(v, &n);
    MUHash64::set_mix(image, n, false);
}

int sqlxfHashToFloat::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (arg[0]->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (arg[1]) {
        if (arg[1]->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        // A constant seed is mixed in once here, and evaluate then leaves the keys alone; a seed
        // that varies by row rebuilds them on each evaluation.
        if (arg[1]->isConstant()) set_mix(arg[1]->getResult());
    } else {
        // Without a seed this is the only place the keys are set, so prepare has to run before
        // evaluate.
        set_mix(nullptr);
    }
    resultValue = new sqlFloatValue(query, sqlFloatValue::Double);
    return finishPrepare();
}

int sqlxfHashToFloat::evaluate() {
    // A NULL argument settles the result before the seed is looked at, so a seed that would fail
    // is not evaluated for that row.
    if (evaluateArg(arg[0]) != 0) return -1;
    if (isNullArg(0)) {
        setNull();
        return 0;
    }
    if (arg[1]) {
        if (!arg[1]->isConstant() && evaluateArg(arg[1]) != 0) return -1;
        // A NULL seed, constant or not, has no key to give.
        if (isNullArg(1)) {
            setNull();
            return 0;
        }
        if (!arg[1]->isConstant()) set_mix(arg[1]->getResult());
    }
    unsigned n = 0;
    const char* image = byteImage(arg[0]->getResult(), &n);
    // Dropping the top bit leaves 63 bits, and the factor below is 2 to the power -63: a hash of
    // 2^62 gives 0.5. Values close to 2^63 round up when converted to double, so exactly 1.0 can
    // occur.
    const UInt64 h = hash64(image, n) & 0x7FFFFFFFFFFFFFFFull;
    resultValue->setFloat(double(h) * 1.0842021724855044e-19);
    return 0;
}

SQLXF_REGISTRATION(sqlxfHashToFloat_use, sqlxfHashToFloat)
