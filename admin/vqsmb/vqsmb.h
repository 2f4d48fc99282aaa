// The SMB administration program object: the search for a node whose
// clustered SMB database is healthy (done before the command line is parsed),
// the command definitions, and the handlers the program runs itself.
// One object per run, reached by the handlers through smbServiceP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "admin/vqutils/vqcli.h"

extern const std::string QZSMB_VERSION;
extern const std::string QZSMB_DATE;
extern const std::string QZSMB_CMD;

class VqSmb final : public VqCli {
public:
    enum : uint64_t { BACKWARD_COMPATIBLE = 0x1 };

    VqSmb(int argc, char** argv);
    ~VqSmb();

    int checkEnvironment() override;
    const std::string& getSmbNetNode();
    void searchSmbNetNode();
    void backwardCompatibilitySearchNode();
    std::string getRemoteCmd() const { return remoteCmd; }
    uint64_t getCompatibilityFlags() const { return compatibilityFlags; }
    int parseCmdLine(int argc, char* const* argv);

    // The run after parsing: remotely on the SMB net node, or here.
    int runRemote();
    int runLocal();

private:
    std::optional<std::string> smbNetNode;
    std::string remoteCmd;
    uint64_t compatibilityFlags = 0;
};

extern VqSmb* smbServiceP;

// The node name of a line of the export-services list (the last field of a
// line ending in ":" and a newline), or "" when the line has none.
std::string backwardSearchField(const std::string& line);

// Usage texts and handlers of the command definitions.
std::string qzsmbHelp();
std::string configHelp();
std::string exportHelp();
std::string exportaclHelp();
int testSmbNet(const std::string&, const std::string&);
int netConfSet(const std::string&, const std::string&);
int netConfGetDel(const std::string&, const std::string&);
