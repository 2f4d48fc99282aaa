// Growable vectors of text pointers, maps of a key set to vectors of lines,
// and collectors that file a command's output lines into them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "admin/cmdshell/cmdshell.h"

// Keeps text pointers in growing arrays and groups lines by key in a map of two parallel vectors,
// where values->items[k] holds the lines of keys->items[k]. The containers store pointers without
// copying and free them on deletion, so items must be heap memory that the caller gives up.
// Collector functions copy an output line, choose a key if the structure is a map, and file it
// through the structure's own add, which decides between arrival and sorted order.
// collectorDisplay finally shows and releases everything.
static Vector* newVector(int (*add)(Vector*, char*), int (*del)(Vector*)) {
    Vector* v = static_cast<Vector*>(getMemory(sizeof(Vector), "newVector allocate vector"));
    v->items = static_cast<char**>(getMemory(sizeof(char*), "newVector allocate items"));
    v->items[0] = nullptr;
    v->capacity = 1;
    v->count = 0;
    v->add = add;
    v->del = del;
    v->show = vectorShow;
    return v;
}

// The del of this kind frees the items and their array but leaves the Vector itself; the volatile
// kinds free that too.
Vector* newVectorStatic(void) { return newVector(vectorAdd, vectorDelMembers); }
Vector* newVectorVolatile(void) { return newVector(vectorAdd, vectorDel); }
Vector* newVectorSetVolatile(void) { return newVector(vectorAddSet, vectorDel); }

// Takes over item and returns its index, or -1 for a null argument. Capacity doubles from 1, so
// the fifth item moves four pointers into an array of eight.
int vectorAdd(Vector* v, char* item) {
    if (!v || !item) return -1;
    if (v->count >= v->capacity) {
        int capacity = v->capacity * 2;
        char** items = static_cast<char**>(getMemory(sizeof(char*) * size_t(capacity), "vectorAdd allocate items"));
        for (int i = 0; i < capacity; ++i) items[i] = i < v->count ? v->items[i] : nullptr;
        free(v->items);
        v->items = items;
        v->capacity = capacity;
    }
    v->items[v->count] = item;
    return v->count++;
}

// For a text already present the index of the old item comes back and the new pointer is not
// stored, so it still belongs to the caller.
int vectorAddSet(Vector* v, char* item) {
    if (!v || !item) return -1;
    for (int i = 0; i < v->count; ++i)
        if (v->items[i] && !strcmp(v->items[i], item)) return i;
    return vectorAdd(v, item);
}

int vectorShow(Vector* v) {
    if (!v) return -1;
    for (int i = 0; i < v->count; ++i)
        if (v->items[i]) printf("%s", v->items[i]);
    fflush(stdout);
    return 0;
}

int vectorDelMembers(Vector* v) {
    if (!v) return -1;
    for (int i = 0; i < v->count; ++i) free(v->items[i]);
    free(v->items);
    v->items = nullptr;
    v->count = v->capacity = 0;
    return 0;
}

int vectorDel(Vector* v) {
    if (!v) return -1;
    vectorDelMembers(v);
    free(v);
    return 0;
}

// Keys are a set, so equal texts share one index; values uses the plain add, because its items are
// Vector pointers that must not be compared as text.
static VectorMap* newMap(int (*add)(VectorMap*, char*, char*)) {
    VectorMap* m = static_cast<VectorMap*>(getMemory(sizeof(VectorMap), "newVectorMap allocate map"));
    m->keys = newVectorSetVolatile();
    m->values = newVectorVolatile();
    m->add = add;
    m->del = vectorMapDel;
    m->show = vectorMapShow;
    return m;
}

VectorMap* newVectorMap(void) { return newMap(vectorMapAdd); }
VectorMap* newVectorMapAscending(void) { return newMap(vectorMapAddAscending); }

// Takes over key and value. The key may be freed before the return, so the caller must not use it
// afterwards.
int vectorMapAdd(VectorMap* m, char* key, char* value) {
    if (!m || !key) return -1;
    int index = m->keys->add(m->keys, key);
    // Keys and values grow in step, so an index equal to the number of values means that the key
    // was just appended and needs its own vector of lines.
    if (index == m->values->count) {
        Vector* lines = newVectorStatic();
        vectorAdd(lines, value);
        vectorAdd(m->values, reinterpret_cast<char*>(lines));
    } else if (index >= 0 && index < m->values->count) {
        vectorAdd(reinterpret_cast<Vector*>(m->values->items[index]), value);
        // The set kept its earlier, equal key, so this copy is surplus. If the caller passed the
        // stored pointer itself, it must stay.
        if (m->keys->items[index] != key) freeMemory(reinterpret_cast<void**>(&key), "vectorMapAdd free unused key");
    } else {
        xerror("vectorMapAdd: out of range", 1);
    }
    return index;
}

// Returns the number of keys, not an index, since sorting may move the new entry.
int vectorMapAddAscending(VectorMap* m, char* key, char* value) {
    if (!m) return -1;
    int before = m->keys->count;
    int index = vectorMapAdd(m, key, value);
    if (index >= 0 && m->keys->count > before) {
        char** keys = m->keys->items;
        char** values = m->values->items;
        // The earlier keys are already in order, so just the new one sinks: adding a to b, d takes
        // two swaps. Values swap along with keys to keep the indexes paired.
        for (int i = index; i > 0 && strcmp(keys[i - 1], keys[i]) > 0; --i) {
            swapPtr(reinterpret_cast<void**>(&keys[i - 1]), reinterpret_cast<void**>(&keys[i]));
            swapPtr(reinterpret_cast<void**>(&values[i - 1]), reinterpret_cast<void**>(&values[i]));
        }
    }
    return m->keys->count;
}

// Prints the lines key by key and drops a header line that an earlier key already showed. This
// alters the map: a dropped line is emptied in place.
int vectorMapShow(VectorMap* m) {
    if (!m) return -1;
    static const char header[] = "HEADER:version:reserved:reserved:";
    Vector* seen = newVectorStatic();
    for (int k = 0; k < m->values->count; ++k) {
        Vector* lines = reinterpret_cast<Vector*>(m->values->items[k]);
        // Comparing stops at the headers of earlier keys, so a header repeated within one key is
        // still printed.
        int seenBefore = seen->count;
        for (int i = 0; i < lines->count; ++i) {
            char* line = lines->items[i];
            if (!line || !strstr(line, header)) continue;
            bool duplicate = false;
            for (int s = 0; s < seenBefore; ++s) duplicate = duplicate || !strcmp(seen->items[s], line);
            if (duplicate) {
                // The pointer stays in the vector, so the deletion still frees it.
                line[0] = '\0';
            } else {
                vectorAdd(seen, strdup(line));
            }
        }
        vectorShow(lines);
    }
    vectorDel(seen);
    return 0;
}

// The values hold Vectors, not text: vectorDel on the outer vector would free those structs but
// lose their arrays and lines. Hence each inner vector goes first and the outer one is taken apart
// by hand.
int vectorMapDel(VectorMap* m) {
    if (!m) return -1;
    for (int k = 0; k < m->values->count; ++k) vectorDel(reinterpret_cast<Vector*>(m->values->items[k]));
    free(m->values->items);
    free(m->values);
    vectorDel(m->keys);
    freeMemory(reinterpret_cast<void**>(&m), "vectorMapDel object");
    return 0;
}

int vectorShowAny(void* v) { return vectorShow(static_cast<Vector*>(v)); }
int vectorDelAny(void* v) { return vectorDel(static_cast<Vector*>(v)); }
int vectorMapShowAny(void* m) { return vectorMapShow(static_cast<VectorMap*>(m)); }
int vectorMapDelAny(void* m) { return vectorMapDel(static_cast<VectorMap*>(m)); }

// The structure must not be null; display and del may be, and collectorDisplay then skips them.
Collector* collectorCreate(int (*lineFn)(Collector*, const char*), void* structure, int (*display)(void*),
                           int (*del)(void*)) {
    if (!structure) {
        perror("collectorCreate no data sturcture provided");
        exit(1);
    }
    Collector* c = static_cast<Collector*>(getMemory(sizeof(Collector), "collectorCreate allocate collector"));
    c->lineFn = lineFn;
    c->structure = structure;
    c->reserved1 = nullptr;
    c->display = display;
    c->del = del;
    c->reserved2 = nullptr;
    return c;
}

// Ends the collector's life: c is freed, and the structure too if del does so, so neither may be
// used afterwards.
int collectorDisplay(Collector* c) {
    if (!c || !c->structure) return -1;
    if (c->display) c->display(c->structure);
    if (c->del) c->del(c->structure);
    free(c);
    return 0;
}

static char* copyOf(const char* text, const char* what) {
    size_t n = strlen(text);
    char* copy = static_cast<char*>(getMemory(n + 1, what));
    memcpy(copy, text, n + 1);
    return copy;
}

// Files a line under the text before ":  ", so "n1:  up" adds "up" to key "n1". Errors and lines
// without a node get fixed keys; in ascending order " local" comes before names starting with a
// letter and "|rerror" after them.
int collectFromQZCOMMON(Collector* c, const char* line) {
    if (!c || !line || !c->structure) return 1;
    VectorMap* m = static_cast<VectorMap*>(c->structure);
    const char* mark = strstr(line, ":  ");
    char* key;
    char* value;
    if (mark) {
        if (!strncmp(mark + 3, "Error: ", 7)) {
            key = copyOf("|rerror", "collectFromQZCOMMON allocate key");
            // The whole line is kept, because the key no longer tells which node failed.
            value = copyOf(line, "collectFromQZCOMMON allocate value");
        } else {
            std::string node(line, size_t(mark - line));
            key = copyOf(node.c_str(), "collectFromQZCOMMON allocate key");
            value = copyOf(mark + 3, "collectFromQZCOMMON allocate value");
        }
    } else if (strstr(line, ": ")) {
        // A colon with a single blank marks a line that is left out of the map.
        return m->keys->count;
    } else {
        key = copyOf(" local", "collectFromQZCOMMON allocate key");
        value = copyOf(line, "collectFromQZCOMMON allocate value");
    }
    return m->add(m, key, value);
}

// Prints nothing yet: the copied line waits in the vector until collectorDisplay.
int displayStdout(Collector* c, const char* line) {
    if (!c || !line || !c->structure) return 1;
    Vector* v = static_cast<Vector*>(c->structure);
    return v->add(v, copyOf(line, "displayStdout allocate string"));
}

int collectPostUnreachedNodes(Collector* c, const char* path) {
    if (!c || !c->structure || !path) return 1;
    struct stat st;
    // Without the file there is nothing to report, and the map stays as it is.
    if (stat(path, &st) != 0) return 0;
    VectorMap* m = static_cast<VectorMap*>(c->structure);
    int fd = openFn(path, O_RDONLY | O_APPEND);
    static const char lead[] = "The following nodes could not be reached:\n";
    size_t size = size_t(st.st_size);
    // sizeof lead counts its terminator, which leaves the byte needed for the one written after
    // the file's content.
    char* value = static_cast<char*>(getMemory(sizeof lead + size, "collectPostUnreachedNodes allocate value"));
    memcpy(value, lead, sizeof lead - 1);
    // A file that shrank after stat gives a short read, which ends the program.
    if (readFn(fd, value + sizeof lead - 1, size) != int(size))
        xerror("validateNodeName: unexpected error reading unreached node file", 1);
    close(fd);
    value[sizeof lead - 1 + size] = '\0';
    return m->add(m, copyOf("|undefinedNodes", "collectPostUnreachedNodes allocate key"), value);
}
