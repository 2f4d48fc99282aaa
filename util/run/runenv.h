// Completion of the policy engine's settings from the environment after the
// command line: debug bits, monitor period, test letters, message tuning,
// directories, the banner, the secret and bucket hash key, the commands, the
// record framing and every run file name. Options win over variables; a
// variable set but empty counts as unset (the framing characters excepted).
// Main thread only, before any other thread starts.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

// The protocol revision shown in the banner and spoken to helpers.
constexpr unsigned kProtoRevision = 421;

// The variable's value, or null when it is unset or empty.
const char* envValue(const char* name);

// Debug bits: 0 changes nothing; any other value sets the nine debug
// switches to exactly its bits. The value is kept in debugNum.
void set_debug_flags(UInt32 bits);
// The letters of QZ_POLICY_DEVTEST; other characters are ignored.
void applyTestLetters(const char* letters);
// The letters of QZ_POLICY_MSGTUNE in order, then the progress stream and
// the terminal test.
void applyMsgTune(const char* letters);

// The unique text from a fresh random value: 0, or the random source's
// error, recorded as the fatal code.
int makeUniqueText();
// The default sort command of this system.
const char* defaultSortCommand();
// A local run name: local directory, "/", stem, process id, "." unique text.
fcString& localRunName(fcString& out, const char* stem);

// Debug bits, period, test letters, message tuning, stub size, node list,
// shared and local directories, host-name command, debug file and banner.
// 0, or 22 after the refusal's messages.
int completeSettingsEarly(int argc, char** argv);
// Prefixes, the secret with the bucket hash key, shared and local work names,
// commands, sort options and the record framing. 0, or the code that ends
// the run (22, or the random source's error as the fatal code).
int completeSettingsLate();
// The names read once the file system is located: expanded policy, inode,
// weighted, partition and chosen lists, the remote-shell settings and the
// error-injection limit.
void readRunNames();

// The banner (strProgInst) built from the words and this host's name.
void buildBanner(int argc, char** argv);
