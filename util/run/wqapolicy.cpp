// wqapolicy: the policy engine. main runs the start steps and ends through
// the normal exit with the run's recorded code.
#include "pc/fc/fcdate.h"
#include "util/run/runstart.h"

// The date type's month-start cache, shared by every thread of the run.
FC_INSTALL_DAY_OF_EPOCH_CACHE2();

int main(int argc, char** argv) { return runStart(argc, argv, nullptr); }
