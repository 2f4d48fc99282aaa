// File heat: computeFileHeat(age, attribute, divisor), the access count of
// the heat attribute decayed by the time since the last access and scaled
// by the attribute's factor over the divisor. The two decay settings and the
// decay table are process-wide, written once at start-up (before any
// evaluation thread exists) and only read afterwards.
#pragma once

#include <cstdio>

#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlxfnode.h"

// Percent of the heat lost per period (0 to 100) and the period in minutes
// (above 0); defaults 10 and 1440.
extern int fileHeatLossPercent;
extern int fileHeatPeriod;

// The decayed count: count x (remaining fraction after age seconds),
// linear between whole periods, 0 after 63 periods or more. A loss other
// than the one the shared table was built for is computed directly.
UInt32 heatDecay(UInt32 count, Int64 ageSeconds, int lossPercent, int periodMinutes);

// Reads "fileHeatLossPercent" and "fileHeatPeriodMinutes" through the
// configuration command, each on its own (with a runner from factory when
// there is one), and builds the decay table. A missing setting keeps its
// value silently; one that is not a number or out of range keeps it with one
// warning line on warn (the run's error stream when null).
void init_fileHeatParms(sqlVirtPosixFactory factory, FILE* warn = nullptr);

// The value a setting takes from a configuration reading: current when the
// reading failed or is empty, or (with a warning) when it is not a whole
// number within [minimum, maximum].
int fileHeatSettingFrom(const char* name, unsigned status, const char* text, int current,
                        int minimum, int maximum, FILE* warn);

class sqlxFileHeat : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 350;

    sqlxFileHeat() = default;
    sqlxFileHeat(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    sqlValueBase* seconds = nullptr;  // INTERVAL SECOND(15) for an interval age
};

// Registers computeFileHeat once and, on that first call, reads the settings.
sqlFunction* sqlxFileHeat_use(sqlVirtPosixFactory factory);
// The form without a runner factory: a prototype of its own, registered once
// (the newest registration wins a name), reading the settings with no
// runner on its first call. The start-up registration does not use it.
sqlFunction* sqlxFileHeat_use();
