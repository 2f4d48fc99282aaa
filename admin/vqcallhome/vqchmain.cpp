// main of qzcallhome: the program object, the run, and its end.
#include <cerrno>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqerrorservice.h"

int main(int argc, char** argv) {
    errno = 0;
    // Traces show these values masked.
    VqErrorService::declareSecretOption("--proxy-password");
    VqErrorService::declareSecretKey("proxy-password");
    VqCallhome* ch = new VqCallhome(argc, argv);
    int rc = ch->runMain();
    ch->setRc(rc);
    delete ch;
    return rc;
}
