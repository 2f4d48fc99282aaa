// Quality of service: the configured class values of a file system. "maintenance" and
// "other" always exist (inf unless configured); an unknown class is reported before
// inactive control, so callers can fall back to "maintenance" first.
#include <cerrno>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

VORQ_EXPORT int vorq_qos_set(const char* path, const char* qosClass, int reserved1, int reserved2, double* value) {
    Call c("vorq_qos_set");
    c.arg("path", path ? path : "(null)");
    c.arg("class", qosClass ? qosClass : "(null)");
    (void)reserved1;
    (void)reserved2;
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.fail(rc);
    const FsCfg& f = loc.tree.cfg();
    if (!qosClass || !value) return c.fail(EINVAL);
    auto it = f.qos.find(qosClass);
    if (it == f.qos.end()) return c.fail(ENOENT);
    if (!f.qosActive) return c.fail(ENXIO);
    *value = it->second;
    return c.ok(0);
}
