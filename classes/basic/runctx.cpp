// Defaults of the run context; constant-initialised so that code running
// before main sees them.
#include "classes/basic/runctx.h"

constinit RunStream sidout(RunStream::toStdout);
constinit RunStream siderr(RunStream::toStderr);
constinit RunStream sidbug(RunStream::toStderr);

constinit DebugSwitch debugg;
constinit DebugSwitch debugz;
constinit DebugSwitch debugv;
constinit DebugSwitch debugx;
constinit DebugSwitch keepWorkFiles;
bool launder_safe_exit = false;

Int32 nThreads = 0;
Int32 xThreads = 0;
Int32 iscanThreads = 0;
Int32 iscanMBuckets = 0;
