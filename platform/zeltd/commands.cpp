// What the stand-in daemon does for the commands that no script names. Each
// asks for the parameters first and ends with "done"; listings go out as
// kind-1 prints of "%s\n" with the line as argument, so that nothing in them
// is taken for a tag or a conversion.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <string.h>
#include <unistd.h>

#include "classes/basic/vorqerrno.h"
#include "pc/fc/encoders.h"
#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/regularfile.h"
#include "platform/zeltd/serve.h"

namespace {

void printLine(Session& s, const std::string& line) { s.print(1, 0, 0, "%s\n", {line}); }

// The value of NAME in the stand-in directory's cfgvalues ("NAME VALUE" lines).
bool cfgValue(const std::string& dir, const std::string& name, std::string* value) {
    // An unreadable file and a name that is not there both give false and leave *value alone. The
    // first line with the name wins.
    std::string text;
    if (standinfile::readRegular(dir + "/cfgvalues", text) != 0) return false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        size_t e = line.find_first_of(" \t", b);
        if (line.substr(b, e == std::string::npos ? std::string::npos : e - b) != name) continue;
        // Blanks around the value are cut and those inside stay: "  size  1 G  " gives "1 G". A
        // name without a value is still found, with an empty text.
        size_t vb = e == std::string::npos ? line.size() : line.find_first_not_of(" \t", e);
        *value = vb == std::string::npos ? "" : line.substr(vb);
        while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
        return true;
    }
    return false;
}

// syncfs of the mount of the file system the command names; the whole
// system is synced when the stand-in does not know it.
void syncMount(const std::string& device) {
    // The /dev/ prefix is optional: "/dev/fs1" and "fs1" name the same file system.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    char mount[4096];
    if (vorq_standin_mount(name.c_str(), mount, sizeof mount) == 0) {
        int fd = open(mount, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
            return;
        }
    }
    // Also reached when the mount directory is known but cannot be opened, so a flush is never
    // skipped silently.
    sync();
}

// Text without a leading number gives 0, and anything after the digits is ignored: "12k" is 12.
int toInt(const std::string& s) { return int(strtol(s.c_str(), nullptr, 10)); }

std::string fsNameOf(const std::string& device) {
    return device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
}

// Empty fields are kept, because callers pick columns by position: "a<TAB><TAB>b" gives "a", ""
// and "b". The result has one field more than the line has tabs, so an empty line gives a single
// empty field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

// A null table gives no rows and empty lines are skipped. Rows may differ in length, so callers
// check the size before they index a column.
std::vector<std::vector<std::string>> tableRows(const char* table) {
    std::vector<std::vector<std::string>> rows;
    std::string text = table ? table : "";
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (nl > at) rows.push_back(splitTabs(text.substr(at, nl - at)));
        at = nl + 1;
    }
    return rows;
}

// ':', '%' and newlines percent-encoded, so that a field never splits a listing line.
std::string encodeField(const std::string& text) {
    // Room for each byte to become three characters, plus the terminator: 5 bytes of text reserve
    // 16.
    std::vector<char> out(text.size() * 3 + 1);
    percentEncode(out.data(), text.c_str(), int(out.size()), 0);
    return out.data();
}

// "/VORQ:NUMBER/PATH": the path, when the number is the path's through vorq_stat.
bool inodeForm(const std::string& text, std::string* path) {
    if (text.rfind("/VORQ:", 0) != 0) return false;
    char* end = nullptr;
    unsigned long long n = strtoull(text.c_str() + 6, &end, 10);
    // 6 is the length of "/VORQ:". The number must have digits and stop at a slash, which stays
    // part of the path: "/VORQ:77/fs1/a" gives 77 and "/fs1/a".
    if (end == text.c_str() + 6 || *end != '/') return false;
    struct stat st;
    // The number has to agree with the object now at the path, so a stale pair is refused. *path
    // is set only on success.
    if (vorq_stat(end, &st) != 0 || (unsigned long long)st.st_ino != n) return false;
    *path = end;
    return true;
}

// The fileset listing of wqlsfileset -Y: a header, then 48 fields a line, each ended
// by ':'; unlinked filesets show the placeholder junction "--".
void listFilesets(Session& s, const std::string& fs, const std::vector<std::vector<std::string>>& rows,
                  const std::string& only) {
    std::string header = "wqlsfileset::HEADER:version:reserved:reserved:deviceName:filesetName:id:rootInode:"
                         "status:path:parentId:created:";
    // The text above names fields 0 to 13; the loop adds 14 to 47, so that every header name
    // stands at the index its value has in f[] below.
    for (int c = 14; c < 48; c++)
        header += c == 30 ? "inodeSpace:" : c == 31 ? "isInodeSpaceOwner:" : c == 47 ? "permChangeFlag:" : ":";
    printLine(s, header);
    for (const auto& r : rows) {
        // Column 9 is the last one used, so shorter rows are passed over. The filter matches a
        // fileset by its name (column 0) or its junction (column 4).
        if (r.size() < 10) continue;
        if (!only.empty() && r[0] != only && r[4] != only) continue;
        std::string f[48];
        f[0] = "wqlsfileset";
        f[2] = std::string(1, '0');
        f[3] = std::string(1, '1');
        f[6] = encodeField(fs);
        f[7] = encodeField(r[0]);
        f[8] = r[1];
        f[9] = r[2];
        f[10] = r[3];
        f[11] = r[4].empty() ? "--" : encodeField(r[4]);
        // The root fileset has no parent, so its row shows the placeholder whatever the table
        // holds.
        f[12] = r[0] == "root" ? "--" : r[5];
        f[13] = encodeField(r[6]);
        f[30] = r[7];
        f[31] = r[8];
        f[47] = r[9];
        std::string line;
        // Unset fields still add their colon; without them the later columns would shift.
        for (const std::string& x : f) line += x + ":";
        printLine(s, line);
    }
}

// Commands of the fileset state; each ends the command.
void filesetCommand(Session& s, int type, const std::vector<std::string>& args) {
    std::string fs = args.size() >= 2 ? fsNameOf(args[1]) : "";
    // Ends the command with an error. Each branch below returns right after it or after its own
    // s.done(), so that exactly one end is sent.
    auto refuse = [&](int err) { s.done(VORQErrnoFull(err)); };
    if (type == 36) {
        const char* table = vorq_standin_snapshot_table(fs.c_str());
        if (!table) return refuse(ENOENT);
        printLine(s, "Snapshots in file system " + fs + ":");
        printLine(s, "Directory                SnapId    Status  Created                   Fileset");
        for (const auto& r : tableRows(table)) {
            if (r.size() < 4) continue;
            // Column 3 holds seconds since the epoch and is shown in the daemon's local time zone.
            // The fileset in column 2 is left out, with its blank, when it is empty.
            time_t t = time_t(strtoll(r[3].c_str(), nullptr, 10));
            char created[64];
            struct tm tm;
            strftime(created, sizeof created, "%a %b %e %H:%M:%S %Y", localtime_r(&t, &tm));
            printLine(s, r[0] + " " + r[1] + " Valid " + created + (r[2].empty() ? "" : " " + r[2]));
        }
        s.done(0);
        return;
    }
    if (type == 56) {
        std::string only, snap;
        // -S takes the next word as the snapshot's name. -Y is accepted without effect, since this
        // listing has only the one format, and the first other word becomes the filter.
        for (size_t i = 2; i < args.size(); i++) {
            if (args[i] == "-S" && i + 1 < args.size()) snap = args[++i];
            else if (args[i] != "-Y" && only.empty()) only = args[i];
        }
        std::string path;
        // Turned into a plain path, the number form can match the junction column. When the number
        // does not fit the path, the text stays as given.
        if (inodeForm(only, &path)) only = path;
        // The current table is fetched even when a snapshot is asked for, so an unknown file
        // system is refused in both cases.
        const char* table = vorq_standin_fileset_table(fs.c_str());
        if (!table) return refuse(ENOENT);
        std::string text = table;
        if (!snap.empty()) {
            // The table the set-up tool recorded when it made the snapshot.
            std::string path = std::string(vorq_standin_dir()) + "/fsetsnaps/" + fs + "/" + snap;
            // A slash would lead out of this file system's own directory of recorded tables. Any
            // failure to read the record counts as an unknown snapshot.
            if (snap.find('/') != std::string::npos || standinfile::readRegular(path, text) != 0)
                return refuse(ENOENT);
        }
        auto rows = tableRows(text.c_str());
        // Settled before the first line is printed, so a refused command sends no header. Without
        // a filter, a table with no rows is still a success.
        bool found = only.empty();
        for (const auto& r : rows) found = found || (r.size() >= 5 && (r[0] == only || r[4] == only));
        if (!found) return refuse(ENOENT);
        listFilesets(s, fs, rows, only);
        s.done(0);
        return;
    }
    if (type == 57) {
        // wqchfileset DEV FSET --allow-permission-change MODE
        if (args.size() < 5 || args[3] != "--allow-permission-change") return refuse(EINVAL);
        if (vorq_standin_fileset_set(fs.c_str(), args[2].c_str(), ("mode=" + args[4]).c_str()) != 0)
            return refuse(errno);
        s.done(0);
        return;
    }
    if (type == 54) {
        // wqlinkfileset DEV FSET /VORQ:PARENT/JUNCTION: the number names the parent.
        std::string junction = args.size() >= 4 ? args[3] : "";
        if (junction.rfind("/VORQ:", 0) != 0) return refuse(EINVAL);
        char* end = nullptr;
        unsigned long long n = strtoull(junction.c_str() + 6, &end, 10);
        if (end == junction.c_str() + 6 || *end != '/') return refuse(EINVAL);
        std::string path = end;
        // inodeForm does not fit here, since the number belongs to the parent and the junction
        // itself need not exist yet. "/VORQ:77/fs1/d/j" needs 77 to be the number of "/fs1/d"; a
        // junction directly under "/" leaves an empty parent and is refused.
        std::string parent = path.substr(0, path.find_last_of('/'));
        struct stat st;
        if (parent.empty() || vorq_stat(parent.c_str(), &st) != 0 || (unsigned long long)st.st_ino != n)
            return refuse(EINVAL);
        if (vorq_standin_fileset_link(fs.c_str(), args[2].c_str(), path.c_str()) != 0) {
            s.recordLine(std::string("link refused: ") + vorq_standin_fileset_error());
            return refuse(errno);
        }
        s.recordLine("link " + args[2] + " at " + path);
        s.done(0);
        return;
    }
    // 55: wqunlinkfileset DEV {FSET | -J /VORQ:INO/JUNCTION} [-f]
    std::string fset = args.size() >= 3 ? args[2] : "";
    // The unlink call takes a fileset name, so the junction is first looked up in the table.
    if (fset == "-J") {
        std::string path;
        if (args.size() < 4 || !inodeForm(args[3], &path)) return refuse(EINVAL);
        // Cleared so that "-J" cannot pass for a name; if it is still empty after the search, no
        // fileset is linked at that path. A null table gives no rows and ends the same way.
        fset.clear();
        for (const auto& r : tableRows(vorq_standin_fileset_table(fs.c_str())))
            if (r.size() >= 5 && r[4] == path) fset = r[0];
        if (fset.empty()) return refuse(EINVAL);
    }
    if (vorq_standin_fileset_unlink(fs.c_str(), fset.c_str()) != 0) {
        s.recordLine(std::string("unlink refused: ") + vorq_standin_fileset_error());
        return refuse(errno);
    }
    s.recordLine("unlink " + fset);
    s.done(0);
}

}  // namespace

// The order is fixed: connect back, ask for the parameters, then print and end. When one of the
// first two steps fails, the function returns without s.done().
void runBuiltinCommand(Session& s) {
    if (!s.connectBack(false, false)) return;
    std::vector<std::string> args;
    if (!s.params(&args)) return;
    int type = s.type();
    if (type == 36 || type == 54 || type == 55 || type == 56 || type == 57) {
        filesetCommand(s, type, args);
        return;
    }
    if (type == 26) {
        // wqctl showCfgValue NAME
        std::string value;
        // A missing name, another verb and an unreadable cfgvalues file all get the same error
        // answer.
        if (args.size() >= 3 && args[1] == "showCfgValue" && cfgValue(s.opt.dir, args[2], &value)) {
            printLine(s, value);
            s.done(0);
        } else {
            s.done(VORQErrnoFull(2));
        }
        return;
    }
    if (type == 44) {
        // wqfsctl DEV VERB [FSET]
        std::string verb = args.size() >= 3 ? args[2] : "";
        // An unknown verb is recorded and refused before anything is synced.
        if (verb != "flush" && verb != "suspendandflush" && verb != "resume") {
            s.recordLine("fsctl verb=\"" + verb + "\" refused");
            s.done(VORQErrnoFull(22));
            return;
        }
        // The sync is real and runs for all three verbs, even when the options then make the
        // command fail.
        syncMount(args.size() >= 2 ? args[1] : "");
        // The options can set a status for each verb; a verb without an entry succeeds.
        auto it = s.opt.fsctl.find(verb);
        int status = it == s.opt.fsctl.end() ? 0 : it->second;
        s.recordLine("fsctl verb=" + verb + " status=" + std::to_string(status));
        s.done(status == 0 ? 0 : VORQErrnoFull(status));
        return;
    }
    // The length parameters count from the program name as parameter 1.
    if (type == 50 && args.size() > 3) {
        if (!s.buffer(toInt(args[3]))) return;
    } else if (type == 72 && args.size() > 9 && toInt(args[9]) != 0) {
        if (!s.buffer(toInt(args[9]))) return;
    }
    // Types not handled above, and those two after their buffer or with too few parameters, end in
    // success without output.
    s.done(0);
}
