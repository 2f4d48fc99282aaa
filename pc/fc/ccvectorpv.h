// Pointer containers and intrusive rings of the foundation classes.
// ccVectorPV: growable array of untyped slots (null = free); ccListVectorPV:
// a dense list at the front of one. DoublyLinked: circular ring node, a list
// head being a sentinel node of its ring. Nothing here owns what it points
// to, and nothing locks: the owner locks around it.
#pragma once

#include "classes/basic/zbasetypes.h"

class ccVectorPV {
public:
    explicit ccVectorPV(int size = 0, int step = 0);
    ~ccVectorPV();
    ccVectorPV(const ccVectorPV&) = delete;
    ccVectorPV& operator=(const ccVectorPV&) = delete;

    // Resize to n slots (n < 0 counts as 0), keeping the leading slots.
    void setSize(int n);
    // Grow by the automatic step (or doubling), at least by more slots.
    void extend(int more);
    // Put p into a free slot, searching from start and wrapping; extends
    // when the vector is full. Returns the slot index.
    int store(void* p, int start = 0);
    void clear();
    void clear(void* p);
    int countNZ() const;
    // Take other's slots, size and step; other is left empty.
    void replaceFrom(ccVectorPV& other);

    int autoSizeIncr() const { return v_step; }
    void setAutoSizeIncr(int n) { v_step = n > 0 ? n : 0; }

    int size() const { return v_size; }
    // Direct slot access; the caller keeps 0 <= i < size().
    void*& operator[](int i) { return v_slots[i]; }
    void* operator[](int i) const { return v_slots[i]; }
    void** slots() const { return v_slots; }

private:
    void** v_slots;  // null while the size is 0
    Int32 v_size;
    Int32 v_step;  // 0 means doubling
};

class ccListVectorPV {
public:
    explicit ccListVectorPV(int size = 0, int step = 0);
    ~ccListVectorPV();
    ccListVectorPV(const ccListVectorPV&) = delete;
    ccListVectorPV& operator=(const ccListVectorPV&) = delete;

    // Insert before entry pos; past the end, the list is stretched to pos + 1.
    void insert(int pos, void* p);
    // Replace entry i (or insert when i is at or past the end).
    void set(int i, void* p);
    // Take entry i out and close the gap; null when i is out of range.
    void* remove(int i);
    void append(void* p) { insert(l_count, p); }
    void clear();
    void setSize(int n);

    int size() const { return l_store.size(); }
    int count() const { return l_count; }
    int autoSizeIncr() const { return l_store.autoSizeIncr(); }
    void setAutoSizeIncr(int n) { l_store.setAutoSizeIncr(n); }

    void*& operator[](int i) { return l_store[i]; }
    void* operator[](int i) const { return l_store[i]; }

private:
    ccVectorPV l_store;
    Int32 l_count;  // entries occupy slots 0..count-1
};

// A ring node. Alone it points to itself both ways; destroyed, prev is null.
class DoublyLinked {
public:
    DoublyLinked() : next(this), prev(this) {}
    virtual ~DoublyLinked();
    DoublyLinked(const DoublyLinked&) = delete;
    DoublyLinked& operator=(const DoublyLinked&) = delete;

    virtual const char* type() const;
    // Unlink from the ring and become self-linked.
    virtual void remove();

    bool isLinked() const { return prev != nullptr && next != this; }
    // Unlink from any ring, then link just before (or after) at.
    void linkBefore(DoublyLinked* at);
    void linkAfter(DoublyLinked* at);

    DoublyLinked* next;
    DoublyLinked* prev;

protected:
    void unlink();
};

// Head of a ring of T (T derives publicly from DoublyLinked). Traversal:
// for (T* e = l.first(); e; e = l.after(e)).
template <class T>
class DoublyLinkedList : private DoublyLinked {
public:
    DoublyLinkedList() = default;
    ~DoublyLinkedList() override = default;

    const char* type() const override { return "DoublyLinkedList"; }

    bool isEmpty() const { return next == this; }
    // Read after the destructor ran (a late call on a static queue): the
    // sanitizer's dynamic-type check would stop it before it can report.
    __attribute__((no_sanitize("vptr"))) bool isDestroyed() const { return prev == nullptr; }
    T* first() const { return isEmpty() ? nullptr : static_cast<T*>(next); }
    T* last() const { return isEmpty() ? nullptr : static_cast<T*>(prev); }
    T* after(T* e) const { return e->next == head() ? nullptr : static_cast<T*>(e->next); }
    T* before(T* e) const { return e->prev == head() ? nullptr : static_cast<T*>(e->prev); }
    void addFirst(T* e) { e->linkAfter(head()); }
    void addLast(T* e) { e->linkBefore(head()); }
    T* removeFirst() {
        T* e = first();
        if (e) e->remove();
        return e;
    }
    int count() const {
        int n = 0;
        for (const DoublyLinked* p = next; p != head(); p = p->next) n++;
        return n;
    }
    // The sentinel itself, for code that links members around it.
    DoublyLinked* head() { return this; }
    const DoublyLinked* head() const { return this; }
};

class QueueElement : public DoublyLinked {
public:
    QueueElement() = default;
    ~QueueElement() override = default;
};

class QueueElementQueue : private DoublyLinkedList<QueueElement> {
public:
    explicit QueueElementQueue(const char* name = "") : q_name(name) {}
    ~QueueElementQueue() override = default;

    // Append e at the end (taking it out of any ring first). On a destroyed
    // queue this is a program fault: panic ends the process with code 22.
    void addLast(QueueElement* e);
    [[noreturn]] void panic(const char* method);

    using DoublyLinkedList<QueueElement>::type;
    using DoublyLinkedList<QueueElement>::isEmpty;
    using DoublyLinkedList<QueueElement>::first;
    using DoublyLinkedList<QueueElement>::last;
    using DoublyLinkedList<QueueElement>::after;
    using DoublyLinkedList<QueueElement>::removeFirst;
    using DoublyLinkedList<QueueElement>::count;
    const char* name() const { return q_name; }

private:
    const char* q_name;
};
