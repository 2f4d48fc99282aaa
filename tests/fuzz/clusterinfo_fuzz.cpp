// fuzz-libs: vqutils zrt
// The cluster files as the administration library reads them: the cluster
// definition file (member records, VqClusterInfo::getNodesMap), the daemon
// configuration (readZeltCfg: the local node, release levels, repository
// switch), a node file, and a node definition resolved through them
// (names, node files, node classes), with the release-level and role
// filters. Input: the four parts separated by NUL bytes, the first three
// written to the files the library is pointed at.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/vqclifixture.h"

const VqProfile vqProgramProfile = {
    "vqutils: 5.0.2-0.000", "vqutils: 20180621", true, true, false, nullptr, false, false, false, false, false,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::vector<std::string> parts = fuzzinput::split(data, size, '\0');
    parts.resize(4);
    const vqclifuzz::Files& f = vqclifuzz::files();
    fuzzinput::writeFile(f.clusterDefinition, parts[0]);
    fuzzinput::writeFile(f.zeltCfg, parts[1]);
    fuzzinput::writeFile(f.nodeFile, parts[2]);
    vqclifuzz::beforeProgram();
    {
        static char program[] = "fuzzcli";
        char* argv[] = {program, nullptr};
        vqclifuzz::FuzzCli cli(1, argv);
        nodeLevel_t level = cli.getNodeReleaseLevel();
        std::string version = cli.getNodeReleaseVersion();
        nodeLevel_t minLevel = cli.getClusterMinReleaseLevel();
        (void)cli.isCCrEnabled();
        const std::string local = cli.getLocalNodeName();
        (void)cli.ensureMinReleaseLevel(local, minLevel);
        cli.resolveNodeDefinition((parts[3] + "," + f.nodeFile).c_str());
        std::set<std::string> passed, skipped, with, without;
        VqClusterInfo::filterNodes(level, &VqClusterInfo::getGoodNodes(), &passed, &skipped);
        VqClusterInfo::filterNodes("X", &VqClusterInfo::getGoodNodes(), &with, &without);
        for (const std::string& name : VqClusterInfo::getGoodNodes()) {
            (void)VqClusterInfo::toAdminShortName(name);
            (void)VqClusterInfo::toNodeNumber(name);
            (void)VqClusterInfo::hasNodeRole(name, "quorum");
        }
        VqNodesDefinition definition(parts[3]);
        if (VqClusterInfo::getGoodNodes().size() > VqClusterInfo::getClusterNodes().size()) __builtin_trap();
        (void)version;
        cli.setUserResponse("silent");
    }
    vqclifuzz::afterProgram();
    return 0;
}
