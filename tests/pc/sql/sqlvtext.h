// Text helpers for the value tests: a value's text, hexadecimal and type
// description as std::string, values made from a text, and the check of
// an assignment that either stores a given text or is refused.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlvalue.h"

namespace sqlvtext {

inline std::string written(const sqlValueBase& v, void (sqlValueBase::*fn)(fcOutStream&) const) {
    char buf[160];
    fcBufOutStream os(buf, sizeof buf);
    (v.*fn)(os);
    return std::string(buf, size_t(os.position));
}

inline std::string textOf(const sqlValueBase& v) { return written(v, &sqlValueBase::toChar); }
inline std::string hexOf(const sqlValueBase& v) { return written(v, &sqlValueBase::toHex); }
inline std::string described(const sqlValueBase& v) {
    return written(v, &sqlValueBase::describeType);
}

inline std::string formatted(const sqlValueBase& v, SQL::DateTimeFormat f) {
    char buf[160];
    fcBufOutStream os(buf, sizeof buf);
    v.formatDateTime(os, f);
    return std::string(buf, size_t(os.position));
}

inline int fromText(sqlValueBase& v, const char* text) {
    return v.fromChar(text, int(strlen(text)));
}

// A new value of class V, made from args, holding text.
template <class V, class... Args>
std::unique_ptr<V> holding(const char* text, Args&&... args) {
    auto v = std::make_unique<V>(std::forward<Args>(args)...);
    EXPECT_EQ(fromText(*v, text), 0) << text;
    return v;
}

// target.assign(source) with isAssignableFrom answering assignable: the
// target then prints as text, or, for a null text, the assignment is
// refused and the (fresh) target stays NULL.
inline void expectAssigned(sqlValueBase& target, const sqlValueBase* source, int assignable,
                           const char* text, const char* what) {
    EXPECT_EQ(target.isAssignableFrom(source), assignable) << what;
    EXPECT_EQ(target.assign(source), text ? 0 : -1) << what;
    EXPECT_EQ(target.isNullValue(), !text) << what;
    if (text) {
        EXPECT_EQ(textOf(target), text) << what;
    }
}

}  // namespace sqlvtext
