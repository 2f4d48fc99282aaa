// The policy compiler: tokenizing, the parse, clause preparation with error
// positions moved into the policy text, warnings, feature levels, and the
// filing of rules into numbered lists and sorted event partitions. Cost is
// linear in the text: one tokenization here, one per clause in the engine.
#include "pc/pcrules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <strings.h>
#include <vector>

#include "classes/basic/catmsg.h"
#include "pc/lweevent.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"

namespace {

// Used when the parser still expected input but the tokens had run out, so there is no token class
// to choose a code by.
constexpr int StatementIncomplete = -307;

// The syntax-error code of the token class at which the parse stopped.
int syntaxCodeOfClass(int tokenClass) {
    switch (tokenClass) {
        case sqlLex::KeywordClass: return -301;
        case sqlLex::EnumTypeClass: return -302;
        case sqlLex::IdentifierClass: return -303;
        case sqlLex::LiteralClass: return -304;
        case sqlLex::OperatorClass: return -305;
        default: return -306;
    }
}

// Null and the empty string are the same name here, so rules that name no partition or list all
// end up in one unnamed one.
bool sameName(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

// Keeps pointers to the database and the status area, so both must outlive the compiler. The
// status area is also handed to every query prepared here, which is how later evaluation errors
// reach its owner.
pcRules::pcRules(sqlDatabase& db, sqlStatusArea& status)
    : database(&db), statusArea(&status), lex(&db, &adapter) {}

pcRules::~pcRules() {
    // Deleting an object unlinks it, and a clause set takes its kept clauses
    // along, so always take whatever is first now.
    while (DoublyLinked* obj = created.removeFirst()) delete obj;
}

int pcRules::ruleCount() const {
    int n = 0;
    // Counts the entries of all vectors, so definitions such as external lists are included along
    // with the rules that act on files.
    for (int v = 0; v < RuleVectorCount; v++) n += vectors[v].count();
    return n;
}

// The level only rises: after 5, a call with 3 changes nothing and returns 5. A low argument can
// therefore be used to read the current value.
int pcRules::flevelAllRules(int level) {
    if (level > levelAll) levelAll = level;
    return levelAll;
}

int pcRules::flevelStgPoolRules(int level) {
    if (level > levelPlacement) levelPlacement = level;
    // Raising the overall level as well keeps it from falling below the placement level.
    flevelAllRules(level);
    return levelPlacement;
}

int pcRules::flevelDeprecate(int level) {
    if (level > levelDeprecated) levelDeprecated = level;
    return levelDeprecated;
}

// Writes the placement rules in policy order. The return value is the feature level those rules
// need, not a count or an error code.
int pcRules::appendStgPoolRules(fcString& out) const {
    for (int i = 0; i < vectors[SetPoolRules].count(); i++)
        static_cast<const pcStgPoolRule*>(vectors[SetPoolRules][i])->appendRuleStr(out);
    return levelPlacement;
}

int pcRules::occupType(const char* text) {
    static const struct {
        const char* name;
        int code;
    } types[] = {
        {"FILESET_QUOTAS", 0},     {"GROUP_QUOTAS", 1},     {"USER_QUOTAS", 2},
        {"FILESET_QUOTA_SOFT", 3}, {"GROUP_QUOTA_SOFT", 4}, {"USER_QUOTA_SOFT", 5},
        {"POOL_CAPACITIES", -1},
    };
    // -2 means a null or unknown name, which differs from the -1 of POOL_CAPACITIES, a valid type.
    // Names match in any letter case. searchRules asks its callback for types of 0 and above.
    if (!text) return -2;
    for (const auto& t : types)
        if (strcasecmp(text, t.name) == 0) return t.code;
    return -2;
}

// ---- errors and warnings ----

void pcRules::logError(int code, int token, const char* text) {
    // The position and text come from the token, so the report can point into the policy. The
    // index may lie at the end of the token list when the text stopped too early.
    statusArea->installError(code, lex.getOffset(token), lex.getLength(token),
                             fcString(lex.getValue(token)), text);
}

void pcRules::logWarning(int code, int token, const char* text) {
    // A warning gets its own status area. Written to the shared one, it could take the place of a
    // real error, and a negative code there would make parse_expression fail the policy.
    sqlStatusArea warning;
    warning.installError(code, lex.getOffset(token), lex.getLength(token),
                         fcString(lex.getValue(token)), text);
    appendErrorLines(warning, lex.getSourcePtr(), lex.getSourceLength(), 0, warningText);
}

// For text the lexer could not split. No token index exists for the offending piece, so its
// position comes from the lexer's own record of it.
void pcRules::logBadToken(int code) {
    int offset = 0, length = 0;
    const char* text = lex.getBadToken(&offset, &length);
    statusArea->installError(code, offset, length, fcString(text), nullptr);
}

void pcRules::appendErrorLines(const sqlStatusArea& area, const char* text, int length,
                               int lineOffset, fcString& out) {
    out += "PCSQLERR: ";
    pcSQLError::formatMessage(area, out);
    out += "\n";
    pcSQLError context;
    // This call must come before the line getters below, since it works out the line number and
    // count that they return.
    const char* line = context.getTokenContext3(text, length, area);
    out.appendf("PCSQLCTX: at line %d of %d: ", context.getLineNumber() - lineOffset,
                context.getLineCount() - lineOffset);
    out += line ? line : "";
    out += "\n";
}

// ---- compiling ----

int pcRules::compile(const char* text, int length, int lineOffset, fcString& errors,
                     fcString& info) {
    // The compiler gets the full length. The trimmed length below is used just for the error
    // context, so that trailing zero bytes do not show up there.
    const int rc = checkRules(text, length);
    int contextLength = length;
    while (contextLength > 0 && text[contextLength - 1] == '\0') contextLength--;
    if (rc == 0) {
        const int n = ruleCount();
        // A policy that compiles but holds no rules succeeds without an information message.
        if (n) info.appendf(CATMSG(52, 110), unsigned(n));
        return 0;
    }
    appendErrorLines(*statusArea, text, contextLength, lineOffset, errors);
    return -1;
}

int pcRules::checkRules(const char* text, int length) {
    // A lexer failure has already recorded its error, and without a full token list there is
    // nothing to parse.
    if (tokenizePolicySet(text, length) != 0) return -1;
    return parse_expression();
}

int pcRules::tokenizePolicySet(const char* text, int length) {
    // A null text is compiled as an empty policy, and its length is ignored.
    const int rc = lex.tokenize(text ? text : "", text ? length : 0);
    if (rc == 0) return 0;
    // Lexer codes are mapped to SQL codes, so that one report format serves lexer, parser and
    // clause errors.
    logBadToken(sqlQuery::lexerCodeToSQL(rc));
    return -1;
}

int pcRules::parsePolicySet() { return pcRules_parsePolicySet(this); }

int pcRules::parse_expression() {
    const int rc = parsePolicySet();
    if (rc == 0) {
        // A parse can reach its end although a rule's action recorded an error on the way. The
        // lists are built only when neither has failed, so a refused policy gets no lists.
        if (statusArea->getSQLRC() < 0) return -1;
        build_lists();
        return 0;
    }
    // A syntax error or the stack limit: the parse stopped at the current
    // token. An error an action recorded first is kept by the status area.
    const int current = lex.getCurrent();
    if (current >= lex.getCount())
        logError(StatementIncomplete, current, nullptr);
    else
        logError(syntaxCodeOfClass(lex.getClass(current)), current, nullptr);
    return -1;
}

// ---- clause preparation ----

sqlQuery* pcRules::prepareText(const pcTerminals* range, const char* table, bool expression) {
    // Clauses are prepared from the original text, not from the tokens. The range holds offsets
    // into that text with an exclusive end: begin 120 and end 150 give 30 characters.
    const char* source = lex.getSourcePtr() + range->begin();
    const int length = range->end() - range->begin();
    sqlQuery* query = sqlQuery::create(database, statusArea);
    if (!query) return nullptr;
    // The compiler takes ownership at once, so neither a rule nor a caller deletes the query
    // later.
    track(query);
    int rc;
    // The text prepared for an expression begins with this prefix; error
    // offsets count from its start.
    static const char prefix[] = "SELECT (";
    // sizeof counts the closing zero byte, so one is taken off, which leaves 8.
    const int prefixLength = int(sizeof prefix - 1);
    if (expression) {
        // An expression is no search condition, so it is wrapped as the single column of a SELECT.
        // The parentheses hold the clause together as one expression.
        fcString text(prefix);
        text.append(source, length);
        text += ") FROM ";
        text += table;
        rc = query->prepare(schemaName, text.c_str(), text.length(), SQL::MathRound);
    } else {
        rc = query->prepareSearch(schemaName, table, source, length, SQL::MathRound);
    }
    if (rc != 0) {
        // Turns an offset in the prepared text into one in the policy. For an expression beginning
        // at 120, an error at offset 13 becomes 13 + 120 - 8 = 125, the sixth character of the
        // clause. A search has no prefix, so there the shift is 120.
        const int shift = expression ? range->begin() - prefixLength : range->begin();
        statusArea->setOffset(statusArea->getOffset() + shift);
        // The query is already on the created list. Deleting it takes it off again, so the
        // destructor will not meet it a second time.
        delete query;
        return nullptr;
    }
    // Levels are raised after a successful prepare, so a clause that failed does not count towards
    // what the policy needs.
    flevelAllRules(query->getLangFeatureLevel());
    if (placementFlag) flevelStgPoolRules(query->getLangFeatureLevel());
    return query;
}

sqlQuery* pcRules::prepareSearch(const pcTerminals* range, const char* table) {
    // For conditions: the lookups read the result as row or no row.
    return prepareText(range, table, false);
}

sqlQuery* pcRules::prepareExpr(const pcTerminals* range, const char* table) {
    // For values: the lookups read the result from column 0 of the row.
    return prepareText(range, table, true);
}

// ---- lists and partitions ----

pcERPartition* pcRules::findPartition(const char* name) const {
    for (int i = 0; i < partitionList.count(); i++)
        if (sameName(partitionList.at(i)->targetName().c_str(), name)) return partitionList.at(i);
    return nullptr;
}

// Gives the next policy-wide number. The rule joins numbered in the same step, so its position
// there equals its ruleNumber. The caller's n must be passed on from list to list to keep that
// true.
void pcRules::numberRule(pcMigrateRule* rule, pcRulesList* list, int listIndex, int& n) {
    rule->ruleNumber = n++;
    numbered.append(rule);
    list->append(rule);
    rule->listIndex = listIndex;
}

void pcRules::placeEventRule(pcEventRule* rule) {
    const int type = Lwe_Event::eventNametoType(rule->targetName().c_str());
    // A rule whose event name has no usable type joins no partition and is therefore never
    // searched, though it keeps its eventRuleNumber.
    if (type < 1 || type > Lwe_Event::MaxType) return;
    pcERPartition* partition = findPartition(rule->partitionName().c_str());
    if (!partition) {
        // A partition that the policy uses without declaring it is created here with priority 0
        // and no veto, so it sorts ahead of those with positive priorities.
        partition = track(new pcERPartition(nullptr, rule->partitionName().c_str(), 0.0, false));
        partitionList.append(partition);
    }
    pcRulesforEvent* events = partition->eventList(type);
    // The list for an event type appears with its first rule. Types without rules stay null, and
    // the event search uses that to skip them.
    if (!events) {
        events = track(new pcRulesforEvent(rule->targetName().c_str()));
        partition->setEventList(type, events);
    }
    events->append(rule);
    // One such rule is enough to mark the whole list.
    if (rule->directoriesPlus()) events->directoriesPlus = true;
}

void pcRules::build_lists() {
    lists.clear();
    numbered.clear();
    // One counter runs through all candidate lists. With three migrate, delete or exclude rules
    // and two change rules, the numbers are 0 to 2 and 3 to 4, and LIST rules start at 5.
    int n = 0;

    const ccListVectorPV& mde = vectors[MigDelExclRules];
    if (mde.count()) {
        pcRulesList* list = track(new pcRulesList(migDelExclListName));
        lists.append(list);
        // This list is appended first when it exists, hence the fixed list index 0.
        for (int i = 0; i < mde.count(); i++)
            numberRule(static_cast<pcMigrateRule*>(mde[i]), list, 0, n);
    }
    const ccListVectorPV& change = vectors[ChangeEncryptionRules];
    if (change.count()) {
        pcRulesList* list = track(new pcRulesList(changeEncryptionListName));
        // Taken before the append, so it is the position the new list is about to get: 1 after a
        // migrate list, 0 without one.
        const int index = lists.count();
        lists.append(list);
        for (int i = 0; i < change.count(); i++)
            numberRule(static_cast<pcMigrateRule*>(change[i]), list, index, n);
    }
    const ccListVectorPV& listRules = vectors[ListRules];
    for (int i = 0; i < listRules.count(); i++) {
        pcMigrateRule* rule = static_cast<pcMigrateRule*>(listRules[i]);
        const char* name = rule->targetName().c_str();
        // Rules with the same list name share one list, wherever they stand in the policy. The
        // list takes its place at the first of them.
        int index = 0;
        while (index < lists.count() && !sameName(lists.at(index)->name, name)) index++;
        if (index == lists.count()) {
            pcRulesList* list = track(new pcRulesList(name));
            const ccListVectorPV& ext = vectors[ExternalListRules];
            // The occupancy type comes from the external list definition of the same name. The
            // loop does not stop at a match, so with several definitions the last one counts.
            for (int e = 0; e < ext.count(); e++) {
                const pcExternalListRule* x = static_cast<const pcExternalListRule*>(ext[e]);
                if (sameName(x->targetName().c_str(), name)) list->occupancyType = x->occupancyType();
            }
            lists.append(list);
        }
        pcRulesList* list = lists.at(index);
        numberRule(rule, list, index, n);
        if (rule->directoriesPlus()) list->directoriesPlus = true;
        // Copied to the rule because searchRules sees rules, not the list they came from.
        rule->occupancyType = list->occupancyType;
    }

    const ccListVectorPV& events = vectors[EventRules];
    for (int j = 0; j < events.count(); j++) {
        pcEventRule* rule = static_cast<pcEventRule*>(events[j]);
        // A numbering of its own, separate from ruleNumber, in the order the event rules were
        // written and across all partitions.
        rule->eventRuleNumber = j;
        placeEventRule(rule);
    }

    // The pointers are sorted in a copy and then written back. The partitions themselves do not
    // move, so rules and lists attached to them stay valid.
    std::vector<pcERPartition*> sorted;
    for (int i = 0; i < partitionList.count(); i++) sorted.push_back(partitionList.at(i));
    std::sort(sorted.begin(), sorted.end(), [](const pcERPartition* a, const pcERPartition* b) {
        // Lower numbers come first, and equal priorities go by name, so the order does not depend
        // on how the policy was written. Priorities b=1, a=1 and c=0.5 give c, a, b.
        // findEventRules relies on this order for vetoes.
        if (a->priority() != b->priority()) return a->priority() < b->priority();
        return std::strcmp(a->targetName().c_str(), b->targetName().c_str()) < 0;
    });
    for (int i = 0; i < int(sorted.size()); i++) partitionList.set(i, sorted[size_t(i)]);
}

// ---- the rule package ----

pcRulesPkg::pcRulesPkg()
    : placementFactory(attr, pcFileIterator::tableDeclForPlacement),
      fileFactory(attr, pcFileIterator::tableDeclAll),
      eventFactory(attr, pcFileIterator::tableDeclLWEvents),
      db(placementFactory, fileFactory, eventFactory),
      compiler(db, statusArea),
      errorLimit(3) {
    // Runs after the three table factories have been built over the same attr, and before any
    // policy text can be compiled against their tables.
    pcFileIterator::tableLWEvents_fixup();
}

pcRulesPkg::~pcRulesPkg() = default;

pcRulesExp* pcRulesExp::pcRulesExpFactory(StripeGroup* group) {
    (void)group;
    // The caller owns the new package and has to delete it.
    return new pcRulesPkg;
}

int pcRulesPkg::loadRulesFromString(const char* text, int length, int lineOffset) {
    // Messages are added to the package's buffers, so texts from an earlier load stay there until
    // clearMsgBufs is called.
    return compiler.compile(text, length, lineOffset, errText, infText);
}

int pcRulesPkg::loadRulesFromFile(const char* path) {
    fcString text;
    // A path of "-" reads standard input. A null path opens nothing and takes the error branch
    // below.
    const int fd = (path && std::strcmp(path, "-") == 0) ? 0 : (path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1);
    // ENOENT fills in when errno is zero, so a failed open can never look like success.
    int err = fd < 0 ? (errno ? errno : ENOENT) : 0;
    if (fd >= 0) {
        char block[4096];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got > 0) {
                text.append(block, int(got));
                continue;
            }
            // A read interrupted by a signal has delivered nothing and is simply repeated.
            if (got < 0 && errno == EINTR) continue;
            // Any other read error discards what was read so far: half a policy could compile and
            // mean something else.
            if (got < 0) err = errno;
            break;
        }
        // Descriptor 0 was not opened here and stays open for the rest of the process.
        if (fd != 0) ::close(fd);
    }
    if (err) {
        errText.appendf(CATMSG(52, 111), err, path ? path : "");
        // File errors return a positive errno and compile errors return -1, so the caller can tell
        // them apart.
        return err;
    }
    return loadRulesFromString(text.c_str(), text.length(), 0);
}

int pcRulesPkg::appendStgPoolRules(fcString& out) const { return compiler.appendStgPoolRules(out); }

// Null means there are no messages. The pointer refers to the live buffer, so it must not be used
// after a later append or clear.
const char* pcRulesPkg::errMsgBuf() { return errText.isEmpty() ? nullptr : errText.c_str(); }
const char* pcRulesPkg::infMsgBuf() { return infText.isEmpty() ? nullptr : infText.c_str(); }
// Unlike the version without a limit, this one shortens the stored text itself and returns an
// empty string, not null, when there is none.
const char* pcRulesPkg::errMsgBuf(int limit) { return limitText(errText, limit); }
const char* pcRulesPkg::infMsgBuf(int limit) { return limitText(infText, limit); }

// A text over the limit keeps limit-4 characters and "...\n"; a limit too
// small for the marker cuts to the limit alone, so the result never grows
// past it.
const char* pcRulesPkg::limitText(fcString& text, int limit) {
    if (limit <= 0) {
        text = "";
    } else if (text.length() > limit) {
        if (limit >= 4) {
            // With a limit of 10 and 25 characters of text, 6 characters stay and the 4 of the
            // marker bring the result to exactly 10. A limit of 3 keeps three characters and has
            // no marker.
            text = text(0, limit - 4);
            text += "...\n";
        } else {
            text = text(0, limit);
        }
    }
    return text.c_str();
}

const fcString& pcRulesPkg::errMsgAppend(const char* text) {
    // A null text adds nothing, so callers may pass on an optional message unchecked.
    errText += text ? text : "";
    return errText;
}

const fcString& pcRulesPkg::infMsgAppend(const char* text) {
    infText += text ? text : "";
    return infText;
}

const fcString& pcRulesPkg::errMsgAppend(const fcString& text) {
    errText += text;
    return errText;
}

void pcRulesPkg::clearMsgBufs() {
    errText = "";
    infText = "";
}
