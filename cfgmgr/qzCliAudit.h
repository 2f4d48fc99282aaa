// Audit records of changing commands: who ran it, through which front end,
// the command line with password values masked and the return code, to the
// system log and (by the daemon's audit setting) to the daemon log.
#pragma once

#include <string>
#include <vector>

#include "classes/basic/console.h"
#include "classes/basic/zbasetypes.h"

enum AUDIT_TYPE : Int32 { ENTRY = 0, EXIT = 1, READ = 2, CHANGE = 3, AUDIT_INVALID = 4 };

struct CmdMap {
    const char* name;
    const char* alias;
    Int32 type;
    Int32 noFileSystem;
    Int32 uninterpreted;
    Int32 audit;
};

// The daemon's audit setting (0 none, 2 system log only, else both).
extern Int32 cfgCmdAudit;

// Where the daemon-log line and the configuration listing are (test seam: tests
// run in a namespace where these are the product paths).
constexpr const char kDaemonLog[] = "/var/adm/ras/zelt.log.latest";
constexpr const char kCfgListing[] = "/var/zelt/gen/zelt.cfg.ls";

void doAudit(const CmdMap* row, int argc, char** argv, int rc);
void audit(const AUDIT_TYPE& moment, const AUDIT_TYPE& access, const std::string& commandLine,
           long rc, std::string* record);
int createAuditMsg(const AUDIT_TYPE& moment, const AUDIT_TYPE& access,
                   const std::string& commandLine, long rc, std::string* record);
void logMessage(MsgSev_t severity, MsgSev_t maskLevel, const char* text);
AUDIT_TYPE stringToAuditType(const char* text);
MsgSev_t stringToMsgSev(const char* text);
// The command line with the values of password options replaced by "*****":
// the word after such an option, and the value of "OPTION=VALUE".
std::string maskPasswords(const std::string& line);
// The same for an argument vector, element by element (a value holding blanks
// is one element).
std::vector<std::string> maskPasswordArgs(int argc, const char* const* argv);
