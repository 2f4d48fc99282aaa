// The inode-scan bunch server and its receiver.
#include "util/scan/iscanmulti.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/combolist.h"
#include "util/run/runsettings.h"
#include "util/run/xsproto.h"
#include "util/scan/migpolicy.h"

// Serves a name list to a helper in bunches while a second thread takes in the records that come
// back. serv2 starts that thread, sends, and waits until enough of the last bunch is answered;
// pdr_rcvr counts the answers and wakes it. The counters sent, done and received, with sendLimit,
// waiting and finished, are shared under this object's own lock. At the end serv2 joins the thread
// and compares sent with done to detect a loss.
IscanMulti::IscanMulti(PDRFileListReader* r, PDRWriter* w, MutexThing* wl, MigPolicyMTDR* v, ThreadThing* s,
                       int index)
    : CondyThing(), sent(0), done(0), received(0), sendLimit(0), finished(false), waiting(false), receiverRc(0),
      reader(r), writer(w), writerLock(wl), visitor(v), server(s), receiver(new ThreadThing("pdr_rcvr", index)) {}

// Only the receiver is owned. Its thread runs on it, so serv2 must have joined that thread first.
IscanMulti::~IscanMulti() { delete receiver; }

// Rounds iscanIPB down to a power of two so that a mask can cut inodes into blocks: 100 gives
// blocks of 64, and a chunk of 1000 may grow to 1064 records to finish its block. With chunkXXIPB
// the mask 0 puts all inodes in one block and the bunch stops at chunk.
void IscanMulti::bunch_shape(unsigned long long& chunk, unsigned long long& mask, unsigned long long& most) {
    chunk = iscanChunk > 0 ? static_cast<unsigned long long>(iscanChunk) : 1;
    if (chunkXXIPB) {
        mask = 0;
        most = chunk;
        return;
    }
    unsigned long long granule = 1;
    if (iscanIPB >= 2)
        while (granule * 2 <= static_cast<unsigned long long>(iscanIPB)) granule *= 2;
    mask = ~(granule - 1);
    most = chunk + granule;
}

// Fills slots from the front and returns how many were used; slots must hold at least most
// entries. serv2 looks at readRc only when nothing was taken, so records read before an end or
// error still go out.
unsigned IscanMulti::take_bunch(Inode2NameDBReader& list, std::vector<fcString>& slots, unsigned long long chunk,
                                unsigned long long mask, unsigned long long most, char eor, int& readRc) {
    unsigned n = 0;
    unsigned long long block = 0;
    readRc = 0;
    fcString name, dir;
    while (n < most) {
        unsigned long long ino = 0, gen = 0;
        unsigned short type = 0;
        readRc = list.readNext(ino, gen, &name, &dir, &type);
        if (readRc != 0) break;
        // Past the chunk size, a record of another block ends the bunch and
        // goes back to the list for the next one.
        if (n >= chunk && (ino & mask) != block) {
            list.pushBack(ino, gen, &name, &dir, &type);
            break;
        }
        if (n + 1 == chunk) block = ino & mask;
        fcString& slot = slots[n];
        slot.set("", 0);
        // Lengths precede the name and directory, so these may contain any separator: inode 42,
        // generation 3, "a.txt" in "d/e" gives 000000000000002a:3:5!a.txt:3!d/e.
        slot.appendf("%016llx:%llx:%d!", ino, gen, name.length());
        slot.append(name.c_str(), name.length());
        slot.appendf(":%d!", dir.length());
        slot.append(dir.c_str(), dir.length());
        slot.append(&eor, 1);
        n++;
    }
    return n;
}

void* IscanMulti::pdr_rcvr(void* self) {
    static_cast<IscanMulti*>(self)->pdr_rcvr();
    return nullptr;
}

void IscanMulti::pdr_rcvr() {
    static CodePlace cpRead("pdr_rcvr1");
    static CodePlace cpCount("pdr_rcvr2");
    static CodePlace cpEnd("pdr_rcvr3");
    static CodePlace cpStats("pdr_rcvr.stats");
    ThreadThing& self = *receiver;
    const UInt32 hash = visitor->hash & 0xffffffu;
    int rc;
    for (;;) {
        PDRal rec;
        self.waitingPlace = &cpRead;
        self.state = "PDRFileListReader.read";
        rc = reader->read(rec);
        if (rc != 0) break;
        // The rule number travels XORed with the policy's 24-bit hash: with hash 0xabc123,
        // 0xabc121 is rule 2. A record made under another hash usually falls out of range and is
        // then neither counted for a rule nor written.
        int rn = static_cast<Int32>(rec.rule ^ hash);
        bool valid = rn >= 0 && rn < visitor->nRules;
        bool writeIt = false;
        visitor->statsLock.lock(cpStats, &self);
        if (rn == -1) {
            visitor->noRule++;
        } else if (valid) {
            int t = visitor->ruleType(rn);
            if (t == -1) {
                visitor->noRule++;
            } else if (t != -2) {
                visitor->stats[rn].hits++;
                visitor->stats[rn].kbHit += rec.kb;
            }
            pcMigrateRule* r = visitor->rule(rn);
            writeIt = r && !r->excludeFlag() && t != ExcludeRuleType;
        }
        visitor->statsLock.unlock(cpStats, &self);

        lock(cpCount, &self);
        received++;
        // One file can bring several records; only the last counts in done, which keeps done
        // comparable with sent.
        if (!rec.more_in_bunch()) done++;
        if (waiting && done >= sendLimit) {
            if (int e = signal(cpCount, &self)) fprintf(siderr, CATMSG(27, 179), strerror(e));
            waiting = false;
        }
        unlock(cpCount, &self);

        if (writeIt && writer) {
            if (writerLock) writerLock->lock(cpCount, &self);
            writer->write(rec);
            if (writerLock) writerLock->unlock(cpCount, &self);
        }
    }
    if (rc != 42) {
        reader->set_warnC(rc);
        fprintf(siderr, CATMSG(27, 304), reader->strerror(rc), rc);
        impact(IMPACT_SERIOUS, 1);
    }
    lock(cpEnd, &self);
    receiverRc = rc;
    // Set and signalled after an error too, or serv2 could wait forever for answers that no longer
    // come.
    finished = true;
    signal(cpEnd, &self);
    unlock(cpEnd, &self);
    self.state = "done";
}

int IscanMulti::serv2(ComboListWriter& conn, Inode2NameDBReader& list) {
    static CodePlace cpBunch("flrbunch");
    static CodePlace cpServ("pdrserv");
    pthread_t tid;
    xsig_pthread_create(&tid, nullptr, pdr_rcvr, this, "IscanMulti_serv2", 0);
    unsigned long long chunk = 0, mask = 0, most = 0;
    bunch_shape(chunk, mask, most);
    std::vector<fcString> slots(most);
    FILE* out = conn.stream();
    int result = 0;
    for (;;) {
        int readRc = 0;
        // The lock spans the whole bunch, pushBack included, so another user of the list can't
        // read in between.
        list.CondyThing::lock(cpBunch, server, "read bunch");
        unsigned n = take_bunch(list, slots, chunk, mask, most, conn.eor(), readRc);
        list.CondyThing::unlock(cpBunch, server);
        conn.recordsWritten += n;
        if (n == 0) {
            result = readRc;
            break;
        }
        if (server) server->state = "send bunch";
        unsigned k = 0;
        errno = 0;
        for (; k < n; k++) {
            size_t len = static_cast<size_t>(slots[k].length());
            if (!out || fwrite(slots[k].c_str(), 1, len, out) != len) break;
        }
        lock(cpServ, server);
        sent += k;
        unlock(cpServ, server);
        // A helper that went away shows here as a short write or a failed
        // flush (EPIPE, a reset): lost, as one lost while the server waits.
        if (k < n || fflush(out) != 0) {
            result = XS_CONN_LOST;
            break;
        }
        lock(cpServ, server);
        // Waits for only half the bunch: after a first bunch of 100 the limit is 50, so the next
        // is sent while the helper still has work. A bunch of 1 must be answered in full.
        sendLimit = sent - n / 2;
        if (finished) result = XS_CONN_LOST;
        while (!result && done < sendLimit) {
            waiting = true;
            wait(cpServ, server, "pdrserv");
            // A receiver that ended after reaching the limit is no loss yet; the test of finished
            // after the next bunch catches it.
            if (finished && done < sendLimit) result = XS_CONN_LOST;
        }
        unlock(cpServ, server);
        if (result) break;
    }
    if (result != 0 && result != 42) {
        conn.set_warnC(result);
        fprintf(siderr, CATMSG(27, 304),
                result == XS_CONN_LOST ? conn.WorkFile::strerror(XS_CONN_LOST) : list.strerror(), result);
        impact(IMPACT_SERIOUS, 1);
    }
    // Sent even after a failure and before the join, since the receiver thread leaves only when
    // its reader ends or fails.
    conn.writeEOS();
    conn.WorkFile::flush();
    int joined = xsig_pthread_join(server ? *server : *receiver, tid, "IscanMulti_serv2");
    lock(cpServ, server);
    unsigned long long s = sent, d = done, r = received;
    const int rrc = receiverRc;
    unlock(cpServ, server);
    bool short_ = s != d;
    if (short_) {
        conn.set_warnC(71);
        fprintf(siderr, CATMSG(27, 333), conn.instanceName(), s, d, r);
        impact(IMPACT_SERIOUS, 1);
    } else if (statThreads) {
        fprintf(sidbug, "~ FLR/PDR serving for client %s: FLRs=%llu PDRs=%llu pdrs=%llu\n", conn.instanceName(), s, s,
                r);
    }
    // A helper that fails must not look like one that finished.
    if (joined) return joined;
    if (result != 0 && result != 42) return result;
    // The helper's records stopped coming after the whole list had gone
    // out: the same loss, the same code, as while the list was being sent.
    if (rrc != 0 && rrc != 42) return XS_CONN_LOST;
    return short_ ? XS_CONN_LOST : 0;
}
