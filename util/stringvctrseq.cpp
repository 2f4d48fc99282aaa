// File-name sequences: the one-name sequence and the list of owned names
// (a pointer list plus the argument-vector mirror of the same pointers, grown
// by doubling, always null-terminated).
#include "util/stringvctrseq.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Steps through file names, with the object itself, as an fcString, holding the current one. next
// loads a name and returns 0, or returns 42 at the end, and close rewinds for another pass. The
// joining and unlinking loops here rely on that pair, so they work for the single name and the
// list alike.
StringSeq::~StringSeq() = default;

int StringSeq::next() {
    if (position >= 0) {
        fcString::operator=("");
        position = 1;
        return 42;
    }
    position = 0;
    fcString::operator=(ss_name);
    return 0;
}

int StringSeq::close() {
    position = -1;
    fcString::operator=(ss_name);
    return 0;
}

int StringSeq::catted(fcString& out, char separator) {
    // Joining starts at the current position, not the first name. Reaching the end rewinds the
    // sequence; another code is returned without rewinding.
    bool first = true;
    int rc;
    while ((rc = next()) == 0) {
        if (!first && separator) out += separator;
        out += ptr();
        first = false;
    }
    if (rc == 42) close();
    return rc == 42 ? 0 : rc;
}

void StringSeq::diagName(fcString& out) const { out += ss_name; }

int StringSeq::unlink_fun() {
    if (::unlink(ptr()) != 0) return errno ? errno : EIO;
    return 0;
}

int StringSeq::unlink_all() {
    int worst = 0;
    // Rewinding first makes the pass cover every name. A failed unlink doesn't stop it, and the
    // largest error number is returned: 2 and 13 give 13.
    int rc = close();
    while ((rc = next()) == 0) {
        int e = unlink_fun();
        if (e > worst) worst = e;
    }
    if (rc != 42) return rc;
    rc = close();
    return rc ? rc : worst;
}

StringSeq* StringSeq::clone() const { return new StringSeq(ss_name.c_str()); }

StringVctrSeq::StringVctrSeq() : index(-1), sv_argv(new char*[1]), sv_argvSlots(1) { sv_argv[0] = nullptr; }

StringVctrSeq::~StringVctrSeq() {
    for (int i = 0; i < sv_list.count(); i++) delete[] static_cast<char*>(sv_list[i]);
    delete[] sv_argv;
}

void StringVctrSeq::append(const char* s) {
    char* copy = nullptr;
    if (s) {
        size_t len = strlen(s);
        copy = new char[len + 1];
        memcpy(copy, s, len + 1);
    }
    int n = sv_list.count();
    // Room is needed for the new pointer and the closing null. From one slot, the first append
    // grows to 2 and the second to 4.
    if (n + 2 > sv_argvSlots) {
        int slots = sv_argvSlots * 2;
        while (slots < n + 2) slots *= 2;
        char** grown = new char*[slots];
        // The old null terminator is copied too, hence n + 1.
        memcpy(grown, sv_argv, sizeof(char*) * (n + 1));
        delete[] sv_argv;
        sv_argv = grown;
        sv_argvSlots = slots;
    }
    // List and vector share this copy; the destructor frees it through the list only.
    sv_list.append(copy);
    sv_argv[n] = copy;
    sv_argv[n + 1] = nullptr;
}

const char* StringVctrSeq::operator[](int i) const {
    if (i < 0 || i >= sv_list.count()) return nullptr;
    return static_cast<const char*>(sv_list[i]);
}

int StringVctrSeq::next() {
    index++;
    if (index >= sv_list.count()) {
        // Holding the index at the count makes repeated calls keep returning 42.
        index = sv_list.count();
        fcString::operator=("");
        return 42;
    }
    position = index;
    fcString::operator=((*this)[index]);
    return 0;
}

int StringVctrSeq::close() {
    index = -1;
    position = -1;
    fcString::operator=("");
    return 0;
}

void StringVctrSeq::diagName(fcString& out) const {
    // Iterating a clone leaves this sequence's position and current name untouched.
    StringSeq* c = clone();
    out += '[';
    bool first = true;
    while (c->next() == 0) {
        if (!first) out += ',';
        out += c->ptr();
        first = false;
    }
    out += ']';
    delete c;
}

StringSeq* StringVctrSeq::clone() const {
    StringVctrSeq* c = new StringVctrSeq;
    // Each name is copied, so the clone outlives its source and starts before the first name.
    for (int i = 0; i < sv_list.count(); i++) c->append((*this)[i]);
    return c;
}
