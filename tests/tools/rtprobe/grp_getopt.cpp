// rtprobe group getopt: runs the suite's getopt_long over the arguments after
// "--" (argument 0 is "rtprobe") and prints one line per call:
// "ret=R [long=NAME] [flag=V] optarg=A optind=N", R a letter or a number.
// Long options: NAME:HAS_ARG[:f], f giving the record a flag.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfgmgr/getopt_long.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Long options without a flag return 1000 plus their index in the list. That is above any
// character code, so it cannot be mistaken for a short option letter, '?' or -1.
constexpr int kLongValBase = 1000;
// Ends the run with status 1 if getopt_long keeps returning something other than -1.
constexpr int kMaxCalls = 1000;

// One parsed NAME:HAS_ARG[:f] item. It also owns the name text that the option table points to.
struct LongSpec {
    std::string name;
    int hasArg = 0;
    bool withFlag = false;
};

// "all:0,size:1:f" gives {all, 0, no flag} and {size, 1, flag}. An item without a colon, a bad
// number or a suffix other than "f" makes the whole list fail, though earlier items may already be
// in specs.
bool parseLongSpecs(const char* text, std::vector<LongSpec>* specs) {
    std::string all(text);
    size_t start = 0;
    // The comparison includes the end position, so a trailing comma yields one last empty item,
    // which is refused because it has no colon.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string item = all.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start);
        size_t c1 = item.find(':');
        if (c1 == std::string::npos) return false;
        LongSpec s;
        s.name = item.substr(0, c1);
        std::string rest = item.substr(c1 + 1);
        size_t c2 = rest.find(':');
        // With no second colon c2 is npos, and substr then takes the whole rest as the number.
        std::string hasArg = rest.substr(0, c2);
        int64_t v = 0;
        if (!rtprobe::parseInt64(hasArg.c_str(), &v)) return false;
        s.hasArg = int(v);
        if (c2 != std::string::npos) {
            if (rest.substr(c2 + 1) != "f") return false;
            s.withFlag = true;
        }
        specs->push_back(s);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Codes 33 to 126 print as characters, so 63 shows as ?. Values such as 0, -1 and 1000 print as
// numbers.
void printRet(int ret) {
    if (ret > 32 && ret < 127)
        printf("ret=%c", ret);
    else
        printf("ret=%d", ret);
}

int runGetopt(int argc, char** argv) {
    const char* shortopts = nullptr;
    const char* longText = nullptr;
    bool quiet = false;
    int i = 1;
    // Scanning stops at the first "--"; a later one is passed on to getopt_long as an ordinary
    // argument.
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (strcmp(argv[i], "--short") == 0 && i + 1 < argc)
            shortopts = argv[++i];
        else if (strcmp(argv[i], "--long") == 0 && i + 1 < argc)
            longText = argv[++i];
        else if (strcmp(argv[i], "--quiet") == 0)
            quiet = true;
        else
            return rtprobe::usage("getopt");
    }
    if (i >= argc || !shortopts) return rtprobe::usage("getopt");

    std::vector<LongSpec> specs;
    if (longText && !parseLongSpecs(longText, &specs)) return rtprobe::usage("getopt");
    // Sized once before the table is built, because the table keeps pointers to its elements, as
    // it does to the names in specs. Growing either vector later would leave those pointers
    // dangling.
    std::vector<int> flags(specs.size(), 0);
    std::vector<struct option> table;
    for (size_t k = 0; k < specs.size(); k++)
        table.push_back({specs[k].name.c_str(), specs[k].hasArg,
                         specs[k].withFlag ? &flags[k] : nullptr, kLongValBase + int(k)});
    // getopt_long finds the end of the table by this all-zero record.
    table.push_back({nullptr, 0, nullptr, 0});

    std::vector<char*> args;
    char progName[] = "rtprobe";
    args.push_back(progName);
    for (int k = i + 1; k < argc; k++) args.push_back(argv[k]);
    int count = int(args.size());
    // Added after count is taken: the array ends in a null pointer like a real argv, but that
    // entry is not counted.
    args.push_back(nullptr);

    optind = 0;
    opterr = quiet ? 0 : 1;
    for (int calls = 0; calls < kMaxCalls; calls++) {
        // Reset for every call so that an index from an earlier long option is not reported again.
        int longIndex = -1;
        int ret = getopt_long(count, args.data(), shortopts, longText ? table.data() : nullptr,
                              &longIndex);
        printRet(ret);
        // A long option without a flag is recognised by its return value: 1001 is the second
        // record.
        if (ret >= kLongValBase && ret < kLongValBase + int(specs.size()))
            printf(" long=%s", specs[size_t(ret - kLongValBase)].name.c_str());
        // With a flag, getopt_long stores the value in the flag and returns 0, so only longIndex
        // tells which option it was. The second record would print flag=1001.
        if (ret == 0 && longIndex >= 0 && size_t(longIndex) < specs.size())
            printf(" long=%s flag=%d", specs[size_t(longIndex)].name.c_str(),
                   flags[size_t(longIndex)]);
        printf(" optarg=%s optind=%d\n", optarg ? optarg : "(null)", optind);
        if (ret == -1) return 0;
    }
    printf("too many calls\n");
    return 1;
}

}  // namespace

RTPROBE_GROUP(getoptg, "getopt",
              "getopt --short STR [--long NAME:HAS_ARG[:f],...] [--quiet] -- ARGS...\n"
              "                      one line per getopt_long call until -1",
              runGetopt);
