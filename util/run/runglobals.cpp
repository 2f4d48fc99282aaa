// The run's process-wide objects in their construction order: the run's
// texts, the publisher's lock, the clean-up list, the two fixed progress
// counters and the phase time stamp.
#include "util/run/runglobals.h"

#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/statcounter.h"

fcString progBanner;
UtKafkaSXLock kafkaSXLock("kafkaSXLock");
Laundry laundry;
StatCounter nullStatCounter("[I]%2$s No statistic to report. RC=%1$llu. %3$s \n");
StatCounter simpStatCounter("!+! %2$s stat_counter=%1$llu\n");
time_stamp_t main_time_stamp;
