// wqapolicy: the policy engine. main runs the start steps and ends through
// the normal exit with the run's recorded code.
#include "util/run/runstart.h"

int main(int argc, char** argv) { return runStart(argc, argv, nullptr); }
