// fuzz-libs: protoshell cmdshell zrt
// Outside input of the protocol shells: command-line words (the input cut at
// NUL bytes; the first byte chooses how many words the tables match and the
// quoting) joined into the dispatcher's line, which is then split into words
// and answered by the help and word-count tests the handlers use.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "admin/protocol/protoshell.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int tableWords = data[0] & 3;
    ProtoQuoting quoting = (data[0] & 4) ? PROTO_QUOTE_NON_LOWER : PROTO_QUOTE_ALL;
    std::vector<std::string> parts = fuzzinput::split(data + 1, size - 1, '\0');
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<char*> words;
    for (const std::string& part : parts) {
        blocks.push_back(fuzzinput::copy(part.data(), part.size(), true));
        words.push_back(blocks.back().get());
    }
    char* allocated = nullptr;
    char* line = protoFormLine(int(words.size()), words.data(), tableWords, quoting, &allocated);
    if (!line) return 0;
    char* slots[PROTO_MAX_WORDS];
    char* copy = nullptr;
    if (reArgv(line, PROTO_MAX_WORDS, &copy, slots) >= 0) free(copy);
    (void)protoWordCount(line);
    (void)protoIsHelpWord(line);
    (void)protoIsEmpty(line);
    free(allocated);
    return 0;
}
