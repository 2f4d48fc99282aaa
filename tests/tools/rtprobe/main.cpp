// Dispatcher of rtprobe: finds the group named by the first argument.
#include "tests/tools/rtprobe/probe.h"

namespace rtprobe {

probedispatch::Table& table() {
    static probedispatch::Table t("rtprobe", "groups");
    return t;
}

int usage(const char* group) { return table().usage(group); }

int usageError(const char* group, const char* why) { return table().usageError(group, why); }

}  // namespace rtprobe

int main(int argc, char** argv) { return rtprobe::table().main(argc, argv); }
