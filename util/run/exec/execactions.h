// The file actions of the execution phase on one chosen file, as the
// evaluation visitor's execMigrate, execDelete and execEncryptChange run
// them (without a visitor, for tools). Each answers 0, 2 for a file skipped
// or gone, else a system errno, and reports through the run's streams.
#pragma once

struct FileIdentity;

int candidate_migrate(const char* path, const char* toPool, unsigned long flags, bool restripe,
                      const FileIdentity* expect);
int candidate_delete(const char* path, unsigned long flags, const FileIdentity* expect);
int candidate_encrypt_change(const char* path, const char* fromKey, const char* toKey, const FileIdentity* expect);
