// Trace state and hooks. Until the trace device is wired in, the mode stays 0
// and every hook writes nothing.
#include "classes/basic/trace.h"

DTraceState DTrace = {0, 0, nullptr};
int TraceDevHandle = -1;
thread_local Int32 CurThreadThreadID = 0;

int _DTrace0(UInt32) { return 0; }
int _DTrace1(UInt32, UInt64) { return 0; }
int _DTrace2(UInt32, UInt64, UInt64) { return 0; }
int _DTrace3(UInt32, UInt64, UInt64, UInt64) { return 0; }
int _DTrace4(UInt32, UInt64, UInt64, UInt64, UInt64) { return 0; }
int _DTrace5(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64) { return 0; }
int _DTrace6(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64) { return 0; }
int _DTrace7(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64) { return 0; }
int _DTrace8(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64) { return 0; }
int _DTrace9(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64) {
    return 0;
}
int _DTrace10(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64,
              UInt64) {
    return 0;
}
int _DTrace11(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64,
              UInt64, UInt64) {
    return 0;
}
int _DTrace12(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64,
              UInt64, UInt64, UInt64) {
    return 0;
}
int _DTrace13(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64,
              UInt64, UInt64, UInt64, UInt64) {
    return 0;
}
int _DTrace14(UInt32, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64, UInt64,
              UInt64, UInt64, UInt64, UInt64, UInt64) {
    return 0;
}
int _XTrace(UInt32, const char*, ...) { return 0; }
int _STrace(UInt32, int, int, ...) { return 0; }
