// The slip master of wqdev's verbs: over the in-process dispatcher with a
// number of worker threads, or (0 workers) running slips on the caller.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/tools/slipdisp/inprocslips.h"
#include "util/run/vqbsmaster.h"

namespace wqdevcommon {

// Runs fn with a master state, over a dispatcher of workers threads when
// workers is not 0; the work files live in a private temporary directory.
template <class Fn>
inline int withMaster(int workers, Fn fn) {
    VQBSMasterState master;
    if (!workers) return fn(master);
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/wqdevslipsXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        fprintf(stderr, "wqdev: cannot make a work directory: %s\n", strerror(errno));
        return errno;
    }
    int rc;
    {
        InProcSlipDispatcher disp(workers, buf.data());
        disp.install(&master);
        rc = fn(master);
    }
    rmdir(buf.data());
    return rc;
}

}  // namespace wqdevcommon
