// The pieces of wqpcache that work on outside input without the daemon: the
// chunker that cuts a command file into line-aligned chunks, the test of a
// marked first line, and the reading of a local-removal list line.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Chunk positions (the last parameter of the cache command).
enum PcacheChunkPos : int {
    pcacheChunkOnly = 0,
    pcacheChunkFirst = 1,
    pcacheChunkMiddle = 2,
    pcacheChunkLastMarked = 3,  // the last of several when the first line is marked
};

// Failure codes of the chunked sending (the "code" of the failure line).
enum PcacheChunkCode : int {
    pcacheCodeNone = 0,
    pcacheCodeNoBuffer = 1,
    pcacheCodeNoCommand = 2,
    pcacheCodeReadError = 4,
    pcacheCodeSizeMismatch = 5,
    pcacheCodeNoNewline = 7,
    pcacheCodeLineTooLong = 8,
};

// Spare bytes after a full chunk for the rest of the line it cuts.
constexpr size_t kPcacheChunkSpare = 1024;

// Called for each chunk: the NUL-terminated text, its length with the NUL and
// its position. A nonzero result ends the sending and is its result; *code
// (0 on entry) may name its failure code.
typedef int (*PcacheChunkSink)(const char* text, int length, int position, void* context,
                               int* code);

// Sends the file f of fileSize bytes in chunks of at most the chunk size
// (1 GiB) plus the rest of the line the cut falls in. markable: the first line
// may mark the list (the async queue type). The result is 0 or the first
// failure; *code is its failure code.
int pcacheSendChunks(FILE* f, long long fileSize, bool markable, PcacheChunkSink sink,
                     void* context, int* code);

// Whether the first line of text (length bytes) marks the list: four or five
// words, the first four numbers, the first 21 and the second not 2.
bool pcacheFirstLineMarked(const char* text, size_t length);

// A removal list line (without its newline): 0 for an empty line, 1 when it
// names a path (its first word, undecoded, in *word of *wordLength bytes),
// -1 for an invalid line.
int pcacheListLine(const char* line, size_t length, const char** word, size_t* wordLength);

// Test seam: the chunk size of the chunker (1 GiB; 0 restores it).
void pcacheTestSetChunkSize(size_t bytes);
