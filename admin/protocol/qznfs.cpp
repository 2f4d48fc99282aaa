// qznfs: NFS exports and the NFS configuration. Each subject has a table of
// verbs; a verb runs its script with the words after it.
#include "admin/protocol/protoshell.h"

// Control runs from main through protoMain and cmdTable to exportCmd or configurationCmd, and from
// there through subject, which either answers with help or passes the subject's own table to
// protoSubShell. A verb handler only names its script and an identity such as "export/add";
// runVerb does the work they share. Help handlers return 22, and any other script status travels
// back unchanged. The interactive flag is handed down the whole path because it picks the usage
// message: one with an empty fill at the prompt, another filled with protoName() in one-shot mode.
static void printUsage(int interactive) {
    if (interactive) {
        PROTO_SHOW(8, "");
    } else {
        PROTO_SHOW(7, protoName());
    }
}

// The first two parameters are ignored, which is what lets runVerb call this handler with null for
// both.
static int exportHelp(const char*, char*, int interactive) {
    if (interactive) {
        PROTO_SHOW(4, "");
    } else {
        PROTO_SHOW(3, protoName());
    }
    return 22;
}

static int configurationHelp(const char*, char*, int interactive) {
    if (interactive) {
        PROTO_SHOW(2, "");
    } else {
        PROTO_SHOW(1, protoName());
    }
    return 22;
}

// The null and 0 mean that the script gets no leading arguments, only rest. PROTO_TOO_MANY_WORDS
// is replaced by the subject's help and its 22, so that marker does not travel further up as if it
// were a script status.
static int runVerb(const char* script, const char* identity, char* rest, int interactive,
                   CmdHandler subjectHelp) {
    int status = protoRunScript(script, identity, nullptr, 0, rest);
    if (status == PROTO_TOO_MANY_WORDS) return subjectHelp(nullptr, nullptr, interactive);
    return status;
}

static int exportList(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfslsexport", "export/list", rest, interactive, exportHelp);
}
static int exportAdd(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfscrexport", "export/add", rest, interactive, exportHelp);
}
static int exportRemove(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfsdelexport", "export/remove", rest, interactive, exportHelp);
}
static int exportChange(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfschexport", "export/change", rest, interactive, exportHelp);
}
static int exportLoad(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfsloadexport", "export/load", rest, interactive, exportHelp);
}
static int configurationList(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfslscfg", "configuration/list", rest, interactive, configurationHelp);
}
static int configurationChange(const char*, char* rest, int interactive) {
    return runVerb("qzzexnfschcfg", "configuration/change", rest, interactive, configurationHelp);
}

// The all-null row ends the table, so a new verb has to go above it.
static const CmdTableEntry exportTable[] = {
    {"help", "?", exportHelp, nullptr},
    {"--help", "-h", exportHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"list", "list", exportList, nullptr},
    {"add", "add", exportAdd, nullptr},
    {"remove", "remove", exportRemove, nullptr},
    {"change", "change", exportChange, nullptr},
    {"load", "load", exportLoad, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static const CmdTableEntry configurationTable[] = {
    {"help", "?", configurationHelp, nullptr},
    {"--help", "-h", configurationHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"list", "list", configurationList, nullptr},
    {"change", "ch", configurationChange, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// A bare subject is a help request in both modes, so there is no prompt of
// a subject's own.
static int subject(const char* prompt, const char* name, char* rest, const CmdTableEntry* table, int interactive,
                   CmdHandler help) {
    if (protoIsHelpWord(rest) || protoIsEmpty(rest)) return help(prompt, rest, interactive);
    // The limit is strict: exactly PROTO_MAX_WORDS words still go on to the table. The verb is
    // counted too, because rest still begins with it here.
    if (protoWordCount(rest) > PROTO_MAX_WORDS) return help(prompt, rest, interactive);
    return protoSubShell(prompt, name, rest, table, interactive);
}

static int exportCmd(const char* prompt, char* rest, int interactive) {
    return subject(prompt, "export", rest, exportTable, interactive, exportHelp);
}

static int configurationCmd(const char* prompt, char* rest, int interactive) {
    return subject(prompt, "configuration", rest, configurationTable, interactive, configurationHelp);
}

// "configuration" and "config" are separate rows with one handler, so both end up in the same verb
// table.
static const CmdTableEntry cmdTable[] = {
    {"help", "?", helpCmd, nullptr},
    {"--help", "-h", helpCmd, nullptr},
    {"quit", "q", exitCmd, nullptr},
    {"export", "exp", exportCmd, nullptr},
    {"configuration", "conf", configurationCmd, nullptr},
    {"config", "conf", configurationCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Counts the leading words that name table entries rather than script arguments. "export add x"
// gives 2, for subject and verb; "export" alone or an unknown first word gives 1.
static int tableWords(int count, char* const* words) {
    if (count < 2) return 1;
    // "config" needs no short form here, since "conf" is already matched by the comparison before
    // it.
    bool withVerbs = protoWordIs(words[0], "export", "exp") || protoWordIs(words[0], "configuration", "conf") ||
                     protoWordIs(words[0], "config", nullptr);
    return withVerbs ? 2 : 1;
}

int main(int argc, char** argv) {
    static const ProtoProgram program = {"qznfs", cmdTable, printUsage, tableWords, PROTO_QUOTE_ALL};
    return protoMain(argc, argv, &program);
}
