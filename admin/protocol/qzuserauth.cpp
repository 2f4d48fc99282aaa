// qzuserauth: the authentication service of the protocols. One subject,
// "service", whose verbs each run one script with the words after the verb.
#include "admin/protocol/protoshell.h"

// main gives protoMain the tables and callbacks; the top-level table has a single subject, so real
// work passes through serviceCmd, then serviceTable, then a verb handler, and ends in runVerb.
// Each verb handler supplies just a script name and an identity such as "service/create". A usage
// answer comes back as 22, any other result is the script's own status. The interactive flag goes
// along to choose between the prompt and one-shot usage texts.
static void printUsage(int interactive) {
    if (interactive) {
        PROTO_SHOW(10, "");
    } else {
        PROTO_SHOW(9, protoName());
    }
}

static int serviceHelp(const char*, char*, int interactive) {
    if (interactive) {
        PROTO_SHOW(12, "");
    } else {
        PROTO_SHOW(11, protoName());
    }
    return 22;
}

// Too many words are answered with the service help, so the caller gets 22 and not the marker.
// Passing null twice is fine because serviceHelp uses neither argument.
static int runVerb(const char* script, const char* identity, char* rest, int interactive) {
    int status = protoRunScript(script, identity, nullptr, 0, rest);
    if (status == PROTO_TOO_MANY_WORDS) return serviceHelp(nullptr, nullptr, interactive);
    return status;
}

static int serviceCreate(const char*, char* rest, int interactive) {
    return runVerb("qzzexuserauthcrservice", "service/create", rest, interactive);
}
static int serviceCheck(const char*, char* rest, int interactive) {
    return runVerb("qzzexuserauthckservice", "service/check", rest, interactive);
}
static int serviceList(const char*, char* rest, int interactive) {
    return runVerb("qzzexuserauthlsservice", "service/list", rest, interactive);
}
static int serviceRemove(const char*, char* rest, int interactive) {
    return runVerb("qzzexuserauthrmservice", "service/remove", rest, interactive);
}

// The all-null row marks the end. Each verb has a two-letter short form as its second name.
static const CmdTableEntry serviceTable[] = {
    {"help", "?", serviceHelp, nullptr},
    {"--help", "-h", serviceHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"create", "cr", serviceCreate, nullptr},
    {"check", "ck", serviceCheck, nullptr},
    {"list", "ls", serviceList, nullptr},
    {"remove", "rm", serviceRemove, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// At the prompt an empty rest opens the service prompt; one-shot it is a
// request for the service help.
static int serviceCmd(const char* prompt, char* rest, int interactive) {
    if (protoIsHelpWord(rest) || (!interactive && protoIsEmpty(rest))) return serviceHelp(prompt, rest, interactive);
    return protoSubShell(prompt, "service", rest, serviceTable, interactive);
}

static const CmdTableEntry cmdTable[] = {
    {"--help", "-h", helpCmd, nullptr},
    {"help", "?", helpCmd, nullptr},
    {"quit", "q", exitCmd, nullptr},
    {"service", "serv", serviceCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The conditional covers the whole test: "service list" gives 2, for subject and verb, while
// "service" alone or any other first word gives 1.
static int tableWords(int count, char* const* words) {
    return count > 1 && protoWordIs(words[0], "service", "serv") ? 2 : 1;
}

int main(int argc, char** argv) {
    static const ProtoProgram program = {"qzuserauth", cmdTable, printUsage, tableWords, PROTO_QUOTE_ALL};
    return protoMain(argc, argv, &program);
}
