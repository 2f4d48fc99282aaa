// Run utilities of the policy engine: generated file names, path checks,
// field splitting, the sort command lines and the time-stamp lines.
#pragma once

#include <vector>

#include "pc/fc/fcstring.h"

// Flushes the run's streams (output, error, debug and progress) before a
// child process starts. Never all streams: a connection's stream stays
// locked while its serving thread waits in a read.
void flushRunStreams();

// Appends base, then each present part preceded by "." unless the text so far
// ends in ".": a in decimal when not 0; b "*" for 0xfffffffe, nothing for
// 0xffffffff, else decimal; c the same; name when not empty.
fcString& fab_pilname(fcString& out, const char* base, unsigned a, unsigned b, unsigned c,
                      const char* name);
// "/" when the text names an existing directory, else ".".
fcString& append_slash_or_dot(fcString& p);
// The file's size in bytes, or -1.
long stat_file_size(const char* path);
// The pieces of text between separators; a separator at the end adds none.
int split(std::vector<fcString>& fields, char separator, const fcString& text);
// Sorts file in place through the shell; every path single-quoted. 0, the
// command's exit code, or the raw status when it did not exit normally.
int sort_file(const char* file, const char* sortCmd, const char* opts, const char* tmpDir);
// Runs a sort command line through the shell. Failure: the exit code (or the
// raw status), recorded as a warning, message 27/318, then 27/379 with the
// error file's text when it holds any, impact 13. 0 on success.
int run_sort_line(const char* line, const char* errFile);
// The same for any command line, counting impactClass.
int run_command_line(const char* line, const char* errFile, int impactClass);
// Up to 4 KiB of a file's text, without one trailing newline; false when the
// file cannot be opened.
bool read_small_text(const char* path, fcString& out);
// The sort or merge command line; files are appended as they stand (the
// caller quotes them).
fcString& merge_files_str(fcString& out, const char* sortCmd, const char* files, const char* tmpDir,
                          const char* opts, const char* errFile, const char* outFile, bool merge,
                          bool unique);
// A broken internal assumption: message 27/447, impact 17, warning code 14.
void service_check(const char* what);

struct time_stamp_t {
    bool set = false;
    double wall = 0;
    double user = 0;
    double sys = 0;
};
// Prints a debug time-stamp line (see the run control) and restarts stamp.
void time_stamp_msg(const char* msg, time_stamp_t* stamp, const char* tag);

// The pause of the pause test settings: with the thread statistics switch
// every thread record and code place is printed; "~ ?? label ??" goes to the
// debug stream; then, with iPause, it sleeps a third of the monitor period,
// else it waits for a line (up to 9 characters) on standard input.
void dbgPause(const char* label);

// Appends "/" when out is not empty, then prefix, number ("%u") and, when
// suffix is not empty, "." and suffix. With a directory, the process id and
// the run's unique text this makes the run's local file names.
fcString& fabricate_filename(fcString& out, const char* prefix, unsigned number, const char* suffix);
class StringVctrSeq;

// Renames through the shell: cmd (empty or null: the configured move
// command), the quoted from and the quoted to. 0, the exit code, or the raw
// status; a failure is reported as sort_file's, counted as impact 14.
int mv_file(const char* from, const char* to, const char* cmd);
// The comma-separated pieces of s (empty pieces kept; "" gives one empty
// piece) as a null-terminated array; array and text live for the run.
char** vectorize_commas(const char* s);
// Appends path "/" name for every entry of directory path but "." and "..",
// the appended names in byte order. 0, ENOTDIR, or the errno of stat/opendir.
int appExpDir(const char* path, StringVctrSeq& seq);
// 1 when path was a directory and was expanded; else path itself is appended
// and 0 returned.
int condDirExp(const char* path, StringVctrSeq& seq);
// strcmp of two pointers to C strings (a qsort comparator).
int qCmpStr(const void* a, const void* b);
// Unlinks every match of a shell pattern. 0 (no match too), the first unlink
// failure other than ENOENT, 12 (glob out of memory), 5 (aborted read) or 33
// (any other glob failure); a failure prints 27/301 and counts impact 2.
int delete_files(const char* pattern);
// The effective date: continues a strtok scan (separators blank, "@", tab,
// newline, carriage return): a date piece, then an optional time piece of
// hours and minutes (seconds optional), taken as UTC. 0 with when set, or -1
// (no date, a bad date or time, or a text longer than the 52-byte buffer).
int parse_date_time(long& when);
// The same over a whole text, without touching the strtok state.
int parse_date_time_text(const char* text, long& when);
