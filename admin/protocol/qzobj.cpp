// qzobj: the object protocol service. Six subjects, each with a table of
// verbs; every verb runs one object script with fixed leading arguments and
// the words after it. In one-shot mode a failing verb ends the program with 1;
// at the prompt its status goes back to the loop.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "admin/protocol/protoshell.h"

// The program-name texts that fill the usage texts in one-shot mode.
static const char SWIFT_PROGNAME[] = "qzobj swift ";
static const char FILEACCESS_PROGNAME[] = "qzobj file-access ";
static const char CONFIG_PROGNAME[] = "qzobj config ";
static const char MULTIREGION_PROGNAME[] = "qzobj multiregion ";
static const char POLICY_PROGNAME[] = "qzobj policy ";
static const char S3_PROGNAME[] = "qzobj s3 ";

// Keeps a message number and its default text together, so that a Verb can hold its usage as one
// field and show it later.
struct Text {
    int number;
    const char* defaultText;
};
// Builds both halves from the same n, so the number and the default text cannot come from
// different messages.
#define TEXT(n) Text{(n), CATDEF(66, n)}

static void show(Text text, const char* fill) { protoShowText(text.number, text.defaultText, fill); }

// A usage text: the program-name text in one-shot mode, nothing at the prompt.
static void showUsage(Text text, const char* programText, int interactive) {
    show(text, interactive ? "" : programText);
}

// The empty "Invalid command: " line that some usage answers begin with.
static void writeEmptyInvalid(int interactive) {
    // At the prompt the line goes to stdout with the rest of the dialogue, in one-shot mode to
    // stderr.
    FILE* stream = interactive ? stdout : stderr;
    fprintf(stream, CATMSG(66, 6), "");
    fputc('\n', stream);
}

// Compares only as many bytes as prefix has, so whatever follows is ignored: "help enable" matches
// "help". A text shorter than the prefix simply does not match, because strncmp stops at the
// terminating null.
static bool startsWith(const char* text, const char* prefix) { return !strncmp(text, prefix, strlen(prefix)); }

// How a verb recognises a request for its usage.
enum HelpForms {
    HELP_PLAIN,  // "help", "--help", "-h" or a first byte "?"
    HELP_QUOTED, // "help" and the quoted "'?'", "'--help'", "'-h'"
    HELP_POLICY, // as HELP_QUOTED, or a first byte "?"
    HELP_REGION, // the quoted forms only (too few words count as well)
};

// Only the start of rest is examined, so a help word further along is left to the script. An empty
// rest matches none of the forms, which is why Verb has emptyIsHelp as a separate switch.
static bool isHelpRequest(HelpForms forms, const char* rest) {
    bool quoted = startsWith(rest, "'?'") || startsWith(rest, "'--help'") || startsWith(rest, "'-h'");
    switch (forms) {
    case HELP_PLAIN:
        return startsWith(rest, "help") || startsWith(rest, "--help") || startsWith(rest, "-h") || rest[0] == '?';
    // An unquoted "-h" or "--help" is no request under this form; it goes on to the script like
    // any other argument.
    case HELP_QUOTED:
        return startsWith(rest, "help") || quoted;
    case HELP_POLICY:
        return startsWith(rest, "help") || quoted || rest[0] == '?';
    // Plain "help" is not matched here, but it still leads to the usage: it is a single word, and
    // the verbs with this form ask for at least two or three.
    case HELP_REGION:
        return quoted;
    }
    // Each enumerator returns inside the switch, so this is reached only with a value outside the
    // enumeration.
    return false;
}

// The fixed data that tells runVerb how to treat one verb. The objects below are filled by
// position, so a new or moved field means changing each initialiser. The LEAD macros expand to two
// fields at once, lead and leadCount.
struct Verb {
    const char* script;
    // Arguments that stand before the user's words. leadCount says how many of the three slots are
    // in use; the rest stay null. The escaped double quotes in the values are part of the argument
    // text.
    const char* lead[3];
    int leadCount;
    Text usage;
    const char* programText;
    HelpForms help;
    int minWords;        // fewer words: the usage instead of the script
    bool emptyIsHelp;    // no rest at all is a usage request
    bool invalidFirst;   // one-shot usage answers begin with the empty "Invalid command" line
};

// Step 4 of every verb: 0 stays 0; at the prompt the status goes back; one-shot
// any other status ends the program with 1.
static int finish(int status, int interactive) {
    if (status == 0 || interactive) return status;
    exit(1);
}

// Gives back 22 instead of ending the program, so that the caller decides what a usage answer
// means: verbCmd turns it into exit code 1 in one-shot mode, while configVerb lets the 22 through.
static int usageAnswer(const Verb& verb, int interactive) {
    if (verb.invalidFirst && !interactive) writeEmptyInvalid(interactive);
    showUsage(verb.usage, verb.programText, interactive);
    return 22;
}

// The verb's usage for a help request or too few words, else its script; the
// status as it comes back, before step 4.
static int runVerb(const Verb& verb, const char* rest, int interactive) {
    // Any one of three reasons is enough for the usage. With minWords 0 the count test cannot
    // apply, so an empty rest reaches the script unless emptyIsHelp is set: "policy list" runs
    // bare, while "policy create" without words shows its usage.
    bool help = isHelpRequest(verb.help, rest) || (verb.emptyIsHelp && !*rest) ||
                protoWordCount(rest) < verb.minWords;
    if (help) return usageAnswer(verb, interactive);
    int status = protoRunScript(verb.script, nullptr, verb.lead, verb.leadCount, rest);
    // The word limit shows up only once protoRunScript has been called, so this case is handled
    // after the help tests but gets the same answer and the same 22.
    if (status == PROTO_TOO_MANY_WORDS) return usageAnswer(verb, interactive);
    return status;
}

// In one-shot mode this returns only with 0, because finish ends the program for any other status.
// Callers such as s3Cmd depend on that when they return 0 without looking at the result.
static int verbCmd(const Verb& verb, const char* rest, int interactive) {
    return finish(runVerb(verb, rest, interactive), interactive);
}

// --- swift ---

static const Verb swiftBaseVerb = {
    "qzzexobjcrbase", {"--command", "\"qzobj swift base\""}, 2, TEXT(40), SWIFT_PROGNAME, HELP_PLAIN, 0, false, false};

static void printSwiftUsage(int interactive) {
    if (interactive) {
        show(TEXT(38), "");
    } else {
        show(TEXT(39), SWIFT_PROGNAME);
    }
}

// Doubles as the answer to a command that failed in swiftCmd, hence the empty "Invalid command"
// line in front. It returns 1 in both modes, where fileaccessHelp gives 22 at the prompt.
static int swiftHelp(const char*, char*, int interactive) {
    writeEmptyInvalid(interactive);
    printSwiftUsage(interactive);
    return 1;
}

// The base installation needs more than five words; fewer get the usage, which
// ends a one-shot run with 1.
static int swiftBase(const char*, char* rest, int interactive) {
    // Help requests are let past first; "--help" is a single word and would otherwise be answered
    // as a command that is too short. Five words still get the usage, six are the first count that
    // reaches the script.
    if (!isHelpRequest(HELP_PLAIN, rest) && protoWordCount(rest) <= 5) {
        writeEmptyInvalid(interactive);
        showUsage(swiftBaseVerb.usage, SWIFT_PROGNAME, interactive);
        if (!interactive) exit(1);
        // At the prompt a command that is too short counts as dealt with and gives 0, whereas a
        // help request through verbCmd gives 22.
        return 0;
    }
    return verbCmd(swiftBaseVerb, rest, interactive);
}

static const CmdTableEntry swiftTable[] = {
    {"help", "?", swiftHelp, nullptr},
    {"--help", "-h", swiftHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"base", "base", swiftBase, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int swiftCmd(const char* prompt, char* rest, int interactive) {
    // Help is settled before the modes part, so it gives 22 in both. After the interactive return
    // below, the rest of the function deals with one-shot runs only and can pass 0 for the mode.
    if (protoIsHelpWord(rest)) {
        printSwiftUsage(interactive);
        return 22;
    }
    if (interactive) return protoSubShell(prompt, "swift", rest, swiftTable, interactive);
    if (protoIsEmpty(rest)) {
        printSwiftUsage(0);
        return 1;
    }
    // A bare "base" is caught before the table. Through swiftBase it would count as zero words and
    // get the "Invalid command" line in front of the same usage.
    if (!strcmp(rest, "base")) {
        showUsage(swiftBaseVerb.usage, SWIFT_PROGNAME, 0);
        return 1;
    }
    // swiftBase ends a one-shot run itself when it fails, so a nonzero result here does not come
    // from its script, and the subject's help is a fitting answer.
    if (executeCommand(prompt, rest, swiftTable, 0) != 0) {
        swiftHelp(prompt, rest, 0);
        return 1;
    }
    return 0;
}

// --- file-access ---

#define FILEACCESS_LEAD(verb) {"--command", "\"qzobj file-access " verb "\""}, 2

// Enable and disable run the same script; the command text in the lead is what tells the two
// apart, besides the property values passed after it.
static const Verb fileaccessEnableVerb = {
    "qzzexobjchcfg", FILEACCESS_LEAD("enable"), TEXT(30), FILEACCESS_PROGNAME, HELP_QUOTED, 0, false, false};
static const Verb fileaccessDisableVerb = {
    "qzzexobjchcfg", FILEACCESS_LEAD("disable"), TEXT(31), FILEACCESS_PROGNAME, HELP_QUOTED, 0, false, false};
static const Verb fileaccessObjectizeVerb = {
    "qzzexobjaccess", FILEACCESS_LEAD("objectize"), TEXT(32), FILEACCESS_PROGNAME, HELP_QUOTED, 0, false, false};
static const Verb fileaccessLinkFilesetVerb = {"qzzexobjaccesslinkfset", FILEACCESS_LEAD("link-fileset"), TEXT(89),
                                               FILEACCESS_PROGNAME, HELP_QUOTED, 0, false, false};

// The on and off texts name the same file, section and property and differ only in the value.
// Change a name in both, or disable will no longer undo what enable set.
static const char kObjectizerOn[] = "--ccrfile orvane-objectizer.conf --section DEFAULT --property enable --value true";
static const char kFileAccessOn[] =
    "--ccrfile orvane-object.conf --section capabilities --property file-access-enabled --value true";
static const char kObjectizerOff[] =
    "--ccrfile orvane-objectizer.conf --section DEFAULT --property enable --value false";
static const char kFileAccessOff[] =
    "--ccrfile orvane-object.conf --section capabilities --property file-access-enabled --value false";

// Returns 22 at the prompt but 1 in one-shot mode. The helps of multiregion, policy and s3 follow
// the same pattern, while configHelp returns 22 in both modes.
static int fileaccessHelp(const char*, char*, int interactive) {
    if (interactive) {
        show(TEXT(90), "");
        return 22;
    }
    show(TEXT(29), FILEACCESS_PROGNAME);
    return 1;
}

// Two configuration changes; the second only after the first succeeded.
static int changePair(const Verb& verb, const char* first, const char* second) {
    // A null second means that a single change is wanted. If the second change fails, its status
    // is returned and the first one stays in effect, as nothing here takes it back.
    int status = protoRunScript(verb.script, nullptr, verb.lead, verb.leadCount, first);
    if (status == 0 && second) status = protoRunScript(verb.script, nullptr, verb.lead, verb.leadCount, second);
    return status;
}

static int fileaccessEnable(const char*, char* rest, int interactive) {
    // Enable takes no words, so anything after it, a help word or not, gets the usage, and neither
    // change is made.
    if (!protoIsEmpty(rest)) return finish(usageAnswer(fileaccessEnableVerb, interactive), interactive);
    return finish(changePair(fileaccessEnableVerb, kObjectizerOn, kFileAccessOn), interactive);
}

static int fileaccessDisable(const char*, char* rest, int interactive) {
    // The option has to be the whole rest, either bare or in single quotes. With it only the
    // objectizer is switched off and the file-access property stays as it is; without any words
    // both are switched off.
    bool objectizerOnly = !strcmp(rest, "--objectizer") || !strcmp(rest, "'--objectizer'");
    if (!protoIsEmpty(rest) && !objectizerOnly)
        return finish(usageAnswer(fileaccessDisableVerb, interactive), interactive);
    return finish(changePair(fileaccessDisableVerb, kObjectizerOff, objectizerOnly ? nullptr : kFileAccessOff),
                  interactive);
}

static int fileaccessObjectize(const char*, char* rest, int interactive) {
    return verbCmd(fileaccessObjectizeVerb, rest, interactive);
}

static int fileaccessLinkFileset(const char*, char* rest, int interactive) {
    return verbCmd(fileaccessLinkFilesetVerb, rest, interactive);
}

static const CmdTableEntry fileaccessTable[] = {
    {"help", "?", fileaccessHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"enable", "enable", fileaccessEnable, nullptr},
    {"disable", "disable", fileaccessDisable, nullptr},
    {"objectize", "objectize", fileaccessObjectize, nullptr},
    {"link-fileset", "link-fileset", fileaccessLinkFileset, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int fileaccessCmd(const char* prompt, char* rest, int interactive) {
    if (protoIsHelpWord(rest)) return fileaccessHelp(prompt, rest, interactive);
    if (interactive) return protoSubShell(prompt, "file-access", rest, fileaccessTable, interactive);
    if (protoIsEmpty(rest)) return fileaccessHelp(prompt, rest, 0);
    // Both verbs have minWords 0 and no emptyIsHelp, so through the table they would start their
    // script without arguments. Catching the bare name here gives the usage and exit code 1
    // instead. Enable and disable are left to the table because they are complete without words.
    if (!strcmp(rest, "objectize") || !strcmp(rest, "link-fileset")) {
        // The first letter is enough to choose, since the condition above leaves only these two
        // names.
        const Verb& verb = rest[0] == 'o' ? fileaccessObjectizeVerb : fileaccessLinkFilesetVerb;
        showUsage(verb.usage, FILEACCESS_PROGNAME, 0);
        exit(1);
    }
    return executeCommand(prompt, rest, fileaccessTable, 0);
}

// --- config ---

static const Verb configListVerb = {"qzzexobjlscfg", {}, 0, TEXT(20), CONFIG_PROGNAME, HELP_PLAIN, 2, false, false};
// The minimum counts the words after the verb: change needs three and list two, so "config change
// a b" is answered with the usage.
static const Verb configChangeVerb = {"qzzexobjchcfg", {"--command", "\"qzobj config change\""}, 2, TEXT(21),
                                      CONFIG_PROGNAME, HELP_PLAIN, 3, false, false};

static int configHelp(const char*, char*, int interactive) {
    if (interactive) {
        show(TEXT(19), "");
    } else {
        show(TEXT(18), CONFIG_PROGNAME);
    }
    return 22;
}

// The usage answers give 22 without ending the program; a failing script
// ends a one-shot run as elsewhere.
static int configVerb(const Verb& verb, const char* rest, int interactive) {
    // Lets 22 pass before finish can see it. A one-shot script status of 5 ends the program with
    // 1, and at the prompt the 5 is returned. A script that itself ends with 22 cannot be told
    // from a usage answer and is returned as well.
    int status = runVerb(verb, rest, interactive);
    return status == 22 ? 22 : finish(status, interactive);
}

static int configList(const char*, char* rest, int interactive) { return configVerb(configListVerb, rest, interactive); }
static int configChange(const char*, char* rest, int interactive) {
    return configVerb(configChangeVerb, rest, interactive);
}

static const CmdTableEntry configTable[] = {
    {"help", "?", configHelp, nullptr},
    {"--help", "-h", configHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"list", "list", configList, nullptr},
    {"change", "change", configChange, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int configCmd(const char* prompt, char* rest, int interactive) {
    // An empty rest means help only in one-shot mode; at the prompt it goes on to protoSubShell
    // with the config table.
    if (protoIsHelpWord(rest) || (!interactive && protoIsEmpty(rest))) return configHelp(prompt, rest, interactive);
    if (interactive) return protoSubShell(prompt, "config", rest, configTable, interactive);
    // The bare verbs give 1 here. Sent through the table they would show the same usage but return
    // 22, since zero words are below both minimums.
    if (!strcmp(rest, "list") || !strcmp(rest, "change")) {
        showUsage(rest[0] == 'l' ? configListVerb.usage : configChangeVerb.usage, CONFIG_PROGNAME, 0);
        return 1;
    }
    // Worked out before the dispatch, because executeCommand gets rest as a writable string. The
    // space at the end of each prefix keeps a word such as "listing" from passing as the verb
    // "list".
    bool verbWithWords = startsWith(rest, "list ") || startsWith(rest, "change ");
    int result = executeCommand(prompt, rest, configTable, 0);
    // A verb with words has already shown its own usage or run its script, so the subject's help
    // is added only for other input. The result is returned unchanged in either case.
    if (result != 0 && !verbWithWords) configHelp(prompt, rest, 0);
    return result;
}

// --- multiregion ---

#define REGION_LEAD(verb) {"--command", "\"qzobj multiregion\"", verb}, 3

// All five multiregion verbs run one script, and the third leading argument tells it which action
// is meant. In one-shot mode their usage answers start with the empty "Invalid command" line,
// because the last field is true.
static const Verb regionEnableVerb = {"qzzexobjmr", REGION_LEAD("enable"), TEXT(58), MULTIREGION_PROGNAME,
                                      HELP_QUOTED, 0, false, true};
static const Verb regionListVerb = {"qzzexobjmr", REGION_LEAD("list"), TEXT(59), MULTIREGION_PROGNAME,
                                    HELP_QUOTED, 0, false, true};
static const Verb regionExportVerb = {"qzzexobjmr", REGION_LEAD("export"), TEXT(60), MULTIREGION_PROGNAME,
                                      HELP_REGION, 2, false, true};
static const Verb regionImportVerb = {"qzzexobjmr", REGION_LEAD("import"), TEXT(61), MULTIREGION_PROGNAME,
                                      HELP_REGION, 2, false, true};
static const Verb regionRemoveVerb = {"qzzexobjmr", REGION_LEAD("remove"), TEXT(62), MULTIREGION_PROGNAME,
                                      HELP_REGION, 3, false, true};

static int multiregionHelp(const char*, char*, int interactive) {
    if (interactive) {
        show(TEXT(64), "");
        return 22;
    }
    show(TEXT(63), MULTIREGION_PROGNAME);
    return 1;
}

static int multiregionEnable(const char*, char* rest, int interactive) {
    return verbCmd(regionEnableVerb, rest, interactive);
}
static int multiregionList(const char*, char* rest, int interactive) {
    return verbCmd(regionListVerb, rest, interactive);
}
static int multiregionExport(const char*, char* rest, int interactive) {
    return verbCmd(regionExportVerb, rest, interactive);
}
// Serves both "import" and "update", which share one table row. The script is told "import" for
// either spelling, because the word comes from regionImportVerb and not from what was typed.
static int multiregionUpdate(const char*, char* rest, int interactive) {
    return verbCmd(regionImportVerb, rest, interactive);
}
static int multiregionRemove(const char*, char* rest, int interactive) {
    return verbCmd(regionRemoveVerb, rest, interactive);
}

static const CmdTableEntry multiregionTable[] = {
    {"help", "?", multiregionHelp, nullptr},
    {"--help", "-h", multiregionHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"enable", "enable", multiregionEnable, nullptr},
    {"export", "export", multiregionExport, nullptr},
    {"import", "update", multiregionUpdate, nullptr},
    {"remove", "remove", multiregionRemove, nullptr},
    {"list", "list", multiregionList, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int multiregionCmd(const char* prompt, char* rest, int interactive) {
    if (protoIsHelpWord(rest)) return multiregionHelp(prompt, rest, interactive);
    if (interactive) return protoSubShell(prompt, "multiregion", rest, multiregionTable, interactive);
    if (protoIsEmpty(rest)) return multiregionHelp(prompt, rest, 0);
    // Picks out the verbs that need words, so that their bare names get the usage. Enable and list
    // are missing on purpose of their data: minWords is 0, and they can run bare further down.
    const Verb* bare = !strcmp(rest, "export")                             ? &regionExportVerb
                       : !strcmp(rest, "import") || !strcmp(rest, "update") ? &regionImportVerb
                       : !strcmp(rest, "remove")                           ? &regionRemoveVerb
                                                                           : nullptr;
    if (bare) {
        // A usage answer ends a one-shot run with 1, as the other verbs' do.
        showUsage(bare->usage, MULTIREGION_PROGNAME, 0);
        exit(1);
    }
    if (!strcmp(rest, "enable") || !strcmp(rest, "list")) {
        // The empty string stands for "no words after the verb". If the script fails, verbCmd ends
        // the program, so the return below is reached only after success.
        verbCmd(rest[0] == 'e' ? regionEnableVerb : regionListVerb, "", 0);
        return 0;
    }
    // The verbs end a one-shot run themselves when they fail, so a nonzero result here is not a
    // script's status and can be replaced by the help and its 1.
    if (executeCommand(prompt, rest, multiregionTable, 0) != 0) return multiregionHelp(prompt, rest, 0);
    return 0;
}

// --- policy ---

#define POLICY_LEAD(verb) {"--command", "\"qzobj policy " verb "\""}, 2

// List leaves emptyIsHelp false because it can run without words; create, change and deprecate set
// it, so for them an empty rest is a request for the usage.
static const Verb policyListVerb = {"qzzexobjlsstoragepolicy", POLICY_LEAD("list"), TEXT(34), POLICY_PROGNAME,
                                    HELP_POLICY, 0, false, false};
static const Verb policyCreateVerb = {"qzzexobjcrstoragepolicy", POLICY_LEAD("create"), TEXT(35), POLICY_PROGNAME,
                                      HELP_POLICY, 0, true, false};
static const Verb policyChangeVerb = {"qzzexobjchstoragepolicy", POLICY_LEAD("change"), TEXT(37), POLICY_PROGNAME,
                                      HELP_POLICY, 0, true, false};
static const Verb policyDeprecateVerb = {"qzzexobjdepstoragepolicy", POLICY_LEAD("deprecate"), TEXT(36),
                                         POLICY_PROGNAME, HELP_POLICY, 0, true, false};

static int policyHelp(const char*, char*, int interactive) {
    if (interactive) {
        show(TEXT(42), "");
        return 22;
    }
    show(TEXT(41), POLICY_PROGNAME);
    return 1;
}

static int policyList(const char*, char* rest, int interactive) { return verbCmd(policyListVerb, rest, interactive); }
static int policyCreate(const char*, char* rest, int interactive) {
    return verbCmd(policyCreateVerb, rest, interactive);
}
static int policyDeprecate(const char*, char* rest, int interactive) {
    return verbCmd(policyDeprecateVerb, rest, interactive);
}
static int policyChange(const char*, char* rest, int interactive) {
    return verbCmd(policyChangeVerb, rest, interactive);
}

static const CmdTableEntry policyTable[] = {
    {"help", "?", policyHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"list", "list", policyList, nullptr},
    {"create", "create", policyCreate, nullptr},
    {"deprecate", "deprecate", policyDeprecate, nullptr},
    {"change", "change", policyChange, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int policyCmd(const char* prompt, char* rest, int interactive) {
    if (protoIsHelpWord(rest)) return policyHelp(prompt, rest, interactive);
    if (interactive) return protoSubShell(prompt, "policy", rest, policyTable, interactive);
    if (protoIsEmpty(rest)) return policyHelp(prompt, rest, 0);
    // List is not among these names, so a bare "policy list" goes on to the table and runs its
    // script. For the other three emptyIsHelp would lead to the same usage and exit code; that
    // flag is what covers them at the prompt, where this code is not reached.
    const Verb* bare = !strcmp(rest, "create")      ? &policyCreateVerb
                       : !strcmp(rest, "change")    ? &policyChangeVerb
                       : !strcmp(rest, "deprecate") ? &policyDeprecateVerb
                                                    : nullptr;
    if (bare) {
        showUsage(bare->usage, POLICY_PROGNAME, 0);
        exit(1);
    }
    return executeCommand(prompt, rest, policyTable, 0);
}

// --- s3 ---

#define S3_LEAD(verb) {"--command", "\"qzobj s3\"", verb}, 3

// As with multiregion, the three s3 verbs share one script and differ in the third leading
// argument.
static const Verb s3EnableVerb = {"qzzexobjs3", S3_LEAD("enable"), TEXT(84), S3_PROGNAME, HELP_QUOTED, 0, false, true};
static const Verb s3DisableVerb = {"qzzexobjs3", S3_LEAD("disable"), TEXT(85), S3_PROGNAME, HELP_QUOTED, 0, false,
                                   true};
static const Verb s3ListVerb = {"qzzexobjs3", S3_LEAD("list"), TEXT(86), S3_PROGNAME, HELP_QUOTED, 0, false, true};

static int s3Help(const char*, char*, int interactive) {
    if (interactive) {
        show(TEXT(82), "");
        return 22;
    }
    show(TEXT(83), S3_PROGNAME);
    return 1;
}

static int s3Enable(const char*, char* rest, int interactive) { return verbCmd(s3EnableVerb, rest, interactive); }
static int s3Disable(const char*, char* rest, int interactive) { return verbCmd(s3DisableVerb, rest, interactive); }
static int s3List(const char*, char* rest, int interactive) { return verbCmd(s3ListVerb, rest, interactive); }

static const CmdTableEntry s3Table[] = {
    {"help", "?", s3Help, nullptr},
    {"--help", "-h", s3Help, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"enable", "enable", s3Enable, nullptr},
    {"disable", "disable", s3Disable, nullptr},
    {"list", "list", s3List, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int s3Cmd(const char* prompt, char* rest, int interactive) {
    if (protoIsHelpWord(rest)) return s3Help(prompt, rest, interactive);
    if (interactive) return protoSubShell(prompt, "s3", rest, s3Table, interactive);
    if (protoIsEmpty(rest)) return s3Help(prompt, rest, 0);
    // None of these verbs requires words, so the bare name runs the script with an empty rest
    // instead of showing a usage, unlike "export" or "remove" in multiregionCmd.
    const Verb* bare = !strcmp(rest, "enable")    ? &s3EnableVerb
                       : !strcmp(rest, "disable") ? &s3DisableVerb
                       : !strcmp(rest, "list")    ? &s3ListVerb
                                                  : nullptr;
    if (bare) {
        verbCmd(*bare, "", 0);
        return 0;
    }
    // A failing verb has already ended the program with 1, so this help answers only the other
    // nonzero results.
    if (executeCommand(prompt, rest, s3Table, 0) != 0) return s3Help(prompt, rest, 0);
    return 0;
}

// --- top level ---

static void printUsage(int interactive) {
    // One fill serves all the texts. They appear in the order of the calls, not of their numbers,
    // so 73 leads and 81 follows 69. The last text is shown only at the prompt.
    const char* fill = interactive ? "" : protoName();
    show(TEXT(73), fill);
    show(TEXT(65), fill);
    show(TEXT(66), fill);
    show(TEXT(67), fill);
    show(TEXT(68), fill);
    show(TEXT(69), fill);
    show(TEXT(81), fill);
    if (interactive) show(TEXT(70), fill);
}

static const CmdTableEntry cmdTable[] = {
    {"help", "?", helpCmd, nullptr},
    {"--help", "-h", helpCmd, nullptr},
    {"quit", "q", exitCmd, nullptr},
    {"config", "conf", configCmd, nullptr},
    {"swift", "swift", swiftCmd, nullptr},
    {"policy", "policy", policyCmd, nullptr},
    {"file-access", "file-access", fileaccessCmd, nullptr},
    {"multiregion", "multiregion", multiregionCmd, nullptr},
    {"s3", "s3", s3Cmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int tableWords(int count, char* const* words) {
    if (count < 2) return 1;
    // Repeats the subjects of cmdTable, with "conf" as the short form of "config". A subject added
    // there belongs here too, or its verb is not counted: "policy create x" gives 2, an unlisted
    // first word gives 1.
    static const char* const subjects[] = {"config", "conf", "swift", "policy", "file-access", "multiregion", "s3"};
    for (const char* subject : subjects)
        if (protoWordIs(words[0], subject, nullptr)) return 2;
    return 1;
}

int main(int argc, char** argv) {
    // The quoting mode differs from the PROTO_QUOTE_ALL of the other programs. The code above
    // compares verbs bare but also looks for quoted forms such as "'--help'", so a change of mode
    // has to go together with isHelpRequest and the bare-verb tests.
    static const ProtoProgram program = {"qzobj", cmdTable, printUsage, tableWords, PROTO_QUOTE_NON_LOWER};
    return protoMain(argc, argv, &program);
}
