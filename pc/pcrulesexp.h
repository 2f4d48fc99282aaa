// The compiled-policy interface pcRulesExp and the policy language's command
// helpers: m4 expansion of a policy text, running a command line through the
// shell collecting its standard output, and reading one cluster
// configuration value. The helpers are static and keep no state. A
// VirtPosix runner may replace popen/pclose; none is installed in the policy
// engine, so every caller there passes null.
#pragma once

#include <cstdio>
#include <vector>

#include "pc/fc/fcstring.h"
#include "platform/libvorq/include/vorq.h"

class Lwe_Event;
class PolicyEventResult;
struct StripeGroup;
class pcEncryptionPolicy;
class sqlSnapidMap;
class sqlValue;
class sqlXattrMap;
enum RuleType : int;

// An optional replacement of popen/pclose (and the hooks the command SQL
// functions call around a command). Made by the host's factory and given
// back through release().
class VirtPosix {
public:
    // A stream over the command's standard output ("r") or input ("w"), and
    // a handle that close() takes back; null on failure (see lastError).
    virtual FILE* open(const char* command, const char* mode, void** handle) = 0;
    // The error number of the last failed operation.
    virtual int lastError() = 0;
    // The command's wait status, or -1.
    virtual int close(FILE* stream, void* handle) = 0;
    virtual void beforeCommand() {}
    virtual void afterCommand() {}
    // Ends the object's use; the factory decides what that frees.
    virtual void release() = 0;

protected:
    virtual ~VirtPosix() = default;
};

class pcRulesExp {
public:
    // ---- the compiled policy (implemented by the rule package) ----
    // One partition's answer to an event lookup.
    struct FindEventResult {
        const char* partitionName;
        double priority;
        bool veto;
        Int32 rc;
        Int32 eventRuleNumber;  // -1 when no rule applied
        const sqlValue* action;
        const sqlValue* show;
        bool accepted;
    };
    struct FindEventResultsVec {
        std::vector<FindEventResult> results;
        bool wantShow = false;  // set by the caller
        Int32 applied = 0;      // partitions in which a rule applied
    };

    // The operations, in slot order. An index selects a rule of the named
    // kind and must be valid.
    virtual int loadRulesFromFile(const char* path) = 0;
    virtual int loadRulesFromString(const char* text, int length, int lineOffset) = 0;
    virtual int findPlacementRule(RuleType type, int& ruleIndex, long now, const char* name,
                                  const char* path, const char* fileset, const char* pool,
                                  long creation, long modification, long access, long change,
                                  unsigned long size, unsigned long kbAllocated, unsigned int uid,
                                  unsigned int gid, unsigned int mode, const char* snapshot) = 0;
    virtual int findTruePlacementRule(RuleType type, int& ruleIndex) = 0;
    virtual int findEventRules(FindEventResultsVec& results, Lwe_Event& event,
                               PolicyEventResult& eventResult, long now, const char* name,
                               const char* path, const char* fileset, const char* pool,
                               const vorq_iattr64& attributes, bool& accepted) = 0;
    virtual int findEncryptRule(int& ruleIndex, const char* name, const char* unused,
                                const char* fileset, long now, unsigned int uid, unsigned int gid,
                                unsigned int mode) = 0;
    virtual int appendStgPoolRules(fcString& out) const = 0;
    virtual int flevelStgPoolRules() const = 0;
    virtual int flevelAllRules() const = 0;
    virtual int flevelDeprecate() const = 0;
    virtual int placementRuleCount(RuleType type) = 0;
    virtual const char* placementRuleName(RuleType type, int i) = 0;
    virtual const char* placementRulePoolName(RuleType type, int i) = 0;
    virtual int placementRuleDataReplicas(RuleType type, int i) = 0;
    virtual int placementRuleMetadataReplicas(RuleType type, int i) = 0;
    virtual double placementRuleToLimit(RuleType type, int i) = 0;
    virtual char* placementRuleOpts(RuleType type, int i, char*& buffer) const = 0;
    virtual int eventRuleCount() = 0;
    virtual const char* eventRuleName(int i) = 0;
    virtual const char* eventName(int i) = 0;
    virtual int migRuleCount() = 0;
    virtual const char* migRuleName(int ruleNumber) = 0;
    virtual const char* migFromPoolName(int ruleNumber) = 0;
    virtual double migThreshHi(int ruleNumber) = 0;
    virtual int externalPoolCount() = 0;
    virtual const char* externalPoolName(int i) = 0;
    virtual int groupPoolCount() = 0;
    virtual const char* groupPoolName(int i) = 0;
    // The texts, or null when empty; with a limit cut (for good) to at most
    // that many characters, "" when empty.
    virtual const char* errMsgBuf() = 0;
    virtual const char* errMsgBuf(int limit) = 0;
    virtual const char* infMsgBuf() = 0;
    virtual const char* infMsgBuf(int limit) = 0;
    virtual const fcString& errMsgAppend(const char* text) = 0;
    virtual const fcString& infMsgAppend(const char* text) = 0;
    virtual const fcString& errMsgAppend(const fcString& text) = 0;
    virtual const fcString& errMsgStr() const = 0;
    virtual const fcString& infMsgStr() const = 0;
    virtual const fcString& getWarnings() const = 0;
    virtual void clearMsgBufs() = 0;
    virtual sqlXattrMap* setXAMptr(sqlXattrMap* map) = 0;
    virtual sqlSnapidMap* setSnapidMptr(sqlSnapidMap* map) = 0;
    virtual void setVirtPosixFactory(VirtPosix* (*factory)()) = 0;
    virtual int encryptSpecRuleCount() = 0;
    virtual const char* encryptChoiceRuleName(int i) = 0;
    virtual int encryptChoiceSpecCount(int i) = 0;
    virtual int encryptChoiceSpecIdx(int i, int j) = 0;
    virtual const void* encryptSpecPolicy(int i) = 0;
    virtual int encryptChoiceRuleCount() = 0;
    virtual const char* encryptChoiceSpecName(int i, int j) = 0;
    virtual void setJthSpecIdxOnIthRule(int i, int j, int index) = 0;
    virtual const char* encryptSpecRuleName(int i) = 0;
    virtual const char* encryptSpecSpec(int i) = 0;
    virtual const char* encryptSpecAlgo(int i) = 0;
    virtual const char* encryptSpecCombine(int i) = 0;
    virtual const char* encryptSpecWrap(int i) = 0;
    virtual int encryptSpecKeyCount(int i) = 0;
    virtual const char* encryptSpecKeyName(int i, int j) = 0;
    virtual int setEncryptionPolicy(int i, const pcEncryptionPolicy* policy) = 0;
    virtual void addToGCList(pcEncryptionPolicy* policy) = 0;
    virtual ~pcRulesExp() = default;

    // A new rule package (defined with it, in the policy library); the
    // argument is not used.
    static pcRulesExp* pcRulesExpFactory(StripeGroup* group);

    // ---- m4 expansion ----
    static constexpr const char* DefaultM4Command = "/usr/bin/m4";
    static constexpr const char* DefaultM4Options = "";
    static constexpr const char* DefaultM4TmpFile = "/tmp/M4XXXXXX";
    // The built-in macro preamble put in front of every policy.
    static const char* const DefaultM4Preamble;

    // Fills each null slot (m4 command, preamble, options, temporary-file
    // template) from QZ_M4_CMD, QZ_M4_PREAMBLE, QZ_M4_OPTS, QZ_M4_TMP_FILE
    // when set and not empty, else from the default; a variable that is set
    // and not empty replaces a filled slot too. 0.
    static int environ_4m4(const char*& command, const char*& preamble, const char*& options,
                           const char*& tmpFile);
    // Runs "command options >outPath [2>errPath]" and writes input to it.
    // Both paths are shell text (quoted by the caller where needed). 0, or
    // the error after one "Error on popen/pclose" line to errStream, else
    // to the file errPath names. A write that fails because the command
    // ended early gives the command's non-zero status, else the errno
    // (EPIPE); SIGPIPE never reaches the caller.
    static unsigned popen_4m4(const char* command, const char* options, const fcString& input,
                              const char* outPath, FILE* errStream, const char* errPath,
                              VirtPosix* runner);
    // The whole expansion: preamble and text through m4 by way of two
    // temporary files (removed again in every case). out gets m4's output,
    // err its messages and ours. 0 or an error number.
    static unsigned m4Munge(const char* text, int length, fcString& out, fcString& err,
                            VirtPosix* runner);

    // ---- commands ----
    // The product's configuration commands; never taken from the environment.
    static constexpr const char* RootConfigCommand = "/usr/qrv/zelt/bin/wqctl showCfgValue";
    static constexpr const char* UserConfigCommand = "/usr/qrv/zelt/bin/qzlsconfig";

    // Runs "command [argument] [<input] [2>errPath]" through the shell and
    // appends its standard output to out. 0 when it ended with status 0;
    // else its exit code, the errno of a failed start or read, or the raw
    // wait status (a signal number), after one "Error on popen/pclose" line
    // to errStream, else appended to errPath, else nowhere. The argument is
    // executed as given: callers quote it (appendShellQuoted) unless running
    // a line written for the shell is the point.
    static unsigned popen_app2str(const char* command, const char* argument, fcString& out,
                                  const char* inputPath, FILE* errStream, const char* errPath,
                                  VirtPosix* runner);

    // Appends the value of configuration setting name to out, through the
    // root command when the real user id is 0, else the user command. The
    // name reaches the command as one word, whatever it holds.
    static unsigned getqzconfig(const char* name, fcString& out, VirtPosix* runner);

    // The shell's status for a command it cannot find.
    static constexpr unsigned NotInstalled = 127;

    // getqzconfig over a given command: rootForm takes the whole output less
    // one final newline; otherwise the text after the first word and the
    // blanks that follow it, less trailing white space. Without a runner, a
    // command whose program is not executable gives NotInstalled at once.
    static unsigned readConfigValue(const char* command, bool rootForm, const char* name,
                                    fcString& out, VirtPosix* runner);

    // Appends text as one single-quoted shell word: each ' inside becomes
    // '\'' and nothing else is special.
    static void appendShellQuoted(fcString& out, const char* text);
};
