// computeFileHeat and its settings. The age is taken in 64 bits, so an old
// file never wraps into a hot one; the two settings are read and checked
// one by one, so a missing first setting cannot shift the second into its
// place; the shared decay table is built at start-up only.
#include "pc/sql/sqlxfheat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvinterval.h"

int fileHeatLossPercent = 10;
int fileHeatPeriod = 1440;

namespace {

constexpr int DecaySteps = 64;

// Entry k is the fraction left after k whole periods, by successive
// multiplication so that a direct computation gives the same bits.
struct DecayTable {
    double entry[DecaySteps];
    int loss;
    explicit DecayTable(int lossPercent) { build(lossPercent); }
    void build(int lossPercent) {
        loss = lossPercent;
        entry[0] = 1.0;
        const double keep = (100 - lossPercent) / 100.0;
        for (int k = 1; k < DecaySteps; k++) entry[k] = entry[k - 1] * keep;
    }
};

// Built for the default at static initialisation; rebuilt by
// init_fileHeatParms in the main thread before any evaluation.
DecayTable sharedTable(10);

double remaining(int k, int lossPercent) {
    if (lossPercent == sharedTable.loss) return sharedTable.entry[k];
    double e = 1.0;
    const double keep = (100 - lossPercent) / 100.0;
    for (int j = 1; j <= k; j++) e *= keep;
    return e;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

UInt32 heatDecay(UInt32 count, Int64 ageSeconds, int lossPercent, int periodMinutes) {
    if (ageSeconds <= 0 || lossPercent == 0 || periodMinutes <= 0) return count;
    const double steps = double(ageSeconds) / (periodMinutes * 60.0);
    if (steps >= 63.0) return 0;
    const int i = int(steps);
    const double f = steps - i;
    const double decayed =
        double(count) * ((1 - f) * remaining(i, lossPercent) + f * remaining(i + 1, lossPercent));
    return UInt32(Int64(decayed));
}

int fileHeatSettingFrom(const char* name, unsigned status, const char* text, int current,
                        int minimum, int maximum, FILE* warn) {
    if (status != 0 || !text) return current;
    const char* p = text;
    while (isBlank(*p)) p++;
    if (!*p) return current;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    const char* rest = end;
    while (isBlank(*rest)) rest++;
    if (end == p || *rest || errno == ERANGE || v < minimum || v > maximum) {
        // The value is quoted only up to its first line end, so that the
        // warning stays one line whatever the command printed.
        const int shown = int(std::strcspn(p, "\r\n"));
        fprintf(warn ? warn : static_cast<FILE*>(siderr),
                "[W] Configuration value %s '%.*s' is not a whole number from %d to %d; "
                "using %d.\n",
                name, shown, p, minimum, maximum, current);
        return current;
    }
    return int(v);
}

void init_fileHeatParms(sqlVirtPosixFactory factory, FILE* warn) {
    struct Setting {
        const char* name;
        int* value;
        int minimum, maximum;
    } settings[] = {{"fileHeatLossPercent", &fileHeatLossPercent, 0, 100},
                    {"fileHeatPeriodMinutes", &fileHeatPeriod, 1, 0x7FFFFFFF}};
    for (const Setting& s : settings) {
        VirtPosix* runner = factory ? factory() : nullptr;
        fcString text;
        const unsigned status = pcRulesExp::getqzconfig(s.name, text, runner);
        if (runner) runner->release();
        *s.value = fileHeatSettingFrom(s.name, status, text.c_str(), *s.value, s.minimum,
                                       s.maximum, warn);
    }
    sharedTable.build(fileHeatLossPercent);
}

sqlxFileHeat::sqlxFileHeat(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxFileHeat::name() const { return "computeFileHeat"; }

sqlFunction* sqlxFileHeat::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxFileHeat>(q, token, name(), args, count, 3, 3);
}

int sqlxFileHeat::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* age = value(0);
    if (!age->isNumber() && !age->isDayTimeInterval()) {
        recordArgType(0, -331);
        return -1;
    }
    if (requireChar(1) != 0 || requireNumber(2) != 0) return -1;
    if (age->isInterval()) seconds = new sqlIntervalValue(query, SQL::Second, 15, 0);
    resultValue = new sqlFloatValue(query, sqlFloatValue::Double);
    return finishPrepare();
}

int sqlxFileHeat::evaluate() {
    if (evaluateArgs(0, 2) != 0) return -1;
    if (isNullArg(0) || isNullArg(2)) {
        setNull();
        return 0;
    }
    if (isNullArg(1)) {
        // No heat attribute: the file was never counted.
        resultValue->setFloat(0.0);
        return 0;
    }
    long age = 0;
    long divisor = 0;
    const sqlValueBase* ageValue = value(0);
    const int ageRc = seconds ? (seconds->assign(ageValue) != 0 ? -1 : seconds->toLargeInt(&age))
                              : ageValue->toLargeInt(&age);
    const sqlValueBase* attr = value(1);
    if (ageRc != 0 || value(2)->toLargeInt(&divisor) != 0 || attr->getCharLength() < 8) {
        setNull();
        return 0;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(attr->getCharPtr());
    const UInt32 count = (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | b[3];
    UInt32 factor = (UInt32(b[6]) << 8) | b[7];
    if (factor == 0) factor = 1;
    if (divisor < 1) {
        resultValue->setFloat(0.0);
        return 0;
    }
    const UInt32 decayed = heatDecay(count, age, fileHeatLossPercent, fileHeatPeriod);
    resultValue->setFloat(double(decayed) * (double(factor) / double(divisor)));
    return 0;
}

sqlFunction* sqlxFileHeat_use(sqlVirtPosixFactory factory) {
    static sqlxFileHeat prototype;
    static sqlFunction* registered = sqlXfunFunction::registr(&prototype);
    static bool settingsRead = false;
    if (!settingsRead) {
        settingsRead = true;
        init_fileHeatParms(factory);
    }
    return registered;
}

sqlFunction* sqlxFileHeat_use() {
    static sqlxFileHeat prototype;
    static sqlFunction* registered = sqlXfunFunction::registr(&prototype);
    static bool settingsRead = false;
    if (!settingsRead) {
        settingsRead = true;
        init_fileHeatParms(nullptr);
    }
    return registered;
}
