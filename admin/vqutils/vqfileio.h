// Whole-file access: a file read into memory in one piece, looked at as bytes,
// text or lines, changed in memory and written back in one piece. No handle
// stays open between calls; every outcome is traced, nothing is printed.
#pragma once

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

class VqFileIO {
public:
    VqFileIO();
    explicit VqFileIO(const std::string& path);

    int setFileName(const std::string& path);
    const std::string& getFileName() const;
    size_t getSize() const;

    int readFile();
    int writeFile();
    int statFile();
    int removeFile();

    int getData(char** bytes, int* length);
    int getData(std::string* text);
    int getData(std::vector<std::string>* lines);
    int getData(std::set<std::string>* lines);
    int setData(const char* bytes, size_t length);
    int setData(const std::string& text);
    int setData(const std::set<std::string>* lines);
    int append(const char* bytes, size_t length);
    int append(const std::string& text);
    int prepend(const char* bytes, size_t length);
    int prepend(const std::string& text);

    int ioError(const std::string& text);
    const struct stat& getStat() const { return status; }

private:
    template <class Out>
    int splitLines(Out* out);

    std::vector<char> content;
    [[maybe_unused]] int reserved = 0;
    struct stat status {};
    std::string fileName;
};
