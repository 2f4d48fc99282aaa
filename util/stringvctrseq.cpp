// StringVctrSeq: owned copies in a pointer list plus the argument-vector
// mirror of the same pointers (grown by doubling, always null-terminated).
#include "util/stringvctrseq.h"

#include <cstring>

StringVctrSeq::StringVctrSeq() : sv_argv(new char*[1]), sv_argvSlots(1) { sv_argv[0] = nullptr; }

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
    if (n + 2 > sv_argvSlots) {
        int slots = sv_argvSlots * 2;
        while (slots < n + 2) slots *= 2;
        char** grown = new char*[slots];
        memcpy(grown, sv_argv, sizeof(char*) * (n + 1));
        delete[] sv_argv;
        sv_argv = grown;
        sv_argvSlots = slots;
    }
    sv_list.append(copy);
    sv_argv[n] = copy;
    sv_argv[n + 1] = nullptr;
}

const char* StringVctrSeq::operator[](int i) const {
    if (i < 0 || i >= sv_list.count()) return nullptr;
    return static_cast<const char*>(sv_list[i]);
}
