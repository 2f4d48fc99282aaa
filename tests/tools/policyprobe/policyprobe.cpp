// policyprobe: drives the policy compiler and its command helpers from the
// command line: the policy tokenizer, a compile with every rule, list,
// partition and level shown, m4 expansion, and the command and
// configuration helpers. Its output formats and exit codes are a fixed
// contract (0 done, 1 the operation failed, 2 a lookup failed, 64 usage).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/fc/fcstring.h"
#include "pc/lweevent.h"
#include "pc/pcrules.h"
#include "pc/pcrulesexp.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlxfun.h"
#include "tests/tools/policyprobe/policyprobe.h"
#include "tests/tools/probeargs.h"

namespace {

// Written to standard error by usage() and to standard output by the help option. It also
// describes the line formats, so a change to a printf in the subcommands needs the same change
// here.
const char kUsage[] =
    "usage: policyprobe tokens FILE\n"
    "       policyprobe compile [--line-offset N] FILE\n"
    "       policyprobe match FILE (--attrs FIXTURE | --attr ROW ...) [--now SECS] [--occupancy PCT]\n"
    "                         [--quota TYPE=PCT ...] [--mics-hack] [--repeat N]\n"
    "       policyprobe query [--attr ROW] [--now SECS] [--mics-hack] SQL\n"
    "       policyprobe m4 FILE\n"
    "       policyprobe popen CMD [ARG]\n"
    "       policyprobe qzconfig NAME\n"
    "FILE \"-\" is standard input.\n"
    "tokens: one line a token: INDEX PARSER-CODE CLASS OFFSET LENGTH VALUE; at a bad\n"
    "  token 'bad RESULT OFFSET LENGTH TEXT' on standard error, exit 1.\n"
    "compile: the information and warnings texts, then one line per rule\n"
    "  (rule VECTOR I type= name= target= and the fields of its class), per rule list\n"
    "  (list K name= dirsplus= occupancy= rules=), per partition (partition P name=\n"
    "  priority= veto= events=) and 'levels all= placement= deprecated= version='.\n"
    "  On failure the error text on standard error, exit 1. m4 is not run: use 'm4'.\n"
    "match: each row (key=value items) against every rule list: R K rule= name= rc=\n"
    "  weight= show= size=; the error text on standard error at the end.\n"
    "query: a whole query over the file tables for one row: one line a result row,\n"
    "  tab-separated values; SQLERR and SQLCTX lines on failure (exit 1 preparation,\n"
    "  2 evaluation).\n"
    "m4: the policy expanded by m4 with the built-in preamble on standard output, m4's\n"
    "  messages on standard error; on failure rc=N there too, exit 1.\n"
    "popen: the command's output on standard output; any message, then rc=N, on\n"
    "  standard error; exit 1 when N is not 0.\n"
    "qzconfig: the configuration value and a newline; on failure rc=N on standard\n"
    "  error, exit 1.\n"
    "Exit 0 done, 1 the operation failed, 2 a lookup failed (match), 64 usage.\n";

}  // namespace

namespace policyprobe {

// Returns 64, so a subcommand can leave with "return usage(...)". With a null message only the
// usage text is printed.
int usage(const char* message) {
    if (message) std::fprintf(stderr, "policyprobe: %s\n", message);
    std::fputs(kUsage, stderr);
    return 64;
}

// Adds the quotes without escaping, so a quote inside the text comes out unchanged. A null pointer
// and an empty text both give ''.
std::string quoted(const char* text) { return std::string("'") + (text ? text : "") + "'"; }

// The text of FILE ("-" standard input); false after a message.
bool readText(const char* path, fcString& text) {
    FILE* in = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "policyprobe: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    // The text is appended block by block with its length, so zero bytes survive and whatever the
    // caller already had in it stays in front.
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) text.append(block, int(got));
    // fread returns 0 both at the end and on an error. The error flag tells them apart and must be
    // read before fclose ends the stream.
    const bool failed = std::ferror(in) != 0;
    // Standard input was not opened here, so it is left open.
    if (in != stdin) std::fclose(in);
    if (failed) std::fprintf(stderr, "policyprobe: cannot read %s\n", path);
    return !failed;
}

}  // namespace policyprobe

namespace {

using policyprobe::quoted;
using policyprobe::readText;
using policyprobe::usage;

// fputs must not get a null pointer, so null prints nothing.
void putText(const char* text) { std::fputs(text ? text : "", stdout); }

// Lets the field functions below quote an fcString directly. The call is qualified to reach the
// version for plain C strings.
std::string quoted(const fcString& text) { return policyprobe::quoted(text.c_str()); }

// Gives 'a','b' for two names. A null list and an empty one both give a bare "-", which differs
// from a name "-" because names are quoted.
std::string nameList(const pcObjIdList* list) {
    if (!list || list->count() == 0) return "-";
    std::string out;
    for (int i = 0; i < list->count(); i++) {
        if (i) out += ',';
        out += quoted(*list->at(i));
    }
    return out;
}

// Shows only whether the rule has this query, not its text.
const char* q(const sqlQuery* query) { return query ? "+" : "-"; }

// %g drops needless zeros and keeps six significant digits: 0.5 stays 0.5, where std::to_string
// would give 0.500000, and 1234567 becomes 1.23457e+06.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Indexed by the RuleVector value in printCompiled, so the order must follow that enumeration. If
// the count grows without a new name here, the last entries are null pointers that reach printf.
const char* const kVectorNames[pcRules::RuleVectorCount] = {
    "SETPOOL", "SNAPPOOL",  "RESTORE", "MDE",    "LIST",   "EVENT",
    "EXTPOOL", "GROUPPOOL", "EXTLIST", "SETENC", "ENCSPEC", "CHANGEENC",
};

// The part of a rule line shared by the classes based on pcRuleC. Like the other field functions
// it starts with a blank, because the pieces are joined directly after the target name.
std::string ruleCFields(const pcRuleC& r) {
    return " filesets=" + nameList(r.filesets()) + " where=" + q(r.whereQuery()) +
           " action=" + q(r.actionQuery()) + " replicas=" + std::to_string(r.dataReplicas()) +
           "," + std::to_string(r.metadataReplicas()) + " limit=" + num(r.limit()) +
           " opts=" + quoted(r.options());
}

// Follows ruleCFields on the same line and adds only what pcMigrateRule has beyond it. The three
// thresholds are printed in the order high, low, premigrate.
std::string migrateFields(const pcMigrateRule& r) {
    return " when=" + std::string(q(r.whenQuery())) + " from=" + quoted(r.fromPool()) +
           " compress=" + quoted(r.compress()) + " threshold=" + num(r.threshHigh()) + "," +
           num(r.threshLow()) + "," + num(r.threshPremigrate()) +
           " occupancy=" + std::to_string(r.occupancyType) + " weight=" + q(r.weightQuery()) +
           " size=" + q(r.sizeQuery()) + " show=" + q(r.showQuery()) +
           " label=" + quoted(r.showLabel()) + " kind=" + std::to_string(r.candidateKind) +
           " number=" + std::to_string(r.ruleNumber) + " list=" + std::to_string(r.listIndex) +
           " fromkey=" + quoted(r.fromKey()) + " exclude=" + (r.excludeFlag() ? "1" : "0") +
           " dirsplus=" + (r.directoriesPlus() ? "1" : "0");
}

// Serves external pool rules and external list rules; the latter add their occupancy after it.
std::string externalFields(const pcExternalPoolRule& r) {
    return " exec=" + quoted(r.exec()) + " opts=" + quoted(r.opts()) +
           " escape=" + quoted(r.escape()) + " size=" + num(r.size());
}

// Picks the class from ruleType() and casts without a check at run time, so each case must name a
// class that objects of that type really have. A new rule type needs a case here, or its line ends
// after the target name.
std::string ruleFields(const pcRuleB& rule) {
    switch (rule.ruleType()) {
        case StgPoolRuleType: {
            const auto& r = static_cast<const pcStgPoolRule&>(rule);
            return ruleCFields(r) + " wheretext=" + quoted(r.whereText());
        }
        // These two types print only the shared fields, so the cast stops at pcRuleC.
        case SnapPoolRuleType:
        case RestoreRuleType: return ruleCFields(static_cast<const pcRuleC&>(rule));
        case EncryptChoiceRuleType: {
            const auto& r = static_cast<const pcEncryptChoiceRule&>(rule);
            return ruleCFields(r) + " specs=" + nameList(r.specNames());
        }
        // Five rule types are handled as one class and print the same fields; the type= number at
        // the start of the line tells them apart.
        case MigrateRuleType:
        case DeleteRuleType:
        case ExcludeRuleType:
        case ListRuleType:
        case EncryptChangeRuleType: {
            const auto& r = static_cast<const pcMigrateRule&>(rule);
            return ruleCFields(r) + migrateFields(r);
        }
        case ExternalPoolRuleType: return externalFields(static_cast<const pcExternalPoolRule&>(rule));
        case ExternalListRuleType: {
            const auto& r = static_cast<const pcExternalListRule&>(rule);
            return externalFields(r) + " occupancy=" + std::to_string(r.occupancyType());
        }
        case GroupPoolRuleType: {
            const auto& r = static_cast<const pcGroupPoolRule&>(rule);
            std::string out = " members=";
            // The null test sits in the loop condition, so a rule without members prints an empty
            // "members=" and not the "-" of nameList.
            for (int i = 0; r.members() && i < r.members()->count(); i++) {
                if (i) out += ',';
                // Each member carries its own limit after a colon, as in 'p1':80,'p2':90.
                out += quoted(*r.members()->at(i)) + ":" + num(r.members()->at(i)->limit());
            }
            return out;
        }
        case EventRuleType: {
            const auto& r = static_cast<const pcEventRule&>(rule);
            // The fields are listed here and not through ruleCFields, as an event rule's line has
            // no replicas, limit or opts.
            return " filesets=" + nameList(r.filesets()) + " where=" + q(r.whereQuery()) +
                   " when=" + q(r.whenQuery()) + " from=" + quoted(r.fromPool()) +
                   " action=" + q(r.actionQuery()) + " show=" + q(r.showQuery()) +
                   " label=" + quoted(r.showLabel()) + " partition=" + quoted(r.partitionName()) +
                   " number=" + std::to_string(r.eventRuleNumber) +
                   " dirsplus=" + (r.directoriesPlus() ? "1" : "0");
        }
        case EncryptSpecRuleType: {
            const auto& r = static_cast<const pcEncryptSpecRule&>(rule);
            return " algo=" + quoted(r.algo()) + " combine=" + quoted(r.combine()) +
                   " wrap=" + quoted(r.wrap()) + " keys=" + nameList(r.keys());
        }
        default: return "";
    }
}

// Prints a compiled policy in a fixed order: rules by vector, rule lists, partitions, then levels.
// cmdCompile calls it only after a load that returned 0.
void printCompiled(const pcRules& rules) {
    for (int v = 0; v < pcRules::RuleVectorCount; v++) {
        const ccListVectorPV& vec = rules.rules(pcRules::RuleVector(v));
        for (int i = 0; i < vec.count(); i++) {
            // The vector's elements are cast to the common base first; ruleFields makes the
            // further cast once it knows the type.
            const pcRuleB& rule = *static_cast<const pcRuleB*>(vec[i]);
            std::printf("rule %s %d type=%d name=%s target=%s%s\n", kVectorNames[v], i,
                        int(rule.ruleType()), quoted(rule.ruleNameText()).c_str(),
                        quoted(rule.targetName()).c_str(), ruleFields(rule).c_str());
        }
    }
    const auto& lists = rules.ruleLists();
    // k is the position in ruleLists(), the same number match prints as the second field of its
    // lines, so the two outputs can be matched up.
    for (int k = 0; k < lists.count(); k++) {
        const pcRulesList& list = *lists.at(k);
        std::string numbers;
        for (int i = 0; i < list.count(); i++) {
            if (i) numbers += ',';
            // Lists refer to their rules by number. The same number appears as number= in the rule
            // lines above.
            numbers += std::to_string(list.at(i)->ruleNumber);
        }
        std::printf("list %d name=%s dirsplus=%d occupancy=%d rules=%s\n", k,
                    quoted(list.name).c_str(), list.directoriesPlus ? 1 : 0,
                    int(list.occupancyType), numbers.c_str());
    }
    const auto& partitions = rules.partitions();
    for (int p = 0; p < partitions.count(); p++) {
        const pcERPartition& part = *partitions.at(p);
        std::string events;
        // Event types count from 1, so slot 0 is passed over.
        for (int type = 1; type < pcERPartition::EventSlots; type++) {
            const pcRulesforEvent* list = part.eventList(type);
            if (!list) continue;
            // The test is on the text and not on the type, because the first type that has rules
            // may be a later one. Two types come out as NAME:0,2;OTHER:1.
            if (!events.empty()) events += ';';
            // A type without a name still prints its colon and rule numbers.
            const char* name = Lwe_Event::eventTypetoName(type);
            events += std::string(name ? name : "") + ":";
            for (int i = 0; i < list->count(); i++) {
                if (i) events += ',';
                events += std::to_string(list->at(i)->eventRuleNumber);
            }
        }
        std::printf("partition %d name=%s priority=%s veto=%d events=%s\n", p,
                    quoted(part.targetName()).c_str(), num(part.priority()).c_str(),
                    part.veto() ? 1 : 0, events.c_str());
    }
    std::printf("levels all=%d placement=%d deprecated=%d version=%d\n", rules.flevelAllRules(),
                rules.flevelStgPoolRules(), rules.flevelDeprecate(), int(rules.version));
}

// Prints the tokens the lexer holds even when it stopped at a bad one, so the output shows how far
// it got; the bad token then goes to standard error with exit 1.
int cmdTokens(int argc, char** argv) {
    if (argc != 1) return usage("tokens takes one FILE");
    fcString text;
    if (!readText(argv[0], text)) return 1;
    pcRulesPkg package;
    pcLexCustom adapter;
    // The lexer is given pointers to the package's database and to the adapter, so both are
    // declared before it and are destroyed after it.
    sqlLex lex(&package.database(), &adapter);
    const int rc = lex.tokenize(text.c_str(), text.length());
    for (int i = 0; i < lex.getCount(); i++)
        std::printf("%d %d %d %d %d %s\n", i, lex.getTag(i), lex.getClass(i), lex.getOffset(i),
                    lex.getLength(i), lex.getValue(i));
    if (rc == 0) return 0;
    int offset = 0, length = 0;
    const char* bad = lex.getBadToken(&offset, &length);
    // Puts the tokens ahead of the error line when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "bad %d %d %d %s\n", rc, offset, length, bad);
    return 1;
}

int cmdCompile(int argc, char** argv) {
    bool withOffset = false;
    int64_t lineOffset = 0;
    // The option is seen only in this exact form with three arguments; other extra arguments fail
    // the count check below.
    if (argc == 3 && std::strcmp(argv[0], "--line-offset") == 0) {
        // The bounds keep the number within a 32-bit int, so the cast for loadRulesFromString
        // loses nothing.
        if (!probeargs::parseInt64(argv[1], &lineOffset) || lineOffset < -1000000000 ||
            lineOffset > 1000000000)
            return usage("--line-offset takes a number");
        withOffset = true;
        // Steps over the option and its value, so FILE is argv[0] in both forms.
        argv += 2;
        argc -= 2;
    }
    if (argc != 1) return usage("compile takes [--line-offset N] FILE");
    pcRulesPkg package;
    int rc;
    // Only the load from a string takes a line offset, so with the option the file is read here
    // first; otherwise the package opens the file by its path.
    if (withOffset) {
        fcString text;
        if (!readText(argv[0], text)) return 1;
        rc = package.loadRulesFromString(text.c_str(), text.length(), int(lineOffset));
    } else {
        rc = package.loadRulesFromFile(argv[0]);
    }
    // Written before rc is looked at, so the information and warnings also appear for a policy
    // that fails to compile.
    putText(package.infMsgBuf());
    putText(package.getWarnings().c_str());
    if (rc != 0) {
        std::fflush(stdout);
        std::fputs(package.errMsgStr().c_str(), stderr);
        return 1;
    }
    printCompiled(package.rules());
    return 0;
}

// Writes what m4 produced before it looks at rc, so partial output and m4's messages are shown on
// failure too. The rc line appears only on failure.
int cmdM4(int argc, char** argv) {
    if (argc != 1) return usage("m4 takes one FILE");
    fcString text;
    if (!readText(argv[0], text)) return 1;
    fcString out, err;
    const unsigned rc = pcRulesExp::m4Munge(text.c_str(), text.length(), out, err, nullptr);
    // Written by length, so the output is not cut at a zero byte.
    std::fwrite(out.c_str(), 1, size_t(out.length()), stdout);
    std::fflush(stdout);
    std::fwrite(err.c_str(), 1, size_t(err.length()), stderr);
    if (rc == 0) return 0;
    std::fprintf(stderr, "rc=%u\n", rc);
    return 1;
}

// Unlike m4 and qzconfig, this prints the rc line on success as well. The exit status is only 0 or
// 1, so rc= is where the full code can be read.
int cmdPopen(int argc, char** argv) {
    if (argc != 1 && argc != 2) return usage("popen takes CMD [ARG]");
    fcString out;
    // A missing ARG is passed as a null pointer, which keeps it apart from an empty one.
    const unsigned rc = pcRulesExp::popen_app2str(argv[0], argc == 2 ? argv[1] : nullptr, out,
                                                  nullptr, stderr, nullptr, nullptr);
    std::fwrite(out.c_str(), 1, size_t(out.length()), stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "rc=%u\n", rc);
    return rc == 0 ? 0 : 1;
}

int cmdQzconfig(int argc, char** argv) {
    if (argc != 1) return usage("qzconfig takes one NAME");
    fcString value;
    const unsigned rc = pcRulesExp::getqzconfig(argv[0], value, nullptr);
    // The line is printed even on failure, so standard output has one there too; the exit status
    // and the rc line tell a failure from an empty value.
    std::printf("%s\n", value.c_str());
    if (rc == 0) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "rc=%u\n", rc);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // With the signal ignored, a write to a pipe whose reader has gone fails with EPIPE and does
    // not end the process, so a subcommand can still report its result. Programs started by exec
    // inherit this setting.
    std::signal(SIGPIPE, SIG_IGN);
    // Done once before any subcommand runs, since several of them set up SQL objects.
    sqlxfuns_use(nullptr);
    if (argc < 2) return usage(nullptr);
    const char* cmd = argv[1];
    // Drops the program name and the subcommand, so each handler finds its own first argument in
    // argv[0]. The check above makes sure argc cannot go below 0.
    argc -= 2;
    argv += 2;
    if (std::strcmp(cmd, "tokens") == 0) return cmdTokens(argc, argv);
    if (std::strcmp(cmd, "compile") == 0) return cmdCompile(argc, argv);
    if (std::strcmp(cmd, "m4") == 0) return cmdM4(argc, argv);
    if (std::strcmp(cmd, "popen") == 0) return cmdPopen(argc, argv);
    if (std::strcmp(cmd, "qzconfig") == 0) return cmdQzconfig(argc, argv);
    if (std::strcmp(cmd, "match") == 0) return policyprobe::cmdMatch(argc, argv);
    if (std::strcmp(cmd, "query") == 0) return policyprobe::cmdQuery(argc, argv);
    // Help that was asked for goes to standard output with status 0; the same text after a mistake
    // goes to standard error with 64.
    if (std::strcmp(cmd, "-h") == 0 || std::strcmp(cmd, "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage("unknown subcommand");
}
