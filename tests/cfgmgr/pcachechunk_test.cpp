// ctest-label: cmd
// wqpcache's chunker through its chunk-size seam: cuts inside a line and after
// a newline, the empty file, several chunks with their positions, the marked
// first line, and the failures (no newline before the end, a line longer than
// the spare bytes, a size that does not add up, a failing send).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfgmgr/pcachechunk.h"

namespace {

// One chunk as the send callback saw it. length counts the closing NUL, so "cc\n" has length 4.
// position is 0 for a sole or last chunk, 1 for the first of several, 2 for one in between, and 3
// for the last chunk of a marked file sent with markable set.
struct Sent {
    std::string text;
    int length;
    int position;
};

// failAt is the zero-based number of the send that is to fail; -1 matches no send.
struct Sink {
    std::vector<Sent> chunks;
    int failAt = -1;
};

// Send callback that copies the chunk into the Sink passed as context, so the results can be
// compared after the chunker has returned. The NUL is left out of the copy and checked separately.
int collect(const char* text, int length, int position, void* context, int*) {
    Sink* s = static_cast<Sink*>(context);
    s->chunks.push_back({std::string(text, size_t(length) - 1), length, position});
    EXPECT_EQ(text[length - 1], '\0');
    // The chunk is stored before this test, so a failing send is counted too: failAt 1 leaves two
    // chunks in the sink. The 5 must come back unchanged as the chunker's result.
    if (int(s->chunks.size()) - 1 == s->failAt) return 5;
    return 0;
}

struct ChunkRun {
    int rc;
    int code;
    Sink sink;
};

// Sends content through a temporary file and returns everything the chunker produced. A negative
// size stands for the real length; another value lets a case claim a size that the file does not
// have.
ChunkRun runChunks(const std::string& content, size_t chunk, bool markable, long long size = -1,
                   int failAt = -1) {
    pcacheTestSetChunkSize(chunk);
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    // Besides going back to the start, the reposition is required by C between writing a stream
    // and reading it.
    rewind(f);
    ChunkRun r{};
    r.sink.failAt = failAt;
    r.rc = pcacheSendChunks(f, size < 0 ? (long long)content.size() : size, markable, collect,
                            &r.sink, &r.code);
    fclose(f);
    // The chunk size is a setting that outlasts the call, so it is put back to 0 before the next
    // test runs.
    pcacheTestSetChunkSize(0);
    return r;
}

TEST(PcacheChunker, CutsAtLineEndsWithPositions) {
    struct Case {
        const char* what;
        std::string content;
        size_t chunk;
        bool markable;
        std::vector<Sent> want;
    } cases[] = {
        {"cut inside a line runs to its end", "aaa\nbbbbbb\ncc\n", 8, false,
         {{"aaa\nbbbbbb\n", 12, 1}, {"cc\n", 4, 0}}},
        {"cut right after a newline", "abcdefg\nxyz\n", 8, false, {{"abcdefg\n", 9, 1}, {"xyz\n", 5, 0}}},
        {"empty file: one chunk of the NUL alone", "", 8, false, {{"", 1, 0}}},
        {"a file of exactly one chunk", "abcdefg\n", 8, false, {{"abcdefg\n", 9, 0}}},
        {"a short file", "a b\n", 8, true, {{"a b\n", 5, 0}}},
        {"three chunks: first, middle, last", "1234567\n1234567\n12\n", 8, false,
         {{"1234567\n", 9, 1}, {"1234567\n", 9, 2}, {"12\n", 4, 0}}},
        {"marked first line, async: last is 3", "21 1 0 0 x\nabcdefgh\n", 8, true,
         {{"21 1 0 0 x\n", 12, 1}, {"abcdefgh\n", 10, 3}}},
        {"marked first line without async: last is 0", "21 1 0 0 x\nabcdefgh\n", 8, false,
         {{"21 1 0 0 x\n", 12, 1}, {"abcdefgh\n", 10, 0}}},
        {"second field 2 does not mark", "21 2 0 0 x\nabcdefgh\n", 8, true,
         {{"21 2 0 0 x\n", 12, 1}, {"abcdefgh\n", 10, 0}}},
        {"a last line without newline", "abc\nde", 8, false, {{"abc\nde", 7, 0}}},
    };
    for (const Case& c : cases) {
        ChunkRun r = runChunks(c.content, c.chunk, c.markable);
        EXPECT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.code, 0) << c.what;
        // This has to stop the test on a mismatch, because the loop below indexes the received
        // chunks by the expected count.
        ASSERT_EQ(r.sink.chunks.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < c.want.size(); i++) {
            EXPECT_EQ(r.sink.chunks[i].text, c.want[i].text) << c.what << " chunk " << i;
            EXPECT_EQ(r.sink.chunks[i].length, c.want[i].length) << c.what << " chunk " << i;
            EXPECT_EQ(r.sink.chunks[i].position, c.want[i].position) << c.what << " chunk " << i;
        }
    }
}

TEST(PcacheChunker, Failures) {
    // A line that crosses the cut and outgrows the spare bytes is refused, never
    // written past the buffer (the sanitizer build watches the buffer's end).
    std::string longLine = "ab" + std::string(8 + kPcacheChunkSpare, 'x') + "\n";
    struct Case {
        const char* what;
        std::string content;
        long long size;
        int failAt;
        int rc;
        int code;
        size_t sent;
    } cases[] = {
        {"no newline after the cut", "abcdefghij", -1, -1, 22, pcacheCodeNoNewline, 0},
        {"line longer than the spare bytes", longLine, -1, -1, 22, pcacheCodeLineTooLong, 0},
        {"bytes do not add up to the size", "abc\n", 10, -1, 22, pcacheCodeSizeMismatch, 0},
        {"nothing read from a file that is not empty", "", 10, -1, 22, pcacheCodeReadError, 0},
        {"a failing send ends the loop, sent chunks stay sent", "1234567\n1234567\n12\n", -1, 1, 5, 0, 2},
    };
    for (const Case& c : cases) {
        ChunkRun r = runChunks(c.content, 8, false, c.size, c.failAt);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        // For a failed send rc carries the callback's 5 and code stays 0; the chunker's own
        // refusals set both.
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.sink.chunks.size(), c.sent) << c.what;
    }
    // A line exactly filling the spare bytes (with room for the NUL) still fits.
    std::string fits = "ab" + std::string(8 + kPcacheChunkSpare - 4, 'x') + "\n";
    ChunkRun r = runChunks(fits, 8, false);
    EXPECT_EQ(r.rc, 0);
    ASSERT_EQ(r.sink.chunks.size(), 1u);
    // The content is 2 + (8 + spare - 4) + 1 bytes, one less than chunk size plus spare, and the
    // NUL takes the last place.
    EXPECT_EQ(r.sink.chunks[0].length, int(8 + kPcacheChunkSpare));
}

// A marked line starts with the number 21, has 1 or 3 as its second field in these cases, then two
// more integers and at most one further word. Leading blanks and tabs are accepted. Text after the
// first newline does not count, so an empty first line is unmarked, and a number too large for a
// 32-bit int is refused.
TEST(PcacheChunker, FirstLineMarker) {
    struct Case {
        const char* line;
        bool marked;
    } cases[] = {
        {"21 1 0 0 name\nrest", true},  {"21 1 0 0\n", true},          {"  21\t3 -4 5 x", true},
        {"21 2 0 0 x", false},          {"20 1 0 0 x", false},         {"21 1 0 x y", false},
        {"21 1 0", false},              {"21 1 0 0 x y", false},       {"", false},
        {"21x 1 0 0", false},           {"\n21 1 0 0", false},         {"99999999999 1 0 0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcacheFirstLineMarked(c.line, strlen(c.line)), c.marked) << c.line;
}

// The kinds are 0 for an empty line, 1 for a line starting with a slash, and -1 for the others.
// The word ends at the first blank or tab, and "%20" is passed through undecoded.
TEST(PcacheChunker, ListLines) {
    struct Case {
        const char* line;
        int kind;
        const char* word;
    } cases[] = {
        {"", 0, ""},
        {"/vorq/fs1/a b c", 1, "/vorq/fs1/a"},
        {"/vorq/fs1/a%20b", 1, "/vorq/fs1/a%20b"},
        {"/x\tmore", 1, "/x"},
        {"relative/path", -1, ""},
        {" /leading-blank", -1, ""},
    };
    for (const Case& c : cases) {
        const char* word = nullptr;
        size_t n = 0;
        int kind = pcacheListLine(c.line, strlen(c.line), &word, &n);
        EXPECT_EQ(kind, c.kind) << c.line;
        if (kind == 1) {
            // The word is a pointer into text with a length, not a string of its own, so n has to
            // bound the copy.
            EXPECT_EQ(std::string(word, n), c.word) << c.line;
        }
    }
}

}  // namespace
