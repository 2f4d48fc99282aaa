// Dispatcher of runprobe: finds the command named by the first argument.
#include "tests/tools/runprobe/probe.h"

namespace runprobe {

probedispatch::Table& table() {
    static probedispatch::Table t("runprobe", "commands");
    return t;
}

int usage(const char* command) { return table().usage(command); }

int usageError(const char* command, const char* why) { return table().usageError(command, why); }

}  // namespace runprobe

int main(int argc, char** argv) { return runprobe::table().main(argc, argv); }
