// What the fuzz targets share: the input as the code under test receives it,
// in heap blocks of exactly its size, so that AddressSanitizer reports a read
// of one byte past it. Nothing here pads or repairs an input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fuzzinput {

// The bytes in a block of exactly size bytes; withNul: size + 1 bytes, the
// last one a NUL (for the interfaces that take NUL-terminated text).
inline std::unique_ptr<char[]> copy(const void* data, size_t size, bool withNul) {
    std::unique_ptr<char[]> block(new char[size + (withNul ? 1 : 0)]);
    if (size) std::memcpy(block.get(), data, size);
    if (withNul) block[size] = '\0';
    return block;
}

// The input cut at each separator byte; a part keeps every other byte.
inline std::vector<std::string> split(const uint8_t* data, size_t size, char separator) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (char(data[i]) == separator)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    return parts;
}

// Writes the bytes whole to fd (a pipe or socket with room for them);
// false when a write failed.
inline bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A directory of the process's own, made on first use under $TMPDIR (else
// /tmp) with a name that begins with prefix, and removed with everything in
// it when the process ends. The path outlives the statics, which may be gone
// when the exit handler runs.
inline const std::string& privateDir(const char* prefix) {
    static std::string* path = nullptr;
    if (!path) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(templ.data())) abort();
        path = new std::string(templ);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*path, ec);
        });
    }
    return *path;
}

// The bytes as the whole content of the file at path, made or emptied (0600);
// the harness ends when that fails.
inline void writeFile(const std::string& path, const void* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (!writeAll(fd, data, size) || ::close(fd) != 0) abort();
}
inline void writeFile(const std::string& path, const std::string& text) { writeFile(path, text.data(), text.size()); }

// A pipe holding the bytes, its writing end closed: the reading end, or -1.
// The bytes must fit the pipe's buffer (64 KB), so that nothing waits.
inline int pipeHolding(const void* data, size_t size) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    writeAll(p[1], data, size);
    ::close(p[1]);
    return p[0];
}

// A text of exactly its own length, without a terminating NUL behind it.
class ExactText {
public:
    explicit ExactText(const std::string& text) : t_len(text.size()), t_block(copy(text.data(), text.size(), false)) {}
    const char* data() const { return t_block.get(); }
    int length() const { return int(t_len); }

private:
    size_t t_len;
    std::unique_ptr<char[]> t_block;
};

// A NUL-terminated copy in a block of exactly length + 1 bytes.
class CText {
public:
    explicit CText(const std::string& text) : t_block(copy(text.data(), text.size(), true)) {}
    const char* c_str() const { return t_block.get(); }
    char* data() { return t_block.get(); }

private:
    std::unique_ptr<char[]> t_block;
};

}  // namespace fuzzinput
