// ctest-label: cand
// The bunch checkout: bunches handed out whole, re-issued after a loss in
// slot order before any new one, waiters with and without a notify hook,
// interrupts, source errors, the free chain, round robin over several lists,
// and a stress run of serving threads whose simulated helpers die at random.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/pdrbrx.h"

namespace {

// Records 0 .. n-1 in bunches of the given sizes; a record's inode is its
// position plus the source's base. Reading fails with failCode at position failAt.
class BunchSource : public GXRGenerator {
public:
    // Turns bunch sizes into one flag per record, true while another record of the same bunch
    // follows: {3, 2} gives true, true, false, true, false. A size of 0 adds no record.
    explicit BunchSource(const std::vector<int>& sizes, long idBase = 0) : base(idBase) {
        for (int s : sizes)
            for (int i = 0; i < s; i++) more.push_back(i + 1 < s);
    }
    // The failure check comes before the end check, and neither path moves pos, so a repeated read
    // gives the same code until setPos is called. The default failAt of -1 never matches, as
    // positions start at 0.
    int read(GXR& record) override {
        if (pos == failAt) return failCode;
        if (pos >= static_cast<long>(more.size())) return 42;
        PDR& r = static_cast<PDR&>(record);
        r.inode = static_cast<UInt64>(base + pos);
        r.inBunch = more[pos];
        pos++;
        return 0;
    }
    int getPos(long& p) override {
        p = pos;
        return 0;
    }
    // Ids and flags depend on the position alone, so going back to a bunch's first record yields
    // the same bunch again. That lets a lost bunch be read a second time.
    int setPos(long p) override {
        pos = p;
        return 0;
    }
    long records() const { return static_cast<long>(more.size()); }

    std::vector<bool> more;
    long base;
    long pos = 0;
    long failAt = -1;
    int failCode = 5;
};

// Reads the bunch just begun; answers the inodes, or {} when the source ended.
std::vector<long> readBunch(PDRReaderBRX& brx, ThreadThing& tt, int slot, int* rcOut = nullptr) {
    // Needs a slot just handed out by beginBRX. A non-zero code throws away the ids gathered so
    // far, so {} also stands for a source error; callers that must tell the two apart pass rcOut.
    std::vector<long> ids;
    PDR r;
    for (;;) {
        int rc = brx.readBRX(tt, slot, r);
        if (rcOut) *rcOut = rc;
        if (rc) return {};
        ids.push_back(static_cast<long>(r.inode));
        // The last record of a bunch carries a false flag, so the loop stops on it and never reads
        // into the next bunch. A bunch of one record ends after one read.
        if (!r.inBunch) return ids;
    }
}

std::vector<long> range(long from, long to) {
    std::vector<long> v;
    for (long i = from; i < to; i++) v.push_back(i);
    return v;
}

class CountingHook : public HookFun {
public:
    void hookfun() override { calls++; }
    std::atomic<int> calls{0};
};

// Tries the lock from a thread of its own, because the calling thread may be the one holding it,
// and trying a mutex one already holds tells nothing dependable. The join makes rc readable
// afterwards.
bool lockIsFree(MutexThing& m) {
    int rc = -1;
    std::thread t([&] {
        rc = pthread_mutex_trylock(&m.mutex);
        if (rc == 0) pthread_mutex_unlock(&m.mutex);
    });
    t.join();
    return rc == 0;
}

// beginBRX cannot know that the source is empty, so it hands out slot 0 as new. The first read
// meets the source's 42, drops the slot and answers 11; from then on beginBRX itself answers 42.
TEST(PDRReaderBRX, AnEmptySourceDropsItsFirstSlotThenEnds) {
    BunchSource src({});
    PDRReaderBRX brx(src, true);
    ThreadThing tt("t", 1);
    int slot = -1;
    bool isNew = false;
    ASSERT_EQ(brx.beginBRX(tt, slot, &isNew), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(isNew);
    PDR r;
    EXPECT_EQ(brx.readBRX(tt, slot, r), 11);
    // The drop must give the source's lock back too, or a beginBRX from another thread would block
    // for good.
    EXPECT_TRUE(lockIsFree(src));
    EXPECT_EQ(brx.beginBRX(tt, slot, nullptr), 42);
    EXPECT_EQ(brx.final_rc(), 42);
    EXPECT_EQ(brx.final_rc_advice(), 42);
    EXPECT_STREQ(brx.className(), "PDRReaderBRX");
}

TEST(PDRReaderBRX, BunchesComeOutWholeAndClearedSlotsAreReused) {
    BunchSource src({3, 2, 1});
    PDRReaderBRX brx(src, true);
    ThreadThing tt("t", 1);
    int slot = -1;
    ASSERT_EQ(brx.beginBRX(tt, slot, nullptr), 0);
    // The source's own mutex stays held from beginBRX until the bunch's last record is read, so no
    // other thread can move the read position in the middle of a bunch.
    EXPECT_FALSE(lockIsFree(src));
    EXPECT_EQ(readBunch(brx, tt, slot), range(0, 3));
    EXPECT_TRUE(lockIsFree(src));
    EXPECT_EQ(brx.slotAt(0)->state, BunchSlot::checkedIn);
    EXPECT_EQ(brx.slotAt(0)->records, 3u);
    EXPECT_EQ(brx.clearBRX(tt, 0, &tt), 0);
    ASSERT_EQ(brx.beginBRX(tt, slot, nullptr), 0);
    // Slot 0 was cleared and is taken again. It is still held at the next call, which therefore
    // opens slot 1.
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(readBunch(brx, tt, slot), range(3, 5));
    ASSERT_EQ(brx.beginBRX(tt, slot, nullptr), 0);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(readBunch(brx, tt, slot), range(5, 6));
    EXPECT_EQ(brx.clearBRX(tt, 0, &tt), 0);
    EXPECT_EQ(brx.clearBRX(tt, 1, &tt), 0);
    ASSERT_EQ(brx.beginBRX(tt, slot, nullptr), 0);
    int rc = 0;
    EXPECT_EQ(readBunch(brx, tt, slot, &rc), std::vector<long>{});
    EXPECT_EQ(rc, 11);
    EXPECT_EQ(brx.beginBRX(tt, slot, nullptr), 42);
    // The records of the three cleared bunches, 3 + 2 + 1; the slot dropped at the end adds
    // nothing.
    EXPECT_EQ(brx.get_count_cleared(), 6u);
    brx.bump_count_cleared(4);
    EXPECT_EQ(brx.get_count_cleared(), 10u);
}

// The third argument of clearBRX must name the thread the slot was handed to; the first is merely
// the thread making the call. A refusal answers 43 and leaves the slot as it was.
TEST(PDRReaderBRX, ClearingIsTheHoldersOnly) {
    BunchSource src({2, 2});
    PDRReaderBRX brx(src, true);
    ThreadThing a("a", 1), b("b", 2);
    int slot = -1;
    ASSERT_EQ(brx.beginBRX(a, slot, nullptr), 0);
    readBunch(brx, a, slot);
    struct Case {
        const char* why;
        int slot;
        ThreadThing* holder;
    };
    const Case refused[] = {
        {"another holder", 0, &b}, {"no holder", 0, nullptr}, {"a slot not in the table", 7, &a}, {"negative", -1, &a}};
    for (const Case& c : refused) {
        EXPECT_EQ(brx.clearBRX(b, c.slot, c.holder), 43) << c.why;
        EXPECT_EQ(brx.slotAt(0)->state, BunchSlot::checkedIn) << c.why;
    }
    // The receiving thread clears for the serving thread.
    EXPECT_EQ(brx.clearBRX(b, 0, &a), 0);
    // The first clear freed the slot, so the same call is refused the second time, although the
    // holder is right.
    EXPECT_EQ(brx.clearBRX(b, 0, &a), 43);
    EXPECT_EQ(brx.outstandingCount(), 0);
}

// The bunches cover records 0 to 2, 3 to 4, 5 to 8 and 9. The first holder is lost with two
// bunches read out and a third begun.
TEST(PDRReaderBRX, ALostHelpersBunchesComeBackInSlotOrderBeforeAnyNewOne) {
    BunchSource src({3, 2, 4, 1});
    PDRReaderBRX brx(src, true);
    ThreadThing serving("serving", 1), other("other", 2);
    int slot = -1;
    ASSERT_EQ(brx.beginBRX(serving, slot, nullptr), 0);
    readBunch(brx, serving, slot);
    ASSERT_EQ(brx.beginBRX(serving, slot, nullptr), 0);
    readBunch(brx, serving, slot);
    // It fails inside its third bunch, holding the bunch-read lock.
    ASSERT_EQ(brx.beginBRX(serving, slot, nullptr), 0);
    EXPECT_EQ(slot, 2);
    PDR r;
    ASSERT_EQ(brx.readBRX(serving, slot, r), 0);
    unsigned records = 99;
    EXPECT_EQ(brx.recoverBRX(serving, records), 0);
    // Counts the two bunches that were read out, 3 + 2. The third, broken off after one of its
    // four records, is not included.
    EXPECT_EQ(records, 5u);
    EXPECT_TRUE(lockIsFree(src));
    // Lost bunches still count as outstanding, so the reader cannot report its end before they
    // have been handed out again and cleared.
    EXPECT_EQ(brx.outstandingCount(), 3);

    // The third bunch comes back from its first record, 5, although the lost thread had already
    // read that one.
    const std::vector<long> expected[] = {range(0, 3), range(3, 5), range(5, 9)};
    // Each bunch is cleared before the next begin, so a free slot is at hand from the second round
    // on. The next lost slot must still come first, which is why slot equals i.
    for (int i = 0; i < 3; i++) {
        bool isNew = true;
        ASSERT_EQ(brx.beginBRX(other, slot, &isNew), 0);
        EXPECT_EQ(slot, i);
        EXPECT_FALSE(isNew);
        EXPECT_EQ(readBunch(brx, other, slot), expected[i]);
        EXPECT_EQ(brx.clearBRX(other, slot, &other), 0);
    }
    bool isNew = false;
    ASSERT_EQ(brx.beginBRX(other, slot, &isNew), 0);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(readBunch(brx, other, slot), range(9, 10));
    // A slot once lost and then re-issued is lost again with its own start.
    records = 0;
    brx.recoverBRX(other, records);
    EXPECT_EQ(records, 1u);
    ASSERT_EQ(brx.beginBRX(serving, slot, &isNew), 0);
    EXPECT_EQ(readBunch(brx, serving, slot), range(9, 10));
    EXPECT_EQ(brx.clearBRX(serving, slot, &serving), 0);
    ASSERT_EQ(brx.beginBRX(serving, slot, &isNew), 0);
    EXPECT_EQ(readBunch(brx, serving, slot), std::vector<long>{});
    EXPECT_EQ(brx.beginBRX(serving, slot, nullptr), 42);
    // 3 + 2 + 4 + 1: a bunch counts when it is cleared, not when it is handed out, so the
    // re-issued ones count once.
    EXPECT_EQ(brx.get_count_cleared(), 10u);
}

// One bunch outstanding, the source ended: the state in which consumers wait.
void leaveOneBunchOutstanding(PDRReaderBRX& brx, ThreadThing& holder) {
    // Needs a source with exactly one bunch. That bunch stays in slot 0, uncleared; the second
    // begin opens a slot whose read meets the end and drops it with 11. The ASSERT macros leave
    // just this helper, not the calling test.
    int slot = -1;
    ASSERT_EQ(brx.beginBRX(holder, slot, nullptr), 0);
    readBunch(brx, holder, slot);
    ASSERT_EQ(brx.beginBRX(holder, slot, nullptr), 0);
    int rc = 0;
    readBunch(brx, holder, slot, &rc);
    ASSERT_EQ(rc, 11);
}

// The source has ended, but the holder could still be lost and its bunch come back, so the waiters
// may not be told 42 yet. One clear settles it and must wake all three.
TEST(PDRReaderBRX, WaitersWithoutAHookWakeWhenTheLastBunchIsClearedAndAllEnd) {
    BunchSource src({2});
    PDRReaderBRX brx(src, true);
    ThreadThing holder("holder", 0);
    leaveOneBunchOutstanding(brx, holder);
    std::atomic<int> returned{0};
    // Each waiter writes an element of its own, and the vector is read after the joins, so it
    // needs no lock.
    std::vector<int> results(3, -1);
    std::vector<std::unique_ptr<ThreadThing>> tts;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++) tts.emplace_back(new ThreadThing("waiter", i + 1));
    for (int i = 0; i < 3; i++) {
        waiters.emplace_back([&, i] {
            int slot;
            results[i] = brx.beginBRX(*tts[i], slot, nullptr);
            returned++;
        });
    }
    // Gives the waiters time to block. On a slow machine the check below becomes weaker but does
    // not fail, since a waiter that has not started has not returned either.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(returned.load(), 0);
    EXPECT_EQ(brx.clearBRX(holder, 0, &holder), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(results, (std::vector<int>{42, 42, 42}));
    EXPECT_EQ(brx.final_rc(), 42);
}

// With a hook set, beginBRX answers 11 where it would otherwise block. The caller is expected to
// try again once the hook has been called.
TEST(PDRReaderBRX, WithANotifyHookAWaiterIsToldToComeBack) {
    BunchSource src({2});
    PDRReaderBRX brx(src, true);
    CountingHook hook;
    brx.set_notify(&hook);
    ThreadThing holder("holder", 0), other("other", 1);
    leaveOneBunchOutstanding(brx, holder);
    int slot;
    EXPECT_EQ(brx.beginBRX(other, slot, nullptr), 11);
    EXPECT_TRUE(lockIsFree(src));
    // Earlier steps may have called the hook already, so the test compares with the count just
    // before the clear.
    int before = hook.calls;
    EXPECT_EQ(brx.clearBRX(holder, 0, &holder), 0);
    EXPECT_GT(hook.calls, before);
    EXPECT_EQ(brx.beginBRX(other, slot, nullptr), 42);
}

TEST(PDRReaderBRX, AnInterruptStopsAWaiterWithItsCode) {
    BunchSource src({2});
    PDRReaderBRX brx(src, true);
    ThreadThing holder("holder", 0), waiter("waiter", 1);
    leaveOneBunchOutstanding(brx, holder);
    int result = -1;
    std::thread t([&] {
        int slot;
        result = brx.beginBRX(waiter, slot, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static CodePlace place("test_interrupt");
    brx.interrupt(place, &holder, waiter, 4, "test");
    t.join();
    EXPECT_EQ(result, 4);
    // beginBRX hands over the interrupt code and resets it, so the thread's next call is not
    // stopped by the same interrupt.
    EXPECT_EQ(waiter.interrupt, 0);
    // The interrupt ends one thread's wait and not the reader, whose final code is still unset.
    EXPECT_EQ(brx.final_rc(), 0);
}

TEST(PDRReaderBRX, ASourceErrorEndsHandingOutForEveryone) {
    BunchSource src({2, 3});
    // The second bunch holds records 2 to 4, so the read fails on its second record, after record
    // 2 has been delivered.
    src.failAt = 3;
    PDRReaderBRX brx(src, true);
    CountingHook hook;
    ThreadThing a("a", 1), b("b", 2);
    int slot;
    ASSERT_EQ(brx.beginBRX(a, slot, nullptr), 0);
    readBunch(brx, a, slot);
    // Set after the first bunch, so that the calls counted below stem from the failing one.
    brx.set_notify(&hook);
    ASSERT_EQ(brx.beginBRX(b, slot, nullptr), 0);
    int rc = 0;
    EXPECT_EQ(readBunch(brx, b, slot, &rc), std::vector<long>{});
    EXPECT_EQ(rc, 5);
    EXPECT_GT(hook.calls, 0);
    EXPECT_TRUE(lockIsFree(src));
    // The slot being read was dropped; what was read of it counts as cleared.
    EXPECT_EQ(brx.slotAt(slot)->state, BunchSlot::free);
    EXPECT_EQ(brx.get_count_cleared(), 1u);
    // Thread a did not meet the error itself and still holds slot 0 uncleared, yet it gets the
    // source's code at once instead of waiting.
    EXPECT_EQ(brx.beginBRX(a, slot, nullptr), 5);
    EXPECT_EQ(brx.final_rc(), 5);
}

// p_vec_delix releases the slots on the free chain. Released table positions become null and are
// not used again: with 0 and 2 gone and 1 still held, the next bunch gets slot 3.
TEST(PDRReaderBRX, ReleasingFreeSlotsStopsAtABrokenChainAndLaterSlotsAppend) {
    BunchSource src({1, 1, 1, 1});
    PDRReaderBRX brx(src, true);
    ThreadThing tt("t", 1);
    int slot;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(brx.beginBRX(tt, slot, nullptr), 0);
        readBunch(brx, tt, slot);
    }
    brx.clearBRX(tt, 0, &tt);
    brx.clearBRX(tt, 2, &tt);
    brx.p_vec_delix();
    EXPECT_EQ(brx.slotAt(0), nullptr);
    EXPECT_EQ(brx.slotAt(2), nullptr);
    ASSERT_NE(brx.slotAt(1), nullptr);
    ASSERT_EQ(brx.beginBRX(tt, slot, nullptr), 0);
    EXPECT_EQ(slot, 3);
    readBunch(brx, tt, slot);
    // The slot freed last heads the chain, so clearing 3 and then 1 links 1 to 3. The release
    // below frees 1, finds 3 not marked free and stops there.
    brx.clearBRX(tt, 3, &tt);
    brx.clearBRX(tt, 1, &tt);
    // Slot 1 heads the chain; a corrupt link stops the release there.
    brx.slotAt(3)->state = BunchSlot::checkedIn;
    {
        RunStreamCapture dbg(sidbug);
        debugg = true;
        brx.p_vec_delix();
        debugg = false;
        EXPECT_NE(dbg.text().find("~ [X] p_vec_delix error (3,"), std::string::npos);
    }
    EXPECT_EQ(brx.slotAt(1), nullptr);
    EXPECT_NE(brx.slotAt(3), nullptr);
    brx.slotAt(3)->state = BunchSlot::free;
}

TEST(PDRReaderBRXDeathTest, ACorruptFreeChainAtCheckoutEndsTheProcessWith14) {
    // In this style the child process runs the test binary afresh up to this statement instead of
    // continuing from a bare fork, which matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child. Slot 0 is cleared and so heads the free chain; marking it
    // checkedIn makes the next beginBRX find a chain entry that is not free. Exit code and error
    // output must both match.
    EXPECT_EXIT(
        {
            BunchSource src({1, 1});
            PDRReaderBRX brx(src, true);
            ThreadThing tt("t", 1);
            int slot;
            brx.beginBRX(tt, slot, nullptr);
            readBunch(brx, tt, slot);
            brx.clearBRX(tt, 0, &tt);
            brx.slotAt(0)->state = BunchSlot::checkedIn;
            brx.beginBRX(tt, slot, nullptr);
        },
        ::testing::ExitedWithCode(14), "\\[X\\] checkoutBRX error \\(0,0x[0-9a-f]+,2\\)\\. Report to NQX service\\.");
}

// ---- Round robin ----

struct Lists {
    explicit Lists(const std::vector<std::vector<int>>& sizes) {
        for (const auto& s : sizes) {
            // The size is taken before the new source is added, so list i gets base 100000 * i,
            // and an id tells its list: 200005 is record 5 of list 2. A list must stay below
            // 100000 records to keep ids distinct.
            sources.emplace_back(new BunchSource(s, 100000L * static_cast<long>(sources.size())));
            readers.emplace_back(new PDRReaderBRX(*sources.back(), true));
            mmx.append(readers.back().get());
        }
    }
    // Members are destroyed in reverse order: first mmx, which was given plain pointers to the
    // readers, then the readers, which refer to the sources. Keep this order of declaration.
    std::vector<std::unique_ptr<BunchSource>> sources;
    std::vector<std::unique_ptr<PDRReaderBRX>> readers;
    PDRReaderMMX mmx;
};

// Begins a bunch with the round-robin reader, passing over dropped slots.
int beginReading(PDRReaderMMX& mmx, ThreadThing& tt, int& slot, std::vector<long>& ids) {
    // Each turn begins a new bunch, possibly in another list. A dropped slot needs no clear, as it
    // is already free. On 0 the caller holds the slot and has to clear it.
    for (;;) {
        int rc = mmx.beginBRX(tt, slot, nullptr);
        if (rc) return rc;
        ids.clear();
        PDR r;
        for (;;) {
            rc = mmx.readBRX(tt, slot, r);
            if (rc) break;
            ids.push_back(static_cast<long>(r.inode));
            if (!r.inBunch) return 0;
        }
        // 11 means that this list had just ended, while another may still give; any other code is
        // passed to the caller.
        if (rc != 11) return rc;
    }
}

// A combined slot carries the list's index from bit 20 upwards and the list's own slot below it.
// List 2, slot 5 is 2 * 1048576 + 5 = 2097157.
TEST(PDRReaderMMX, ACombinedSlotNamesTheListAndItsSlot) {
    Lists l({{}, {}, {1, 1, 1, 1, 1, 1, 1, 1}});
    ThreadThing early("early", 1), tt("tt", 2);
    int slot;
    // List 2's slots 0 to 4 are taken outside the round robin.
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(l.readers[2]->beginBRX(early, slot, nullptr), 0);
        readBunch(*l.readers[2], early, slot);
    }
    std::vector<long> ids;
    ASSERT_EQ(beginReading(l.mmx, tt, slot, ids), 0);
    EXPECT_EQ(slot, (2 << 20) | 5);
    EXPECT_EQ(ids, std::vector<long>{200005});
    EXPECT_EQ(l.mmx.clearBRX(tt, slot, &tt), 0);
    EXPECT_EQ(l.readers[2]->slotAt(5)->state, BunchSlot::free);
    // The lists are numbered 0 to 2, so index 3 names none and the clear is refused like that of
    // an unknown slot.
    EXPECT_EQ(l.mmx.clearBRX(tt, (3 << 20) | 1, &tt), 43);
    EXPECT_STREQ(l.mmx.className(), "PDRReaderMMX");
}

// Each list is driven to its end on its own, outside the round robin, which must then find this
// out by asking them. With no lists at all the answer is 42 as well.
TEST(PDRReaderMMX, ListsThatHaveAllEndedAnswer42AtOnce) {
    Lists l({{}, {}, {}});
    ThreadThing tt("tt", 1);
    int slot;
    for (auto& r : l.readers) {
        ASSERT_EQ(r->beginBRX(tt, slot, nullptr), 0);
        readBunch(*r, tt, slot);
        ASSERT_EQ(r->beginBRX(tt, slot, nullptr), 42);
    }
    EXPECT_EQ(l.mmx.beginBRX(tt, slot, nullptr), 42);
    EXPECT_EQ(l.mmx.final_rc(), 42);
    PDRReaderMMX none;
    EXPECT_EQ(none.beginBRX(tt, slot, nullptr), 42);
}

// List 0 has three bunches out and the others none. With the bound used further down, 3 / 3 + 1 =
// 2, list 0 is over its share and is passed over while another list can give.
TEST(PDRReaderMMX, AListBeyondItsShareIsSkippedUntilNoOtherCanGive) {
    Lists l({{1, 1, 1, 1, 1, 1}, {1}, {}});
    ThreadThing early("early", 1), tt("tt", 2);
    int slot;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(l.readers[0]->beginBRX(early, slot, nullptr), 0);
        readBunch(*l.readers[0], early, slot);
    }
    std::vector<long> ids;
    // List 0 holds three outstanding bunches, beyond its share: list 1 first.
    ASSERT_EQ(beginReading(l.mmx, tt, slot, ids), 0);
    EXPECT_EQ(slot >> 20, 1);
    EXPECT_EQ(ids, std::vector<long>{100000});
    EXPECT_EQ(l.mmx.clearBRX(tt, slot, &tt), 0);
    // Lists 1 and 2 end; only list 0 can give, and the second pass takes it.
    ASSERT_EQ(beginReading(l.mmx, tt, slot, ids), 0);
    EXPECT_EQ(slot >> 20, 0);
    // Records 0 to 2 went to the other thread and are still outstanding, so list 0 continues with
    // record 3.
    EXPECT_EQ(ids, range(3, 4));
}

// Both lists ended with one bunch each outstanding, held by `serving`.
void holdTheLastBunchOfEach(Lists& l, ThreadThing& serving, std::vector<int>& slots) {
    // Needs two lists of one bunch each. The slots are stored in the order they were handed out,
    // and the callers do not depend on which list came first.
    for (int i = 0; i < 2; i++) {
        int slot;
        std::vector<long> ids;
        ASSERT_EQ(beginReading(l.mmx, serving, slot, ids), 0);
        slots.push_back(slot);
    }
    // Each list learns its end from a dropped slot.
    for (auto& r : l.readers) {
        int s2;
        ASSERT_EQ(r->beginBRX(serving, s2, nullptr), 0);
        ASSERT_EQ(readBunch(*r, serving, s2), std::vector<long>{});
    }
}

TEST(PDRReaderMMX, AConsumerToldToComeBackSleepsUntilAListChanges) {
    Lists l({{2}, {3}});
    ThreadThing serving("serving", 1), consumer("consumer", 2);
    std::vector<int> held;
    holdTheLastBunchOfEach(l, serving, held);
    // Atomic because the main thread looks at it while the consumer may be writing it. The -1
    // shows that beginBRX has not returned.
    std::atomic<int> result{-1};
    std::thread t([&] {
        int slot;
        result = l.mmx.beginBRX(consumer, slot, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(l.mmx.clearBRX(serving, held[0], &serving), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first clear ends one list, but the other still has a bunch out. The consumer may wake to
    // look, yet must go back to waiting instead of answering 42.
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(l.mmx.clearBRX(serving, held[1], &serving), 0);
    t.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(l.mmx.final_rc(), 42);
    EXPECT_EQ(l.mmx.get_count_cleared(), 5u);
}

TEST(PDRReaderMMX, AnInterruptStopsAConsumerWaitingForANotification) {
    Lists l({{2}, {3}});
    ThreadThing serving("serving", 1), consumer("consumer", 2);
    std::vector<int> held;
    holdTheLastBunchOfEach(l, serving, held);
    int result = -1;
    std::thread t([&] {
        int slot;
        result = l.mmx.beginBRX(consumer, slot, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static CodePlace place("test_mmx_interrupt");
    l.mmx.interrupt(place, &serving, consumer, 4, "test");
    t.join();
    EXPECT_EQ(result, 4);
    EXPECT_EQ(consumer.interrupt, 0);
}

// The lost thread holds the first bunch of each list, 2 + 3 = 5 records. One recoverBRX call on
// the round-robin reader has to reach both lists.
TEST(PDRReaderMMX, ALostConsumersBunchesInEveryListComeBack) {
    Lists l({{2, 1}, {3, 1}});
    ThreadThing serving("serving", 1), other("other", 2);
    std::vector<int> held;
    for (int i = 0; i < 2; i++) {
        int slot;
        std::vector<long> ids;
        ASSERT_EQ(beginReading(l.mmx, serving, slot, ids), 0);
        held.push_back(slot);
    }
    unsigned records = 0;
    EXPECT_EQ(l.mmx.recoverBRX(serving, records), 0);
    EXPECT_EQ(records, 5u);
    std::vector<std::vector<long>> again;
    for (int i = 0; i < 2; i++) {
        int slot;
        std::vector<long> ids;
        ASSERT_EQ(beginReading(l.mmx, other, slot, ids), 0);
        again.push_back(ids);
        EXPECT_EQ(l.mmx.clearBRX(other, slot, &other), 0);
    }
    // Either list may hand its lost bunch out first, so the two are sorted before the comparison.
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, (std::vector<std::vector<long>>{range(0, 2), range(100000, 100003)}));
    PDR r;
    int rc;
    int count = 0;
    while ((rc = l.mmx.read(other, r)) == 0) count++;
    EXPECT_EQ(rc, 42);
    EXPECT_EQ(count, 2);
    // 2 + 1 + 3 + 1. The last two records came through read, and the test clears nothing for them,
    // so read must clear its bunches itself.
    EXPECT_EQ(l.mmx.get_count_cleared(), 7u);
}

// Three rounds hand out three bunches and clear one, so the outstanding number keeps growing, to
// 40 after 60 rounds, and the share is checked over a range of loads.
TEST(PDRReaderMMX, ABunchGoesToAListWithinItsSharePlusOne) {
    Lists l({std::vector<int>(40, 2), std::vector<int>(40, 3), std::vector<int>(40, 1)});
    ThreadThing tt("tt", 1);
    std::vector<int> held;
    for (int round = 0; round < 60; round++) {
        std::vector<int> before;
        int total = 0;
        for (auto& r : l.readers) {
            before.push_back(r->outstandingCount());
            total += before.back();
        }
        int slot;
        std::vector<long> ids;
        ASSERT_EQ(beginReading(l.mmx, tt, slot, ids), 0);
        // The counts are those from before this bunch was handed out, and the division drops the
        // remainder: with 4 outstanding, the chosen list may have held at most 4 / 3 + 1 = 2.
        EXPECT_LE(before[slot >> 20], total / 3 + 1) << round;
        held.push_back(slot);
        // Clear the oldest now and then, as helpers report.
        if (round % 3 == 2) {
            EXPECT_EQ(l.mmx.clearBRX(tt, held.front(), &tt), 0);
            held.erase(held.begin());
        }
    }
}

TEST(PDRReaderMMX, LocalThreadsReadEveryRecordOnceAndTheReaderEndsWith42) {
    Lists l({std::vector<int>(300, 3), std::vector<int>(200, 5), std::vector<int>(500, 1)});
    // Indexed by record id, hence room for three lists of 100000 ids, though just 2400 of them
    // exist.
    std::vector<std::atomic<int>> seen(300000);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<ThreadThing>> tts;
    std::atomic<int> bad{0};
    // Filled before any thread starts, because the threads index this vector and growing it
    // meanwhile could move its elements.
    for (int t = 0; t < 8; t++) tts.emplace_back(new ThreadThing("exec", t));
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            PDR r;
            int rc;
            long previous = -1;
            while ((rc = l.mmx.read(*tts[t], r)) == 0) {
                long id = static_cast<long>(r.inode);
                // Inside a bunch the records come in order.
                if (previous >= 0 && id != previous + 1) bad++;
                // After the last record of a bunch the next one may come from any list and
                // position, so -1 switches the order check off for one record.
                previous = r.inBunch ? id : -1;
                seen[id]++;
            }
            if (rc != 42) bad++;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    long total = 0;
    for (int i = 0; i < 3; i++)
        for (long k = 0; k < l.sources[i]->records(); k++) {
            EXPECT_EQ(seen[100000 * i + k].load(), 1) << i << ":" << k;
            total++;
        }
    EXPECT_EQ(total, 900 + 1000 + 500);
    EXPECT_EQ(l.mmx.final_rc(), 42);
    EXPECT_EQ(l.mmx.get_count_cleared(), static_cast<UInt64>(total));
}

// ---- Stress: serving threads with helpers that die ----

// One serving thread and its simulated helper. The helper "executes" the
// bunches handed to it and has the receiving side clear them; now and then
// it dies, and its serving thread takes its bunches back. The serving thread
// itself sometimes loses its connection inside a bunch.
class ServingThread {
public:
    // The seed differs by index, so the threads break off at different points. The reader, the
    // counters and the lengths are held by reference and must outlive this object.
    ServingThread(PDRReaderBRX& reader, int index, std::vector<std::atomic<int>>& completed,
                  const std::vector<long>& bunchLength)
        : brx(reader), done(completed), lengths(bunchLength), tt("serving", index), seed(index * 7919 + 1) {}

    // This thread reads bunches and queues them; the helper clears them in this thread's name. It
    // ends on 42, which cannot come while a bunch is outstanding. A helper that dies leaves its
    // bunch uncleared, so its loss is dealt with before the loop can end.
    void run() {
        startHelper();
        for (;;) {
            int slot = -1;
            int rc = brx.beginBRX(tt, slot, nullptr);
            if (rc == 42) break;
            if (rc == 4) {
                takeBackFromDeadHelper();
                continue;
            }
            if (rc != 0) {
                failures++;
                break;
            }
            std::vector<long> ids;
            PDR r;
            bool brokeInside = false;
            do {
                rc = brx.readBRX(tt, slot, r);
                if (rc) break;
                ids.push_back(static_cast<long>(r.inode));
                // Tested only when more records follow, so the break falls strictly inside a
                // bunch, while this thread still holds the bunch-read lock.
                if (r.inBunch && rand_r(&seed) % 400 == 0) {
                    brokeInside = true;
                    break;
                }
            } while (r.inBunch);
            if (brokeInside) {
                // The connection broke inside a bunch: the helper's reports
                // no longer count, and the lock goes with the recovery.
                {
                    // Must precede recoverBRX: from the recovery on, the helper's clears may be
                    // refused, and without the flag they would count as unexpected.
                    std::lock_guard<std::mutex> g(m);
                    abandoned = true;
                }
                unsigned records = 0;
                brx.recoverBRX(tt, records);
                // The old helper is joined before this thread begins another bunch. Otherwise a
                // slot handed again to the same holder could be cleared by a stale queue entry.
                stopHelper(true);
                recoveries++;
                startHelper();
                continue;
            }
            if (rc == 11) continue;
            if (rc != 0) {
                failures++;
                break;
            }
            // A bunch is always whole and starts where a bunch starts.
            if (lengths[ids.front()] != static_cast<long>(ids.size())) failures++;
            for (size_t i = 1; i < ids.size(); i++)
                if (ids[i] != ids[0] + static_cast<long>(i)) failures++;
            {
                std::lock_guard<std::mutex> g(m);
                queue.push_back({slot, std::move(ids)});
            }
            cv.notify_one();
            // Catches a death that happened while this thread was reading, so the bunches go back
            // before it asks for another.
            if (helperDead.load()) takeBackFromDeadHelper();
        }
        // The helper clears a bunch first and counts its records after that, so 42 can arrive
        // before the counting is done. The join makes the counts complete.
        stopHelper(false);
    }

    int failures = 0;
    int recoveries = 0;

private:
    struct Bunch {
        int slot;
        std::vector<long> ids;
    };

    // The previous helper must have been joined, as assigning to a running std::thread ends the
    // process. With no helper running, the fields can be reset without the lock. Whatever is left
    // in the queue has already been taken back by recoverBRX.
    void startHelper() {
        helperTT.reset(new ThreadThing("helper", tt.index));
        helperDead = false;
        abandoned = false;
        stopping = false;
        queue.clear();
        helper = std::thread([this] { helperLoop(); });
    }

    // Without abandon the helper still works off its queue before it returns; with abandon it
    // quits at its next look at the queue.
    void stopHelper(bool abandon) {
        {
            std::lock_guard<std::mutex> g(m);
            stopping = true;
            if (abandon) abandoned = true;
        }
        cv.notify_one();
        helper.join();
    }

    void takeBackFromDeadHelper() {
        // A helper can die just as this thread breaks off inside a bunch. That path replaces the
        // helper and clears the flag, but the interrupt is still pending, so the next beginBRX
        // answers 4 with nothing left to take back.
        if (!helperDead.load()) return;  // an interrupt already handled
        helper.join();
        unsigned records = 0;
        brx.recoverBRX(tt, records);
        static CodePlace resetPlace("test_reset");
        // When the death was noticed through helperDead and not through beginBRX, the helper's
        // code 4 is still set on tt; 0 wipes it. This has to follow the join, since the helper
        // sets its flag before it sends the interrupt.
        brx.interrupt(resetPlace, &tt, tt, 0, "reset");
        recoveries++;
        startHelper();
    }

    void helperLoop() {
        for (;;) {
            Bunch b;
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [this] { return stopping || !queue.empty(); });
                // Woken with an empty queue means stopping is set and the work is done; abandoned
                // leaves even when bunches are waiting.
                if (abandoned || queue.empty()) return;
                b = std::move(queue.front());
                queue.pop_front();
            }
            // About one bunch in 60 ends the helper before the clear, so the bunch in hand stays
            // outstanding, its records uncounted, until the serving thread takes it back.
            if (rand_r(&seed2) % 60 == 0) {
                // The helper dies; its serving thread hears of it.
                helperDead = true;
                static CodePlace lostPlace("test_helper_lost");
                // The flag above is set first. The other way round, the serving thread could get
                // the 4, see no dead helper and wait again with its interrupt used up.
                brx.interrupt(lostPlace, helperTT.get(), tt, 4, "lost");
                return;
            }
            int rc = brx.clearBRX(*helperTT, b.slot, &tt);
            if (rc == 0) {
                // Counted only after an accepted clear, so a bunch that was taken back and handed
                // out again is credited to the thread whose clear succeeded.
                for (long id : b.ids) done[id]++;
            } else {
                // A refusal is expected only once the serving thread has given up this helper; the
                // lock is needed to read that flag.
                std::lock_guard<std::mutex> g(m);
                if (!abandoned) unexpectedClears++;
            }
        }
    }

public:
    int unexpectedClears = 0;

private:
    PDRReaderBRX& brx;
    std::vector<std::atomic<int>>& done;
    const std::vector<long>& lengths;
    ThreadThing tt;
    unsigned seed;
    // Used by the helper alone, as seed is by the serving thread. Successive helpers continue the
    // same sequence, each starting after the one before was joined.
    unsigned seed2 = 12345;
    std::unique_ptr<ThreadThing> helperTT;
    std::thread helper;
    // Guards queue, stopping and abandoned while a helper runs. helperDead is atomic instead,
    // because it is read and written outside this lock.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Bunch> queue;
    bool stopping = false;
    bool abandoned = false;
    std::atomic<bool> helperDead{false};
};

// Random bunch sizes 1 to 8 for about n records; lengths[first record of a
// bunch] = its size, indexed by record id (base + position).
std::vector<int> randomBunches(long n, unsigned seed, long base, std::vector<long>& lengths) {
    // The total may pass n by up to 7: from 39999 a last bunch of 8 gives 40007. lengths needs
    // room for base plus that. The seed is a copy, so equal arguments give equal sizes.
    std::vector<int> sizes;
    long total = 0;
    while (total < n) {
        sizes.push_back(1 + static_cast<int>(rand_r(&seed) % 8));
        // Stored before total moves on, so the index is the bunch's first id: sizes 3 and 5 from
        // base 100000 set entries 100000 and 100003.
        lengths[base + total] = sizes.back();
        total += sizes.back();
    }
    return sizes;
}

// Eight serving threads over the reader; every record must be completed by
// exactly one of them.
void runServingThreads(PDRReaderBRX& reader, const std::vector<long>& lengths, long records) {
    std::vector<std::atomic<int>> completed(lengths.size());
    std::vector<std::unique_ptr<ServingThread>> consumers;
    for (int i = 0; i < 8; i++) consumers.emplace_back(new ServingThread(reader, i + 1, completed, lengths));
    std::vector<std::thread> threads;
    for (auto& c : consumers) threads.emplace_back([&c] { c->run(); });
    for (auto& t : threads) t.join();

    int recoveries = 0;
    for (auto& c : consumers) {
        EXPECT_EQ(c->failures, 0);
        EXPECT_EQ(c->unexpectedClears, 0);
        recoveries += c->recoveries;
    }
    // Makes sure that losses really occurred; without them the checks below would say little about
    // re-issued bunches.
    EXPECT_GT(recoveries, 0);
    long done = 0, wrong = 0;
    for (size_t i = 0; i < completed.size(); i++) {
        int n = completed[i].load();
        done += n;
        wrong += n > 1;
    }
    // No id completed twice, together with a sum equal to the number of records, means each record
    // was completed exactly once, so a missing one needs no check of its own.
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(done, records);
    EXPECT_EQ(reader.get_count_cleared(), static_cast<UInt64>(records));
    EXPECT_EQ(reader.final_rc(), 42);
    EXPECT_EQ(reader.outstandingCount(), 0);
}

TEST(PDRReaderBRXStress, EveryBunchIsCompletedByExactlyOneConsumerDespiteDyingHelpers) {
    std::vector<long> lengths(50000, 0);
    std::vector<int> sizes = randomBunches(40000, 99, 0, lengths);
    BunchSource src(sizes);
    PDRReaderBRX brx(src, true);
    runServingThreads(brx, lengths, src.records());
}

TEST(PDRReaderBRXStress, RoundRobinOverThreeListsWithDyingHelpers) {
    std::vector<long> lengths(300000, 0);
    std::vector<std::vector<int>> sizes;
    // Lists of about 10000, 15000 and 20000 records. The base must match the one Lists gives its
    // sources, or the lengths would be looked up under the wrong ids.
    for (int i = 0; i < 3; i++) sizes.push_back(randomBunches(10000 + 5000 * i, 7 + i, 100000L * i, lengths));
    Lists l(sizes);
    long records = 0;
    for (auto& src : l.sources) records += src->records();
    // The round-robin reader stands in for a single one here. The serving threads pass its
    // combined slots back unchanged, so the same code runs over one list or three.
    runServingThreads(l.mmx, lengths, records);
}

}  // namespace
