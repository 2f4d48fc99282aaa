// Process-wide objects of the run that exist before main and live until the
// process ends; built in one unit so that their order is fixed.
#pragma once

#include "tasking/lockthing.h"
#include "util/run/runutil.h"

// The light-weight-event publisher's lock.
extern UtKafkaSXLock kafkaSXLock;
// The phase time stamps of the debug stream.
extern time_stamp_t main_time_stamp;
