// wqpcache's chunker, list marker and removal-list lines.
#include "cfgmgr/pcachechunk.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

namespace {

// Cuts an open file into line-aligned, NUL-terminated chunks and hands them one by one to a
// callback, stopping at the first failure. The first line is tested once, while the first chunk is
// in hand, and the answer is kept until the last chunk needs its position. Removal-list lines go
// through a separate function that shares only the blank test with the rest. The chunk size is a
// file-level variable, read once when a sending starts.
constexpr size_t kDefaultChunk = size_t(1) << 30;
size_t chunkSize = kDefaultChunk;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A whole word that is a decimal int, with an optional sign.
bool wordInt(const char* p, size_t n, long* value) {
    // The limit is checked before the copy, so text always has room for the word and its NUL.
    if (n == 0 || n > 20) return false;
    char text[24];
    memcpy(text, p, n);
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < -2147483648L || v > 2147483647L) return false;
    *value = v;
    return true;
}

}  // namespace

void pcacheTestSetChunkSize(size_t bytes) { chunkSize = bytes ? bytes : kDefaultChunk; }

bool pcacheFirstLineMarked(const char* text, size_t length) {
    const char* nl = static_cast<const char*>(memchr(text, '\n', length));
    size_t end = nl ? size_t(nl - text) : length;
    long numbers[4] = {0, 0, 0, 0};
    int words = 0;
    size_t i = 0;
    while (i < end) {
        while (i < end && isBlank(text[i])) i++;
        if (i >= end) break;
        size_t start = i;
        while (i < end && !isBlank(text[i])) i++;
        // Only the first four words must be numbers, and a sixth word rejects the line: "21 1 0 5
        // abc" is marked, "21 2 0 5" is not.
        if (words < 4 && !wordInt(text + start, i - start, &numbers[words])) return false;
        if (++words > 5) return false;
    }
    return words >= 4 && numbers[0] == 21 && numbers[1] != 2;
}

int pcacheListLine(const char* line, size_t length, const char** word, size_t* wordLength) {
    if (length == 0) return 0;
    if (line[0] != '/') return -1;
    size_t n = 0;
    while (n < length && !isBlank(line[n])) n++;
    *word = line;
    *wordLength = n;
    return 1;
}

int pcacheSendChunks(FILE* f, long long fileSize, bool markable, PcacheChunkSink sink,
                     void* context, int* code) {
    *code = pcacheCodeNone;
    const size_t chunk = chunkSize;
    const size_t capacity = chunk + kPcacheChunkSpare;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[capacity]);
    if (!buf) {
        *code = pcacheCodeNoBuffer;
        return 12;
    }
    long long sent = 0;
    bool first = true;
    bool marked = false;
    for (;;) {
        size_t got = fread(buf.get(), 1, chunk, f);
        // End of file also reads as 0 bytes, so this catches a file that ends early on a chunk
        // boundary. With fileSize 0 the loop goes on and sends one chunk holding just the NUL.
        if (got == 0 && fileSize != 0) {
            *code = pcacheCodeReadError;
            return ferror(f) && errno ? errno : 22;
        }
        if (got < chunk) {
            if (sent + (long long)got != fileSize) {
                *code = pcacheCodeSizeMismatch;
                return 22;
            }
        } else if (buf[got - 1] != '\n') {
            // The cut falls inside a line: the chunk runs to its end, with
            // room left for the terminating NUL.
            for (;;) {
                int c = fgetc(f);
                if (c == EOF) {
                    *code = pcacheCodeNoNewline;
                    return 22;
                }
                // One byte is held back for the NUL, so the cut line can add at most 1023 of the
                // 1024 spare bytes.
                if (got + 1 >= capacity) {
                    *code = pcacheCodeLineTooLong;
                    return 22;
                }
                buf[got++] = char(c);
                if (c == '\n') break;
            }
        }
        buf[got] = '\0';
        sent += (long long)got;
        if (first && markable) marked = pcacheFirstLineMarked(buf.get(), got);
        bool last = sent >= fileSize;
        // With a chunk size of 4, the 9 bytes "ab\ncd\nef\n" go out as "ab\ncd\n" (first) and
        // "ef\n" (last). An unmarked last chunk gets 0, the same position as a sole chunk.
        int position = first ? (last ? pcacheChunkOnly : pcacheChunkFirst)
                             : (last ? (marked ? pcacheChunkLastMarked : pcacheChunkOnly)
                                     : pcacheChunkMiddle);
        int rc = sink(buf.get(), int(got + 1), position, context, code);
        if (rc != 0) return rc;
        first = false;
        if (last) return 0;
    }
}
