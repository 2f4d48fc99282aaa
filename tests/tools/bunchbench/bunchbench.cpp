// bunchbench: benchmark, not a test, of the execution phase's bunch serving
// in one process: a master's serving threads and helpers with execution
// threads over socketpairs, one of the helpers optionally slow. Prints the
// records served per second and the share each helper executed.
//   bunchbench [HELPERS [RECORDS [BUNCH [SLOW_US]]]]   (4 20000 10 0)
// SLOW_US: microseconds helper 1 spends on each record.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/util/run/bunchsource.h"
#include "util/cand/pdrbrx.h"
#include "util/run/combolist.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/pdrrqs.h"
#include "util/scan/inode2dir.h"

namespace {

// Times how fast one service hands bunches of records to several helpers, all as threads of one
// process. A helper is two threads on a socketpair: one serves bunches from the shared service,
// the other runs the helper's execution, whose executors count records instead of writing them.
// The module maps each execution group to its Helper, so that counts land on the right one. The
// reader posted to the service supplies the bunches, and the exit status is 0 only if its cleared
// count equals the records asked for.
struct Helper {
    int fd = -1;
    int slowUs = 0;
    std::atomic<long> executed{0};
};

class CountingExecutor : public GXRExecutor {
public:
    explicit CountingExecutor(Helper& h) : h(h) {}
    // The sleep comes before the counts, so a record counts once its delay is over. The Helper's
    // counter is atomic, which lets executors on different threads share it.
    int write(const GXR&) override {
        if (h.slowUs) std::this_thread::sleep_for(std::chrono::microseconds(h.slowUs));
        h.executed++;
        done++;
        return 0;
    }
    Helper& h;
};

class BenchModule : public PdrRecordModule {
public:
    GXR* makeRecord() override { return new PDR(); }
    GXRExecutor* makeExecutor(const char*, pdrExecuteMulti& group) override {
        return new CountingExecutor(*helperOf(group));
    }
    // The group must be registered before an executor is made for it: the map gives a null pointer
    // for an unknown key, and makeExecutor dereferences the result.
    Helper* helperOf(pdrExecuteMulti& group) {
        std::lock_guard<std::mutex> g(lk);
        return groups[&group];
    }
    std::mutex lk;
    std::map<pdrExecuteMulti*, Helper*> groups;
};

}  // namespace

int main(int argc, char** argv) {
    int helpers = argc > 1 ? atoi(argv[1]) : 4;
    long records = argc > 2 ? atol(argv[2]) : 20000;
    int bunch = argc > 3 ? atoi(argv[3]) : 10;
    int slowUs = argc > 4 ? atoi(argv[4]) : 0;
    if (helpers < 1 || records < 1 || bunch < 1 || slowUs < 0) {
        fprintf(stderr, "usage: bunchbench [HELPERS [RECORDS [BUNCH [SLOW_US]]]]\n");
        return 2;
    }
    // A write to a socket whose peer has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    BenchModule module;
    pdrRecordModule = &module;
    XService svc;
    ThreadThing mainThing("main");
    // Full bunches first, then one for the remainder: 25 records in bunches of 10 give 10, 10 and
    // 5.
    std::vector<int> sizes(static_cast<size_t>(records / bunch), bunch);
    if (records % bunch) sizes.push_back(static_cast<int>(records % bunch));
    ListSource src(sizes);
    PDRReaderBRX brx(src, true);
    // Held by pointer, so the references that the threads capture stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<Helper>> hs;
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < helpers; k++) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
        hs.emplace_back(new Helper());
        Helper& h = *hs.back();
        h.fd = sv[1];
        // With a single helper there is no helper 1, and SLOW_US has no effect.
        h.slowUs = k == 1 ? slowUs : 0;
        // The descriptor and index are copied, as sv and k change with the next turn of the loop.
        threads.emplace_back([&svc, fd = sv[0], k] {
            ThreadThing self("Mtconx_acceptor", k + 1);
            ComboListReaderServ reader(fd, "helper");
            ComboListWriter writer("", fd, "helper", '\n', '\r', true, false);
            unsigned seen = 0;
            if (svc.engagePDRx(self, seen)) {
                svc.servPDRs(self, reader, writer, "");
                svc.disengagePDRx(self);
            }
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        });
        threads.emplace_back([&module, &h, k] {
            runHelperExecution(h.fd, "master", k + 1, 4, [&](pdrExecuteMulti& group) {
                std::lock_guard<std::mutex> g(module.lk);
                module.groups[&group] = &h;
            });
            ::close(h.fd);
        });
    }
    svc.postPDRx(mainThing, &brx);
    svc.wait_until_PDRx_done(mainThing);
    auto end = std::chrono::steady_clock::now();
    // The clock has already stopped, so ending the service and joining the threads stay out of the
    // rate. The joins must come before the service, helpers and module go out of scope.
    svc.post_done(mainThing);
    for (std::thread& t : threads) t.join();
    double secs = std::chrono::duration<double>(end - start).count();
    printf("helpers=%d records=%ld bunch=%d slow_us=%d wall=%.3f rate=%.0f cleared=%llu", helpers, records, bunch,
           slowUs, secs, static_cast<double>(records) / secs,
           static_cast<unsigned long long>(brx.get_count_cleared()));
    for (size_t k = 0; k < hs.size(); k++) printf(" h%zu=%ld", k, hs[k]->executed.load());
    printf("\n");
    pdrRecordModule = nullptr;
    return brx.get_count_cleared() == static_cast<UInt64>(records) ? 0 : 1;
}
