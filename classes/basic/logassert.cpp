// Assertion failure: log the event, then the C library's assertion report,
// which names file, line and expression and aborts the process.
#include <assert.h>

// Declared here as well: <assert.h> hides it when NDEBUG is set.
extern "C" __attribute__((noreturn)) void __assert_fail(const char* assertion, const char* file,
                                                        unsigned int line,
                                                        const char* function) noexcept;

#include "classes/basic/loghooks.h"

void logAssertFailed(UInt32 flags, const char* file, UInt32 line, Int32, Int32, UInt32,
                     const char* message, const char* expression) {
    logGenIF(int(flags), file, int(line), 0, 0, 0, message);
    __assert_fail(expression ? expression : "", file ? file : "", line,
                  "void logAssertFailed(UInt32, const char*, UInt32, Int32, Int32, UInt32, "
                  "const char*, const char*)");
}
