// qzsmb: administers the SMB exports, export ACLs, global configuration and
// registry settings of the export-services nodes. It runs on the older
// framework build of the administration library, selected by its profile.
#include <string>

#include "admin/vqsmb/vqsmb.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqprofile.h"

const VqProfile vqProgramProfile = vqOlderBuildProfile;

int main(int argc, char** argv) {
    smbServiceP = new VqSmb(argc, argv);
    smbServiceP->checkEnvironment();
    int badArgs = smbServiceP->VqCli::parseCmdLine(argc, argv);
    if (badArgs != 0) {
        VqErrorService::pushNewMsg("VqCallhome::main: bad args found: " + std::to_string(badArgs));
        smbServiceP->terminateProgram(1);
    }
    smbServiceP->parseCmdLine(argc, argv);
    int status = smbServiceP->doRemoteExecution() ? smbServiceP->runRemote() : smbServiceP->runLocal();
    delete smbServiceP;
    smbServiceP = nullptr;
    return status;
}
