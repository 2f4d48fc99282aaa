// "cfg": reads or sets one value of cfgvalues ("NAME VALUE" lines), the file the
// configuration-value commands answer from. Setting rewrites the file atomically.
#include <cerrno>
#include <sstream>

#include "platform/regularfile.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "cfg NAME [VALUE]";

int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 2 || argc > 3) return usageError("cfg", "NAME and an optional VALUE are needed");
    std::string name = argv[1];
    if (name.empty() || name.find_first_of(" \t\n") != std::string::npos)
        return usageError("cfg", "NAME is one word");
    std::vector<std::string> lines;
    std::string value;
    bool found = false;
    {
        // Absent is empty; anything else unreadable (a FIFO in its place, say) is refused
        // rather than replaced by the one value.
        std::string text;
        if (int e = standinfile::readRegular(cfgvaluesPath(), text); e && e != ENOENT)
            return failure("cannot read " + standinfile::describe(cfgvaluesPath(), e));
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l)) {
            std::istringstream ls(l);
            std::string n;
            ls >> n;
            if (n == name && !found) {
                found = true;
                std::getline(ls >> std::ws, value);
                if (argc == 3) continue;  // replaced below
            }
            lines.push_back(l);
        }
    }
    if (argc == 2) {
        if (!found) return failure("no value " + name + " in " + cfgvaluesPath());
        printf("%s\n", value.c_str());
        return 0;
    }
    std::string v = argv[2];
    if (v.find('\n') != std::string::npos) return usageError("cfg", "VALUE is one line");
    lines.push_back(name + " " + v);
    std::string text, err;
    for (const std::string& l : lines) text += l + "\n";
    if (!makeDirs(standinDir())) return failure("cannot make " + standinDir());
    if (!writeFileAtomic(cfgvaluesPath(), text, &err)) return failure(err);
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(cfg, "cfg", kUsage, run);
