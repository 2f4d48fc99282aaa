// Device seam: every open, request, mapping and close of "/dev/trace0" and
// "/dev/ss0" goes through these calls. Those two paths are served by plain files
// in the stand-in directory ($VORQ_STANDIN_DIR, else /var/zelt/standin); every
// other path and descriptor passes straight to the system. Safe from any thread.
// Plain POSIX only: nothing here may call into the runtime library above it.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Which device a path or descriptor stands for.
enum KmodDev { kmodNoDev = 0, kmodTrace0 = 1, kmodSs0 = 2 };

// The stand-in directory, read from the environment at each call (tests change it).
const char* kmodStandinDir();

// Joins the stand-in directory and a file name into buf; 0, or ENAMETOOLONG.
int kmodStandinPath(const char* name, char* buf, size_t bufLen);

// The device a path names ("/dev/trace0", "/dev/ss0"), else kmodNoDev.
KmodDev kmodPathDevice(const char* path);

// open(2) for any path. A device path opens its stand-in file (absent file:
// -1 with ENOENT) and the descriptor is remembered as that device. O_CREAT is
// dropped for device paths: a missing device must stay missing.
int kmodOpen(const char* path, int flags, mode_t mode = 0);

// ioctl(2) for any descriptor: emulated on descriptors the seam opened for a
// device, passed to the system otherwise. -1 with errno set on failure.
int kmodIoctl(int fd, unsigned long code, void* arg);

// mmap(2) for any descriptor. A device descriptor maps its stand-in file
// (trace0: a real shared file mapping); ss0 mappings go to kmodSs0Mmap.
void* kmodMmap(void* addr, size_t len, int prot, int flags, int fd, off_t off);

// close(2) for any descriptor; a device descriptor is forgotten first.
int kmodClose(int fd);

// The device of a descriptor the seam opened and that still refers to the
// same stand-in file, else kmodNoDev.
KmodDev kmodFdDevice(int fd);
inline bool kmodIsDevice(int fd) { return kmodFdDevice(fd) != kmodNoDev; }

// Appends one entry to the stand-in file `name` (e.g. "trace0.log") with a
// single write on an O_APPEND descriptor, so that entries of concurrent
// threads and processes never interleave. 0, or an errno value.
int kmodAppendLog(const char* name, const void* data, size_t len);
// open(2) of a stand-in file (a path from kmodStandinPath) that never blocks:
// O_NONBLOCK and close-on-exec, and anything but a regular file (a FIFO put in
// its place) is refused with EIO. The descriptor, or -1 with errno.
int kmodOpenStandinFile(const char* path, int flags, mode_t mode = 0);

// Reads the stand-in file `name` into buf (NUL-terminated, cut to bufLen-1).
// Returns the number of bytes read, or -1 with errno set.
ssize_t kmodReadStandinFile(const char* name, char* buf, size_t bufLen);

// Request emulation of the trace device. Requests: 10 stores the kernel mode
// (the text of trace0.mode, 0 when absent) through an int*; 21 writes the
// mode from an int*; 16 stores the shared buffer length (the size of trace0)
// through an int64*; 20 and 23 take two words {record length, record address}
// and append the record to trace0.log (20 first fills bytes 0-7, as the
// kernel does); 15 and 22 give 0; anything else -1 with ENOTTY.
int kmodTrace0Request(int fd, unsigned long code, void* arg);

// Request emulation of the ss0 device (the daemon segment image), defined by
// the ss0 stand-in. The seam calls it for every request on an ss0 descriptor.
int kmodSs0Request(int fd, unsigned long code, void* arg);

// Mapping of an ss0 descriptor, defined by the ss0 stand-in.
void* kmodSs0Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off);
