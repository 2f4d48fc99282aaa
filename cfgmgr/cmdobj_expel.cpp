// The expel retries of the generic command client: while no cluster manager
// answers (EHOSTDOWN or a timeout), the command is sent again, the first four
// retries at once and the next six after a pause each.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cfgmgr/cmdobj.h"
#include "classes/basic/catmsg.h"

namespace {

constexpr int kExpelRetries = 10;
constexpr unsigned kExpelPauseSec = 5;
unsigned expelPauseSec = kExpelPauseSec;

}  // namespace

void cmdTestSetExpelPause(unsigned seconds) { expelPauseSec = seconds; }

int cmdExpelLoop(CommandObj* cmd, const char* name, CommandType type, int argc, char** argv) {
    const char* node = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "-l") || !strcmp(a, "--list") || !strcmp(a, "-r") || !strcmp(a, "--reset")) {
            node = nullptr;
            break;
        }
        if (!strcmp(a, "-N") && i + 1 < argc) node = argv[++i];
    }
    int retries = 0;
    int rc;
    for (;;) {
        cmdPrintf("wqcmd Expel: sgName: %s Before main_loop()\n", node ? node : "");
        CommandObj* attempt = retries == 0 ? cmd : new CommandObj();
        rc = attempt->main_loop(type, node, argc, argv, nullptr, nullptr, 0, 30);
        if (attempt != cmd) delete attempt;
        if ((rc != 112 && rc != 110) || retries >= kExpelRetries) break;
        retries++;
        cmdPrintf("wqcmd main_loop() returned rc %d retriesRemaining %d\n", rc, kExpelRetries - retries);
        if (retries > 4 && expelPauseSec > 0) sleep(expelPauseSec);
        cmdPrintf("wqcmd Before init_seg()\n");
        CommandObj::init_seg();
        cmdPrintf("wqcmd After init_seg()\n");
    }
    cmdPrintf("wqcmd main_loop(): returned rc %d\n", rc);
    if (rc != 0 && rc != 22) {
        if (retries < kExpelRetries) {
            fprintf(stderr, CATMSG(1, 464), name, rc);
            fprintf(stderr, "%s\n", strerror(rc));
        } else {
            fputs(CATMSG(1, 466), stderr);
        }
    }
    return rc;
}
