// Fixed-size strings, memory and file helpers of the command shell; each
// ends the program with its message when it cannot do its job.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "admin/cmdshell/cmdshell.h"
#include "classes/basic/catmsg.h"

// Reports hard failures and ends the process; errno is saved first because the printing may change
// it. The string helpers count the room left, with copyStrg clearing the target and leaving the
// rest to appendStrg. The allocation and file helpers exit themselves, so their callers need no
// failure path, while freeMemory just warns and returns -1.
void xerror(const char* text, int status) {
    int err = errno;
    fprintf(stderr, "%s %s\n", CATMSG(66, 80), text);
    if (err) fprintf(stderr, "%s\n", strerror(err));
    exit(status);
}

// room excludes the terminator: copyStrg of "abc" with size 10 passes 9 and returns 6.
int appendStrg(char* destination, const char* source, int room) {
    if (!destination) xerror("appendStrg failed. Destination is NULL pointer", 1);
    if (!source || !*source) return room;
    size_t n = strlen(source);
    size_t used = strlen(destination);
    // Both ranges count their terminators, since memcpy needs them fully apart.
    bool overlap = source <= destination + used + n && destination <= source + n;
    if (room < 0 || n > size_t(room) || overlap)
        xerror("appendStrg failed. Not enough memory or overlap of destination and source.", 1);
    memcpy(destination + used, source, n + 1);
    return room - int(n);
}

int copyStrg(char* destination, const char* source, int size) {
    if (!destination) xerror("copyStrg failed. Destination is NULL pointer", 1);
    if (size <= 0 || !source) return size;
    destination[0] = '\0';
    return appendStrg(destination, source, size - 1);
}

void* getMemory(size_t size, const char* text) {
    // malloc(0) may return null, which would look like a failure.
    void* p = malloc(size ? size : 1);
    if (!p) {
        int err = errno;
        perror(text);
        exit(err ? err : 1);
    }
    return p;
}

int freeMemory(void** holder, const char* text) {
    if (!holder || !*holder) {
        fputs("Warning: free(NULL) prevented", stderr);
        if (text) {
            fprintf(stderr, " : %s\n", text);
        } else {
            fputs("\n", stderr);
        }
        return -1;
    }
    free(*holder);
    *holder = nullptr;
    return 0;
}

void swapPtr(void** a, void** b) {
    void* t = *a;
    *a = *b;
    *b = t;
}

int openFn(const char* path, int flags) {
    // Close-on-exec keeps the descriptor out of programs started later.
    int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        printf("%s %s\n", CATMSG(66, 78), strerror(errno));
        fflush(stdout);
        exit(1);
    }
    return fd;
}

// One read is made, so the count may be below size; the caller must compare.
int readFn(int fd, void* buffer, size_t size) {
    ssize_t n = read(fd, buffer, size);
    if (n < 0) {
        printf("%s %s\n", CATMSG(66, 79), strerror(errno));
        fflush(stdout);
        exit(1);
    }
    return int(n);
}
