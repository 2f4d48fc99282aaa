// Name objects of a compiled policy: a name, a group-pool member (name and
// limit), and the lists of them in written order. The lists borrow their
// names; every one of these objects lives on the compiler's list of created
// objects and is deleted with the compiler.
#pragma once

#include "pc/fc/cclistvector.h"
#include "pc/fc/fcstring.h"

class pcRuleName : public DoublyLinked, public fcString {
public:
    explicit pcRuleName(const char* text) : fcString(text) {}
    pcRuleName(const char* text, int length) : fcString(text, length) {}
    ~pcRuleName() override = default;
};

class pcNameWao : public pcRuleName {
public:
    pcNameWao(const char* text, double limit) : pcRuleName(text), w_limit(limit) {}
    double limit() const { return w_limit; }

private:
    double w_limit;
};

class pcNameWaoList : public DoublyLinked, public ccListVector<const pcNameWao*> {
public:
    pcNameWaoList() = default;
};

class pcObjIdList : public DoublyLinked, public ccListVector<const pcRuleName*> {
public:
    pcObjIdList() = default;
    // Whether name is one of the list's names, byte for byte.
    bool holds(const char* name) const;
};
