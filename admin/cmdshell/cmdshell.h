/* The command-table shell: a command line's first word picks a row of a
 * table {name, alias, handler}; the rest goes to the handler, which may
 * dispatch it through a sub-table. Around it: running a script with words
 * (without a shell), splitting lines, fixed-size strings, memory and file
 * helpers that end the program on failure, vectors, maps and collectors of
 * output lines. Plain procedural code with a C interface; single-threaded. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { CMDSHELL_LINE_MAX = 8196, CMDSHELL_NAME_MAX = 2000 };

typedef int (*CmdHandler)(const char* prompt, char* rest, int interactive);

typedef struct CmdTableEntry {
    const char* name;
    const char* alias;
    CmdHandler handler;
    void* reserved;
} CmdTableEntry;

/* The program name, set by main; addProgramName uses it. */
extern const char* progname;

int executeCommand(const char* prompt, char* line, const CmdTableEntry* table, int interactive);
int processCmd(const char* prompt, char* line, const CmdTableEntry* table, int interactive);

typedef struct Collector Collector;

int reArgv(const char* text, int slots, char** copyOut, char** argv);
int common_system(const char* base, char* const* words, int count);
int common_system2(const char* base, char* const* words, int count, Collector* collector);
const char* addProgramName(const char* base, const char* text);

int copyStrg(char* destination, const char* source, int size);
int appendStrg(char* destination, const char* source, int room);
void* getMemory(size_t size, const char* text);
int freeMemory(void** holder, const char* text);
void swapPtr(void** a, void** b);
int openFn(const char* path, int flags);
int readFn(int fd, void* buffer, size_t size);
void xerror(const char* text, int status) __attribute__((noreturn));

typedef struct Vector Vector;
struct Vector {
    char** items;
    int capacity;
    int count;
    int (*add)(Vector* vector, char* item);
    int (*del)(Vector* vector);
    int (*show)(Vector* vector);
};

typedef struct VectorMap VectorMap;
struct VectorMap {
    Vector* keys;
    Vector* values; /* items are Vector*, one per key, in key order */
    int (*add)(VectorMap* map, char* key, char* value);
    int (*del)(VectorMap* map);
    int (*show)(VectorMap* map);
};

struct Collector {
    int (*lineFn)(Collector* collector, const char* line);
    void* structure;
    void* reserved1;
    int (*display)(void* structure);
    int (*del)(void* structure);
    void* reserved2;
};

Vector* newVectorStatic(void);
Vector* newVectorVolatile(void);
Vector* newVectorSetVolatile(void);
VectorMap* newVectorMap(void);
VectorMap* newVectorMapAscending(void);
int vectorAdd(Vector* vector, char* item);
int vectorAddSet(Vector* vector, char* item);
int vectorShow(Vector* vector);
int vectorDel(Vector* vector);
int vectorDelMembers(Vector* vector);
int vectorMapAdd(VectorMap* map, char* key, char* value);
int vectorMapAddAscending(VectorMap* map, char* key, char* value);
int vectorMapShow(VectorMap* map);
int vectorMapDel(VectorMap* map);
/* Display and delete functions over a void* structure, for collectors. */
int vectorShowAny(void* vector);
int vectorDelAny(void* vector);
int vectorMapShowAny(void* map);
int vectorMapDelAny(void* map);

Collector* collectorCreate(int (*lineFn)(Collector*, const char*), void* structure, int (*display)(void*),
                           int (*del)(void*));
int collectorDisplay(Collector* collector);
int collectFromQZCOMMON(Collector* collector, const char* line);
int displayStdout(Collector* collector, const char* line);
int collectPostUnreachedNodes(Collector* collector, const char* path);

#ifdef __cplusplus
}
#endif
