// The suite's own long-option parser. It replaces the C library's
// getopt_long and its globals optind (initially 0), optarg, opterr
// (initially 1) and optopt for the whole program, so the declarations are
// <getopt.h>'s own. Rules of its own: no reordering, "-" and "--" both end
// the options, long names match without regard to case and by prefix.
#pragma once

#include <getopt.h>
