// Access to the cluster configuration repository through the product's
// repository command: one repository file with a local copy, and the
// repository's versioned key values (class-wide). Nothing is printed but the
// output of value writes and deletes, and nothing ends the program.
#pragma once

#include <string>
#include <utility>
#include <vector>

class VqFileIO;

class VqCcrService {
public:
    VqCcrService(const std::string& name, const std::string& directory);
    VqCcrService(const std::string& name, const std::string& directory, const std::string& localName);
    ~VqCcrService();
    VqCcrService(const VqCcrService&) = delete;
    VqCcrService& operator=(const VqCcrService&) = delete;

    // Fetches the repository file into the local copy and reads it: 0, 1
    // no such file, 2 the fetch failed, 3 the copy could not be made or read.
    int readCcrFile();
    // Reads what the fetch left in the local copy: 0, or 3.
    int readLocalCopy();
    int getCcrData(std::vector<std::string>* lines);
    int setCcr(const std::string& text);
    int writeCcrFile();
    // Removes the local copy (it may hold secrets); 0, or the error number.
    int removeLocalCopy();
    const std::string& getLocalPath() const;

    static std::pair<int, std::string> getKeyValue(const std::string& key);
    static std::pair<bool, std::string> setKeyValue(const std::pair<std::string, std::string>& entry, int version);
    static bool delKey(const std::string& key, int version);
    // A "vget:<version>:<value>\n" answer as getKeyValue reads it.
    static std::pair<int, std::string> parseKeyValue(const std::string& text);

private:
    bool prepareLocalCopy();

    std::string name;
    VqFileIO* localCopy;
};
