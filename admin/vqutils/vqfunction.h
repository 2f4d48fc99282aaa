// The unit of work a validated command runs: the command's handler and how it
// is run. The direct mode calls the handler; the locked modes run it at most
// once at a time in a detached child, under a lock entry kept in the
// configuration repository (mode 2) or in a key file under /var/zelt/zex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// The handler form of the older build: two strings (a command's subject
// twice, or an option's name and value).
typedef int (*VqHandler2)(const std::string&, const std::string&);

class VqFunction {
public:
    enum MODES { DIRECT = 0, KEYFILE = 1, REPOSITORY = 2, KEYFILE_NODE = 3 };
    enum STATES { SUCCESS = 1, FAILED = 2, LOCKED_BY_PARENT = 3, LOCKED_BY_CHILD = 4, FREE = 5, UNKNOWN = 6 };
    static const int numberOfValues = 4;
    static const char* const KEY_FILE_DIR;

    VqFunction(const std::string& text1, const std::string& text2, int (*handler)());
    // The older build's worker function: (first, second, handler).
    VqFunction(const std::string& first, const std::string& second, VqHandler2 handler);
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

    int setLock();
    int analyseLock();
    void getLockData();
    std::pair<int, int> runDetached();
    std::pair<int, int> runChild();

    // The key-file forms of the repository's key-value operations.
    static std::pair<int, std::string> getKeyValue(const std::string& key);
    static std::pair<bool, std::string> setKeyValue(const std::pair<std::string, std::string>& entry, int version);
    static bool delKey(const std::string& key, int version);

    static const char* stateText(int state);

private:
    bool repositoryMode() const { return (mode & 3) == REPOSITORY; }

    std::string text1;
    std::string text2;
    int (*handler)();
    VqHandler2 handler2 = nullptr;
    MODES mode = DIRECT;
    int phase = FREE;
    std::string name;
    std::string lockKey;
    int version = -1;
    int entryPid = -1;
    int callerPid = -1;
    int childPid = -1;
    uint64_t taskID = 0;
    std::string reason;
    std::string entryText;
    int readVersion = -1;
    std::string ownerNode;
    int readPid = -1;
    std::string readStateText;
    uint64_t readTaskID = 0;
    int readState = UNKNOWN;
};
