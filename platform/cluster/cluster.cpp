// vorq-standin cluster: sets up a cluster of stand-in nodes on one machine,
// in DIR/cluster of the stand-in directory: the shared cluster definition
// qzsdrfs, node-class files nodeFiles/, the repository ccr/, the manager, the
// qzcmi aliases, and per node nodes/<admin long name>/ with gen/ (zelt.cfg,
// links to the shared qzsdrfs and nodeFiles), tmp/, zex/ and flags/.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char* const kUsage =
    "cluster node NAME --number N --short SHORT --ip IP [--roles R] [--level L] [--release V] [--alias A]...\n"
    "cluster cfg NODE KEY VALUE\n"
    "cluster flag NODE down|unreachable|ctdb|FLAG on|off\n"
    "cluster manager NODE|--none\n"
    "cluster class NAME [--system] MEMBER...\n"
    "cluster ccr-file NAME LOCALFILE\n"
    "cluster ccr-key KEY VERSION VALUE";

std::string clusterDir() { return standin::standinDir() + "/cluster"; }
// Takes the admin long name, since node directories are named by it. Callers given another form of
// the name pass it through memberLongName first.
std::string nodeDir(const std::string& node) { return clusterDir() + "/nodes/" + node; }

// Appends to lines without clearing them. False means only that the file couldn't be opened; the
// callers here ignore that, so an absent file counts as an empty one.
bool readLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in) return false;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return true;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Guards words that become a file name, a field of a colon-separated record or a word on a line: a
// slash would leave the directory, a colon would shift the later fields, a space would split the
// word. An IPv6 address such as fe80::1 is refused for its colons.
bool plainName(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == ':' || isspace((unsigned char)c)) return false;
    return true;
}

// Empty text fails, which is how a missing --number is caught; signs fail too, so -1 is no number.
bool digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isdigit((unsigned char)c)) return false;
    return true;
}

// Gives 0 or the code from standin::failure, so callers can return a nonzero result as their own.
int write(const std::string& path, const std::string& text) {
    std::string err;
    return standin::writeFileAtomic(path, text, &err) ? 0 : standin::failure(err);
}

// The member record's fields: admin long name (field 7) of the record that has
// the node's name in any of its name fields.
std::string memberLongName(const std::string& name) {
    // The definition is read again on every lookup. An absent file or an unknown name gives an
    // empty string, which setCfg, setFlag and setManager report as no such node and defineClass
    // passes over.
    std::vector<std::string> lines;
    readLines(clusterDir() + "/qzsdrfs", lines);
    for (const std::string& l : lines) {
        std::vector<std::string> f;
        std::stringstream in(l);
        std::string piece;
        while (std::getline(in, piece, ':')) f.push_back(piece);
        // A record written by defineNode splits into 19 fields, 0 to 18. An empty roles field
        // still holds its place, so the indexes below don't move. The size test also keeps f[15]
        // in range.
        if (f.size() < 18 || f[2] != "20_MEMBER_NODE") continue;
        // These are the number, short name, IP address and long name, then the long and short
        // names again. For node n3.example with number 3 and short name n3, each of "3", "n3" and
        // its IP gives n3.example. The first matching record wins; aliases are kept in another
        // file and aren't searched.
        for (size_t i : {4u, 5u, 6u, 7u, 14u, 15u})
            if (f[i] == name) return f[7];
    }
    return "";
}

int defineNode(int argc, char** argv) {
    if (argc < 3) return standin::usage("cluster");
    std::string name = argv[2];
    // The preset keys double as the list of optional options for opt.count below. The required
    // ones have no entry, so leaving one out yields an empty string that the later check refuses.
    std::map<std::string, std::string> opt{{"--roles", ""}, {"--level", "1800"}, {"--release", "5.1.0.0"}};
    std::vector<std::string> aliases;
    // Options come in pairs, so an odd word at the end has no value. A repeated option keeps its
    // last value, while each --alias adds one.
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) return standin::usageError("cluster", "an option without its value");
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--alias") {
            aliases.push_back(value);
        } else if (key == "--number" || key == "--short" || key == "--ip" || opt.count(key)) {
            opt[key] = value;
        } else {
            return standin::usageError("cluster", ("unknown option " + key).c_str());
        }
    }
    if (!plainName(name) || !digits(opt["--number"]) || !plainName(opt["--short"]) || !plainName(opt["--ip"]) ||
        !digits(opt["--level"]) || opt["--roles"].find(':') != std::string::npos ||
        opt["--release"].find(':') != std::string::npos)
        return standin::usageError("cluster", "a node needs a name, --number N, --short and --ip without ':'");
    const std::string number = opt["--number"], shortName = opt["--short"];
    // The field positions must agree with memberLongName and with the replacement test below: 4
    // number, 5 short name, 6 IP, 7 long name, 14 and 15 the names again.
    std::string record = "x:x:20_MEMBER_NODE:x:" + number + ":" + shortName + ":" + opt["--ip"] + ":" + name + ":x:" +
                         opt["--roles"] + ":client:x:x:x:" + name + ":" + shortName + ":" + opt["--level"] + ":" +
                         opt["--release"] + ":Linux";
    if (!standin::makeDirs(clusterDir() + "/nodeFiles") || !standin::makeDirs(clusterDir() + "/ccr/files") ||
        !standin::makeDirs(clusterDir() + "/ccr/keys"))
        return standin::failure("cannot make " + clusterDir() + ": " + strerror(errno));
    std::vector<std::string> lines, kept;
    readLines(clusterDir() + "/qzsdrfs", lines);
    for (const std::string& l : lines) {
        std::vector<std::string> f;
        std::stringstream in(l);
        std::string piece;
        while (std::getline(in, piece, ':')) f.push_back(piece);
        // Number and long name must each stay unique, so a match on either drops the old record.
        // Defining b as number 2 removes a node a that held 2. Other lines are kept as they are,
        // and the new record goes last.
        bool same = f.size() > 7 && f[2] == "20_MEMBER_NODE" && (f[4] == number || f[7] == name);
        if (!same) kept.push_back(l);
    }
    kept.push_back(record);
    if (int rc = write(clusterDir() + "/qzsdrfs", joinLines(kept))) return rc;
    if (!aliases.empty()) {
        std::vector<std::string> known;
        readLines(clusterDir() + "/aliases", known);
        for (const std::string& a : aliases) {
            if (!plainName(a)) return standin::usageError("cluster", "an alias is one word");
            known.push_back(a + " " + name);
        }
        if (int rc = write(clusterDir() + "/aliases", joinLines(known))) return rc;
    }
    const std::string dir = nodeDir(name);
    for (const char* sub : {"/gen", "/tmp", "/zex", "/flags"})
        if (!standin::makeDirs(dir + sub)) return standin::failure("cannot make " + dir + sub + ": " + strerror(errno));
    // Absolute links: inside a node's namespace gen/ sits on /var/zelt/gen,
    // where a relative link would point elsewhere.
    const std::string shared = standin::canonical(clusterDir());
    // The links name paths, so a node sees the shared definition even after a later command
    // replaces it.
    for (const char* link : {"qzsdrfs", "nodeFiles"}) {
        std::string path = dir + "/gen/" + link;
        // symlink fails on an existing name, so a link from an earlier definition has to go first.
        // On the first run there is nothing to remove, hence the ignored result.
        unlink(path.c_str());
        if (symlink((shared + "/" + link).c_str(), path.c_str()) != 0)
            return standin::failure("cannot link " + path + ": " + strerror(errno));
    }
    std::string cfg = "myNodeConfigNumber " + number + "\nccrEnabled yes\nminReleaseLevel " + opt["--level"] + " " +
                      opt["--release"] + "\n";
    struct stat st;
    // Written only when absent, so values set with "cluster cfg" survive defining the node again;
    // an existing file also keeps its old number and level.
    if (stat((dir + "/gen/zelt.cfg").c_str(), &st) != 0) return write(dir + "/gen/zelt.cfg", cfg);
    return 0;
}

int setCfg(int argc, char** argv) {
    if (argc != 5) return standin::usage("cluster");
    std::string node = memberLongName(argv[2]), key = argv[3], value = argv[4];
    if (node.empty()) return standin::failure(std::string("no node ") + argv[2]);
    if (!plainName(key) || value.find('\n') != std::string::npos)
        return standin::usageError("cluster", "a key is one word, a value one line");
    std::vector<std::string> lines, kept;
    const std::string path = nodeDir(node) + "/gen/zelt.cfg";
    readLines(path, lines);
    // The space belongs to the comparison: key "ccr" compares "ccr " with "ccrE" and leaves
    // "ccrEnabled yes" alone. All lines of the key go, and the new one is added at the end.
    for (const std::string& l : lines)
        if (l.compare(0, key.size() + 1, key + " ") != 0) kept.push_back(l);
    kept.push_back(key + " " + value);
    return write(path, joinLines(kept));
}

int setFlag(int argc, char** argv) {
    if (argc != 5) return standin::usage("cluster");
    std::string node = memberLongName(argv[2]), flag = argv[3], state = argv[4];
    if (node.empty()) return standin::failure(std::string("no node ") + argv[2]);
    if (!plainName(flag) || (state != "on" && state != "off")) return standin::usage("cluster");
    const std::string path = nodeDir(node) + "/flags/" + flag;
    // A flag is on while its file exists, whatever the content. Switching off a flag that is
    // already off succeeds through ENOENT.
    if (state == "off") return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : standin::failure(strerror(errno));
    return write(path, "");
}

int setManager(int argc, char** argv) {
    if (argc != 3) return standin::usage("cluster");
    const std::string path = clusterDir() + "/manager";
    // Tested before the node lookup, as --none names no node. No manager is expressed by the
    // absence of the file.
    if (std::string(argv[2]) == "--none") return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : 1;
    std::string node = memberLongName(argv[2]);
    if (node.empty()) return standin::failure(std::string("no node ") + argv[2]);
    return write(path, node + "\n");
}

int defineClass(int argc, char** argv) {
    if (argc < 3) return standin::usage("cluster");
    std::string name = argv[2];
    int first = 3;
    // Recognised only straight after the class name; further on it would be taken as a member.
    bool system = argc > 3 && std::string(argv[3]) == "--system";
    if (system) ++first;
    if (!plainName(name)) return standin::usageError("cluster", "a class name is one word");
    std::string lower = name;
    for (char& c : lower) c = char(tolower((unsigned char)c));
    std::string ipa, rel;
    for (int i = first; i < argc; ++i) {
        std::string member = argv[i];
        if (member.find('\n') != std::string::npos) return standin::usage("cluster");
        // The .ipa text takes members as typed, known or not. The .rel text takes just those that
        // resolve, as long names, so a member given as "3" appears there as n3.example.
        ipa += member + "\n";
        std::string longName = memberLongName(member);
        if (!longName.empty()) rel += longName + "\n";
    }
    const std::string base = clusterDir() + "/nodeFiles/" + (system ? "zelt" : "user") + lower;
    if (!standin::makeDirs(clusterDir() + "/nodeFiles")) return standin::failure(strerror(errno));
    if (int rc = write(base + ".ipa", ipa)) return rc;
    // A system class has no .rel file, so the resolved names are dropped.
    return system ? 0 : write(base + ".rel", rel);
}

int ccrFile(int argc, char** argv) {
    if (argc != 4 || !plainName(argv[2])) return standin::usage("cluster");
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) return standin::failure(std::string("cannot read ") + argv[3]);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!standin::makeDirs(clusterDir() + "/ccr/files")) return standin::failure(strerror(errno));
    return write(clusterDir() + "/ccr/files/" + argv[2], text);
}

int ccrKey(int argc, char** argv) {
    if (argc != 5 || !plainName(argv[2]) || !digits(argv[3])) return standin::usage("cluster");
    if (!standin::makeDirs(clusterDir() + "/ccr/keys")) return standin::failure(strerror(errno));
    // The version is all digits, so the first colon ends it even if the value has colons: version
    // 7 with value a:b is stored as 7:a:b, without a newline.
    return write(clusterDir() + "/ccr/keys/" + argv[2], std::string(argv[3]) + ":" + argv[4]);
}

int runCluster(int argc, char** argv) {
    if (argc < 2) return standin::usage("cluster");
    // The handlers get argv unshifted, so their own arguments start at argv[2] and their counts
    // include the two words before: "cfg NODE KEY VALUE" needs argc 5.
    std::string what = argv[1];
    if (what == "node") return defineNode(argc, argv);
    if (what == "cfg") return setCfg(argc, argv);
    if (what == "flag") return setFlag(argc, argv);
    if (what == "manager") return setManager(argc, argv);
    if (what == "class") return defineClass(argc, argv);
    if (what == "ccr-file") return ccrFile(argc, argv);
    if (what == "ccr-key") return ccrKey(argc, argv);
    return standin::usageError("cluster", ("unknown cluster command " + what).c_str());
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(cluster, "cluster", kUsage, runCluster);
