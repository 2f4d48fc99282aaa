// Dialogue scripts of the daemon stand-in: per command number, the steps the
// daemon plays on the client's connection (requests of every kind, "done",
// and misbehaviours). Parsed and checked whole at start-up.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ScriptStep {
    std::string verb;
    std::vector<std::string> args;  // unescaped
    std::string file;
    int line = 0;
};

struct DialogueScripts {
    // Command number -> steps; -1 holds the steps of "command *".
    std::map<int, std::vector<ScriptStep>> byCommand;
    const std::vector<ScriptStep>* find(int type) const;
};

// Reads one script file into scripts: true, or false with "FILE:LINE: why".
bool loadScript(const char* path, DialogueScripts* scripts, std::string* err);
