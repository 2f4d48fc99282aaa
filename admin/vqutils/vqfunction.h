// The unit of work a validated command runs: the command's handler and how it
// is run. The direct mode calls the handler; the locked modes build on it.
#pragma once

#include <cstdint>
#include <string>

class VqFunction {
public:
    enum MODES { DIRECT = 0, KEYFILE = 1, REPOSITORY = 2, KEYFILE_NODE = 3 };

    VqFunction(const std::string& text1, const std::string& text2, int (*handler)());
    void setOperationMode(MODES mode);
    void setName(const std::string& name);
    void setID(uint64_t taskID);
    const std::string& getName() const;
    const std::string& getText() const;
    MODES getMode() const;
    uint64_t getID() const;
    int (*getHandler() const)();
    int execute();
    bool operator<(const VqFunction& other) const;

private:
    std::string text1;
    std::string text2;
    int (*handler)();
    MODES mode = DIRECT;
    std::string name;
    uint64_t taskID = 0;
};
