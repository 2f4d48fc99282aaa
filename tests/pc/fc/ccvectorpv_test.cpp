// ctest-label: rt.fc
// Pointer vectors (growth, store with wrap-around, clearing), the dense
// pointer list (insert, set, remove), and the intrusive rings including the
// destroyed-queue stop.
#include "pc/fc/ccvectorpv.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "classes/basic/runctx.h"

namespace {
// Only the addresses of these ints serve as test values, and the ints themselves are never read.
// An index passed to P must be 0 to 7.
int objs[8];
void* P(int i) { return &objs[i]; }
}  // namespace

// Growth adds the larger of the requested extra and the automatic step. A step of 0 or less means
// doubling, and an empty vector then goes to 2. So size 4 with 10 more gives 14, size 4 with 2
// more gives 8, and size 5 with step 2 and 4 more gives 9.
TEST(CcVectorPV, GrowthSteps) {
    struct Case {
        const char* why;
        int start, step, more;
        std::vector<int> sizes;  // after each extend(more)
    } cases[] = {
        {"doubling from empty", 0, 0, 0, {2, 4, 8}},
        {"fixed step", 0, 5, 0, {5, 10, 15}},
        {"negative step counts as doubling", 0, -3, 0, {2, 4}},
        {"more beats the doubling", 4, 0, 10, {14}},
        {"doubling beats a small more", 4, 0, 2, {8}},
        {"negative more counts as 0", 3, 0, -7, {6}},
        {"more beats the step", 5, 2, 4, {9}},
    };
    for (const Case& c : cases) {
        ccVectorPV v(c.start, c.step);
        EXPECT_EQ(v.size(), c.start) << c.why;
        // The same vector is extended again for each expected size, so the sizes are cumulative:
        // 0, then 2, 4, 8.
        for (int expected : c.sizes) {
            v.extend(c.more);
            EXPECT_EQ(v.size(), expected) << c.why;
        }
        for (int i = 0; i < v.size(); i++) EXPECT_EQ(v[i], nullptr) << c.why;
    }
    // The constructor and the setter both turn a negative increment into 0, the value that selects
    // doubling.
    ccVectorPV n(0, -4);
    EXPECT_EQ(n.autoSizeIncr(), 0);
    n.setAutoSizeIncr(3);
    EXPECT_EQ(n.autoSizeIncr(), 3);
    n.setAutoSizeIncr(-1);
    EXPECT_EQ(n.autoSizeIncr(), 0);
}

TEST(CcVectorPV, SetSizeKeepsLeadingSlots) {
    ccVectorPV v(3, 0);
    v[0] = P(0);
    v[2] = P(2);
    v.setSize(5);
    EXPECT_EQ(v[0], P(0));
    EXPECT_EQ(v[2], P(2));
    EXPECT_EQ(v[4], nullptr);
    v.setSize(1);
    EXPECT_EQ(v.size(), 1);
    EXPECT_EQ(v[0], P(0));
    // A negative size counts as 0 and leaves no slot array, so countNZ must cope with null slots.
    v.setSize(-2);
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.slots(), nullptr);
    EXPECT_EQ(v.countNZ(), 0);
}

// The search runs from start to the end, then from the front. With slots 2 and 3 of 4 taken and
// start 2, it wraps to 0. A full vector of 3 doubles to 6 and the pointer lands in slot 3, the
// first new one.
TEST(CcVectorPV, StoreSearchesFromStartAndWraps) {
    struct Case {
        const char* why;
        int size;
        std::vector<int> taken;  // occupied slots
        int start;
        int index;
        int sizeAfter;
    } cases[] = {
        {"first free at or after start", 5, {1, 2}, 1, 3, 5},
        {"wraps to the front", 4, {2, 3}, 2, 0, 4},
        {"full: extends, first new slot", 3, {0, 1, 2}, 1, 3, 6},
        {"start past the end searches from 0", 4, {0}, 9, 1, 4},
        {"negative start searches from 0", 4, {}, -1, 0, 4},
        {"empty vector", 0, {}, 0, 0, 2},
        {"empty vector, start out of range", 0, {}, 5, 0, 2},
    };
    for (const Case& c : cases) {
        ccVectorPV v(c.size, 0);
        // The filler differs from the stored pointer, so the checks below show both where the
        // pointer went and that no occupied slot was overwritten.
        for (int i : c.taken) v[i] = P(7);
        EXPECT_EQ(v.store(P(1), c.start), c.index) << c.why;
        EXPECT_EQ(v.size(), c.sizeAfter) << c.why;
        EXPECT_EQ(v[c.index], P(1)) << c.why;
        EXPECT_EQ(v.countNZ(), int(c.taken.size()) + 1) << c.why;
    }
}

TEST(CcVectorPV, ClearAndReplaceFrom) {
    ccVectorPV v(6, 3);
    v[0] = P(1);
    v[1] = P(2);
    v[3] = P(1);
    v[5] = P(1);
    v.clear(P(1));
    EXPECT_EQ(v.countNZ(), 1) << "every occurrence goes";
    EXPECT_EQ(v[1], P(2));
    v.clear();
    EXPECT_EQ(v.countNZ(), 0);
    EXPECT_EQ(v.size(), 6);

    v[4] = P(4);
    ccVectorPV w(2, 0);
    // The contents move: the target takes over size, increment and slots, and the source is left
    // empty with its increment at 0.
    w.replaceFrom(v);
    EXPECT_EQ(w.size(), 6);
    EXPECT_EQ(w.autoSizeIncr(), 3);
    EXPECT_EQ(w[4], P(4));
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.slots(), nullptr);
    EXPECT_EQ(v.autoSizeIncr(), 0);
    // Replacing from itself must change nothing, since emptying the source would here lose the
    // contents.
    w.replaceFrom(w);
    EXPECT_EQ(w[4], P(4));
}

TEST(CcListVectorPV, Insert) {
    ccListVectorPV gap(2, 0);
    // Inserting past the end raises the count to index + 1, so the null slots 0 to 4 count as
    // elements too.
    gap.insert(5, P(5));
    EXPECT_EQ(gap.size(), 6);
    EXPECT_EQ(gap.count(), 6);
    EXPECT_EQ(gap[5], P(5));
    EXPECT_EQ(gap[0], nullptr);

    ccListVectorPV l(0, 0);
    l.insert(0, P(1));  // past the end of an empty list
    l.insert(1, P(3));
    l.insert(1, P(2));  // full (2 of 2): extends, shifts
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(l.size(), 4);
    EXPECT_EQ(l[0], P(1));
    EXPECT_EQ(l[1], P(2));
    EXPECT_EQ(l[2], P(3));
    // A negative index is ignored, leaving count and contents as they were.
    l.insert(-1, P(4));
    EXPECT_EQ(l.count(), 3);
    l.append(P(4));
    EXPECT_EQ(l[3], P(4));
    EXPECT_EQ(l.count(), 4);
}

TEST(CcListVectorPV, SetRemoveClear) {
    ccListVectorPV l(3, 0);
    // Setting at or past the count extends the list, while setting an existing index, as done for
    // 1 below, replaces the pointer and keeps the count.
    l.set(0, P(0));
    l.set(1, P(1));
    l.set(2, P(2));
    l.set(-1, P(7));
    l.set(1, P(6));
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(l[1], P(6));
    l.set(1, P(1));

    EXPECT_EQ(l.remove(3), nullptr);
    EXPECT_EQ(l.remove(-1), nullptr);
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(l.remove(0), P(0));
    EXPECT_EQ(l.count(), 2);
    EXPECT_EQ(l[0], P(1));
    EXPECT_EQ(l[1], P(2));
    EXPECT_EQ(l[2], nullptr) << "the freed last slot is cleared";

    // Shrinking below the count cuts the count as well, here from 2 to 1; clear then resets the
    // count but keeps the slot, so index 0 can still be read.
    l.setSize(1);
    EXPECT_EQ(l.count(), 1);
    EXPECT_EQ(l.size(), 1);
    l.clear();
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l[0], nullptr);
}

// ---- rings ----

namespace {

// The links live in the element itself, so a node can be in one ring at a time and the lists
// allocate and own nothing.
struct Node : DoublyLinked {
    explicit Node(int v = 0) : value(v) {}
    int value;
};

bool selfLinked(const DoublyLinked& n) { return n.next == &n && n.prev == &n; }

// The walk ends because after returns null once it comes back round to the list head, although the
// ring itself is circular.
std::vector<int> values(const DoublyLinkedList<Node>& l) {
    std::vector<int> out;
    for (Node* n = l.first(); n; n = l.after(n)) out.push_back(n->value);
    return out;
}

}  // namespace

TEST(DoublyLinked, RemoveAndDestroy) {
    Node a(1);
    EXPECT_TRUE(selfLinked(a));
    EXPECT_STREQ(a.type(), "DoublyLinked");
    // Removal points the node back at itself, which is what makes a second removal harmless.
    a.remove();
    a.remove();
    EXPECT_TRUE(selfLinked(a)) << "removed twice stays self-linked";

    Node b(2), c(3);
    b.linkAfter(&c);  // ring c, b
    {
        Node lone(9);
    }  // a self-linked node's destruction touches nothing
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.next, &c);
    {
        Node middle(4);
        middle.linkAfter(&b);  // ring c, b, middle
        EXPECT_EQ(b.next, &middle);
    }
    EXPECT_EQ(b.next, &c) << "a destroyed member leaves its neighbours linked";
    EXPECT_EQ(c.prev, &b);
}

TEST(DoublyLinked, ListHeadAndMembers) {
    // The nodes are declared outside the block so that they outlive both list heads, whose
    // destruction is checked at the end.
    Node a(1), b(2), c(3);
    {
        DoublyLinkedList<Node> l;
        EXPECT_TRUE(l.isEmpty());
        EXPECT_EQ(l.first(), nullptr);
        l.addLast(&b);
        l.addLast(&c);
        l.addFirst(&a);
        EXPECT_STREQ(l.type(), "DoublyLinkedList");
        EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(l.count(), 3);
        EXPECT_EQ(l.last(), &c);
        EXPECT_EQ(l.before(&b), &a);

        DoublyLinkedList<Node> other;
        // Adding unlinks the node from whatever ring holds it, so the other list shrinks without
        // being told.
        other.addLast(&b);  // moves b out of l
        EXPECT_EQ(values(l), (std::vector<int>{1, 3}));
        EXPECT_EQ(values(other), (std::vector<int>{2}));
        EXPECT_EQ(l.removeFirst(), &a);
        EXPECT_TRUE(selfLinked(a));
        l.addLast(&a);  // l: 3, 1
        // Adding the sole member again relinks it in place; once the head is gone it must be
        // self-linked.
        other.addLast(&b);
    }
    // Both heads are gone; the members stay linked among themselves.
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    EXPECT_TRUE(selfLinked(b));
}

TEST(QueueElementQueue, AddLastLinksAtTheEnd) {
    QueueElementQueue q("work");
    QueueElement e1, e2;
    q.addLast(&e1);
    q.addLast(&e2);
    EXPECT_EQ(q.first(), &e1);
    EXPECT_EQ(q.last(), &e2);
    q.addLast(&e1);
    EXPECT_EQ(q.first(), &e2) << "addLast takes the element out of its place first";
    EXPECT_EQ(q.count(), 2);
    EXPECT_STREQ(q.name(), "work");
    EXPECT_STREQ(q.type(), "DoublyLinkedList");
}

namespace {

// A queue whose storage outlives it, as a static queue does at exit while
// another thread still adds to it.
__attribute__((no_sanitize("vptr"))) void addToDestroyedQueue(bool debug) {
    // Static storage keeps the memory addressable after the explicit destructor call, so addLast
    // can still find the mark of a destroyed queue there.
    alignas(QueueElementQueue) static unsigned char storage[sizeof(QueueElementQueue)];
    QueueElementQueue* q = new (storage) QueueElementQueue("jobs");
    q->~QueueElementQueue();
    debugg = debug;
    QueueElement e;
    q->addLast(&e);
}

}  // namespace

TEST(QueueElementQueueDeathTest, AddLastOnADestroyedQueue) {
    // Each call runs in a child process, so neither the exit nor the changed debugg reaches the
    // other tests. The exit code is 22 either way; debugg only decides whether the message is
    // written, and the second pattern demands empty error output.
    EXPECT_EXIT(addToDestroyedQueue(true), testing::ExitedWithCode(22),
                "^~ panic!: method addLast called on destroyed queue jobs\n$");
    EXPECT_EXIT(addToDestroyedQueue(false), testing::ExitedWithCode(22), "^$");
}
