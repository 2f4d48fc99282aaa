// Worker functions: the direct mode.
#include "admin/vqutils/vqfunction.h"

#include <functional>

#include "admin/vqutils/vqerrorservice.h"

VqFunction::VqFunction(const std::string& t1, const std::string& t2, int (*h)())
    : text1(t1), text2(t2), handler(h) {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqFunction::VqFunction: mode = " + std::to_string(int(mode)));
}

void VqFunction::setOperationMode(MODES m) {
    VQ_TRACE_FUNC();
    mode = m;
    VqErrorService::pushDebugMsg("VqFunction::setOperationMode: mode = " + std::to_string(int(mode)));
}

void VqFunction::setName(const std::string& n) {
    VQ_TRACE_FUNC();
    name = n;
}

void VqFunction::setID(uint64_t id) {
    VQ_TRACE_FUNC();
    taskID = id;
}

const std::string& VqFunction::getName() const {
    VQ_TRACE_FUNC();
    return name;
}

const std::string& VqFunction::getText() const { return text2; }
VqFunction::MODES VqFunction::getMode() const { return mode; }
uint64_t VqFunction::getID() const { return taskID; }
int (*VqFunction::getHandler() const)() { return handler; }

int VqFunction::execute() {
    VQ_TRACE_FUNC();
    return handler ? handler() : 1;
}

bool VqFunction::operator<(const VqFunction& other) const {
    VQ_TRACE_FUNC();
    return std::less<int (*)()>()(handler, other.handler);
}
