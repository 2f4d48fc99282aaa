// The inode-scan harness: the helper's connection reader and candidate
// writer, and the master's serving threads.
#include "tests/util/scan/harness/iscanharness.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tasking/lockthing.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/combolist.h"
#include "util/scan/iscanmulti.h"
#include "util/scan/migpolicy.h"

namespace {
// The served bunches as a name list: texts unescaped, newline end of record,
// the end-of-stream line ends it.
class ConnListReader : public SimpFileListReader {
public:
    explicit ConnListReader(int fd) {
        setSpecAndEOR(escbadsubNone);
        setEOR('\n', '\n');
        WorkFile::reopen(fd, "master", "r", false);
    }
    // A connection cannot be rewound; it starts where the scan starts.
    fcRC setCursor(unsigned long long, unsigned long long) override { return 0; }
    using Inode2NameDBReader::readNext;
    // The records written so far go out before the next one is awaited:
    // the master sends more only when it has them.
    fcRC readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                  unsigned short* type) override {
        if (answers) answers->flush();
        return SimpFileListReader::readNext(ino, gen, name, dir, type);
    }
    WorkFile* answers = nullptr;
};

// The candidate writer back to the master; it can end the helper with
// SIGKILL once it has written some records.
class ConnCandWriter : public PDRFileListWriter {
public:
    ConnCandWriter(int fd, long killAfter)
        : WorkFile(), PDRFileListWriter("", "master", escbadsubList, false, false, nullptr, false), left(killAfter) {
        WorkFile::reopen(fd, "master", "w", false);
        setSpecAndEOR(escbadsubList);
        // The last record of an object ends with the newline, the others
        // with the more-in-bunch mark.
        setEOR(escbadsubList[1], '\r');
    }
    int writeA(PDRal& r) override {
        if (left == 0) {
            WorkFile::flush();
            raise(SIGKILL);
        }
        if (left > 0) left--;
        return PDRFileListWriter::writeA(r);
    }
    long left;
};
}  // namespace

int harness_iscan_helper(int fd, MigPolicyMTDR* v, long killAfter) {
    ThreadThing self("iscan.helper", 0);
    ConnListReader list(fd);
    ConnCandWriter out(fd, killAfter);
    list.answers = &out;
    v->writer = &out;
    v->writeAll = true;
    int rc = v->inodeScanVisit(self, list);
    out.writeEOS();
    out.WorkFile::flush();
    v->writer = nullptr;
    return rc;
}

std::vector<IscanServed> harness_iscan_serve(std::vector<HarnessHelper>& helpers, Inode2NameDBReader& list,
                                             PDRWriter& out, MigPolicyMTDR* v) {
    std::vector<IscanServed> served(helpers.size());
    MutexThing outLock("iscan.out");
    std::vector<std::thread> threads;
    for (size_t k = 0; k < helpers.size(); k++) {
        threads.emplace_back([&, k] {
            HarnessHelper& h = helpers[k];
            std::string name = "helper" + std::to_string(h.cid);
            ThreadThing self("iscan.serve", static_cast<int>(h.cid));
            ComboListWriter conn(h.fd, name.c_str(), escbadsubList);
            WorkFile in;
            in.reopen(h.fd, name.c_str(), "r", false);
            in.setSpecAndEOR(escbadsubList);
            in.setEOR(escbadsubList[1], '\r');
            PDRFileListReader records(in);
            IscanMulti im(&records, &out, &outLock, v, &self, static_cast<int>(k));
            served[k].rc = im.serv2(conn, list);
            conn.WorkFile::close(nullptr);
            shutdown(h.fd, SHUT_WR);
            served[k].sent = im.sent;
            served[k].done = im.done;
            served[k].received = im.received;
        });
    }
    for (std::thread& t : threads) t.join();
    return served;
}
