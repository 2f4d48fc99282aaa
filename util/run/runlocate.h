// Locating the file system to scan through the file-system API: a device
// name or a path (with an optional snapshot) becomes the scan path, the file
// system's and snapshot's names, the start inode and device and the inode
// geometry; the quality-of-service class; the two support probes.
#pragma once

#include "pc/fc/fcstring.h"

// 0 or an errno value; a failure is recorded as the fatal code with one
// class-17 impact. Messages only when report is set (the scope warning
// always). The optional results are left unchanged when not known.
int locate_vorq_path_or_device(fcString& path, fcString& fsName, fcString& snapName, unsigned long long& inode,
                               const char* arg, const char* snapshot, bool report, unsigned long* device,
                               int* inodesPerBlock, unsigned long* maxChunk, unsigned long* inodeMask);

// Selects the class given (else "maintenance") for path; 0 or an errno
// value, never fatal. Messages only when report is set.
int setQos(const char* path, bool report);

// 0 when the probe ran (notSupported then written), else the error.
int get_snapshot_migration_support(const char* path, int* notSupported);
int get_compression_support(const char* path, int* notSupported);
