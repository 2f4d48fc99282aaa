// WorkFile core: open by path or through a command's pipe, close, clean-up
// of an auto-remove file, and the error number with its text. The text lives
// in the object's own buffer, so any thread may render errors with its own
// (stack) WorkFile.
#include "util/workfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"

WorkFile::WorkFile()
    : sticky_error(0),
      wf_stream(nullptr),
      wf_pipe(false),
      wf_autoRemove(false),
      wf_quietOpen(false),
      wf_position(0) {
    wf_errText[0] = '\0';
}

WorkFile::~WorkFile() {
    close();
    cleanup();
}

const char* WorkFile::className() const { return "WorkFile"; }
const char* WorkFile::instanceName() const { return wf_name.c_str(); }
const char* WorkFile::type() const { return "WorkFile"; }

const char* WorkFile::strerror() {
    if (sticky_error == 12) return CATMSG(27, 506);
    // The GNU form may hand back a static text and leave the buffer alone.
    const char* text = strerror_r(sticky_error, wf_errText, sizeof wf_errText);
    if (!text || !*text) return "Unknown error / strerror_r failure.";
    if (text != wf_errText) {
        strncpy(wf_errText, text, sizeof wf_errText - 1);
        wf_errText[sizeof wf_errText - 1] = '\0';
    }
    return wf_errText;
}

int WorkFile::reopen(const char* name, const char* mode, bool removeAtCleanup, bool quiet) {
    close();
    cleanup();
    wf_name = name ? name : "";
    wf_autoRemove = removeAtCleanup;
    wf_quietOpen = quiet;
    sticky_error = 0;
    wf_position = 0;
    if (!mode) return 0;
    errno = 0;
    if (mode[0] == '|') {
        wf_stream = popen(wf_name.c_str(), mode + 1);
        wf_pipe = wf_stream != nullptr;
    } else {
        wf_stream = fopen64(wf_name.c_str(), mode);
        wf_pipe = false;
    }
    if (wf_stream) return 0;
    int e = errno ? errno : EINVAL;
    sticky_error = e;
    if (!wf_quietOpen) fprintf(siderr, CATMSG(27, 312), wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::close() {
    if (!wf_stream) return 0;
    FILE* s = wf_stream;
    wf_stream = nullptr;
    int rc = 0;
    if (wf_pipe) {
        wf_pipe = false;
        int status = pclose(s);
        // The command's own failure is its wait status; record it as it is.
        if (status == -1)
            rc = errno ? errno : EIO;
        else
            rc = status;
    } else if (fclose(s) != 0) {
        rc = errno ? errno : EIO;
    }
    if (rc) sticky_error = rc;
    return rc;
}

int WorkFile::cleanup() {
    if (wf_autoRemove && !keepWorkFiles && !wf_name.isEmpty()) {
        if (debugz) fprintf(sidbug, "~ %s unlink(%s)\n", className(), wf_name.c_str());
        ::unlink(wf_name.c_str());
    }
    wf_autoRemove = false;
    return 0;
}

void WorkFile::handle_error(int e) {
    sticky_error = e;
    set_warn(e);
}
