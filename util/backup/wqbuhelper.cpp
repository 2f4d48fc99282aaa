// wqbuhelper: the backup helper program. One keyword per start; the job's
// result, taken as 8 bits, is the exit status.
#include <cstdlib>

#include "util/backup/buhelper.h"

int main(int argc, char** argv) {
    exit(buhelper::buhelperMain(argc, argv));
}
