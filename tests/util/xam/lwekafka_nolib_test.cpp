// ctest-label: xam kafka
// The publisher without a working librdkafka. Each case runs in a child
// process with a private mount namespace in which the library's file is
// replaced: by an empty file (it cannot be loaded: 16 and the load message
// for every send) or by a library lacking one routine (17 for every send,
// and no routine of it is ever called). This binary never links librdkafka.
#include "pc/lweKafka.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/xam/ixam.h"

namespace {

// The file the loader opens for "librdkafka.so", or "" when none exists.
std::string realLibrary() {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64",
                            "/usr/lib", "/usr/local/lib"}) {
        std::string candidate = std::string(dir) + "/librdkafka.so";
        char resolved[PATH_MAX];
        if (realpath(candidate.c_str(), resolved)) return resolved;
    }
    return "";
}

struct ChildRun {
    bool ran = false;
    std::string skip;    // why the case could not run
    std::string output;  // what the child reports
    std::string errors;  // its error stream
};

// Runs body in a child whose mount namespace has replacement bound over the
// library; body writes its report to the stream it gets.
ChildRun inNamespace(const std::string& replacement, void (*body)(std::ostream&)) {
    ChildRun r;
    std::string library = realLibrary();
    if (library.empty()) {
        r.skip = "librdkafka.so is not installed";
        return r;
    }
    char errorsPath[] = "/tmp/lwekafka-nolib.XXXXXX";
    int errorsFd = mkstemp(errorsPath);
    int pipeFds[2];
    if (errorsFd < 0 || pipe(pipeFds) != 0) {
        r.skip = "no temporary file or pipe";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(replacement.c_str(), library.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            (void)!write(pipeFds[1], "SKIP", 4);
            _exit(0);
        }
        dup2(errorsFd, 2);
        std::ostringstream report;
        body(report);
        std::string text = report.str();
        (void)!write(pipeFds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(errorsPath);
    r.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    close(errorsFd);
    unlink(errorsPath);
    if (r.output == "SKIP") {
        r.skip = "no private mount namespace (needs root)";
        return r;
    }
    r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

void threeSends(std::ostream& report) {
    static UtKafkaSXLock lock("kafka");
    LweKafka::classInit(&lock);
    iXAM xam("fs1");
    for (int i = 0; i < 3; i++) report << xam.lweSend("127.0.0.1:1", "t", 0, 4, "abc") << ' ';
    // The default message too, whose payload the service builds itself.
    report << xam.lweSend("127.0.0.1:1", "t", 0, 0, nullptr) << ' ';
    void* calls = dlsym(RTLD_DEFAULT, "fake_rdkafka_calls");
    report << "calls=" << (calls ? *static_cast<int*>(calls) : -1);
    LweKafka::getInstance()->endOfRun(100);
}

TEST(LweKafkaWithoutLibrary, EverySendAnswers16AndSaysWhy) {
    ChildRun r = inNamespace("/dev/null", threeSends);
    if (!r.skip.empty()) GTEST_SKIP() << r.skip;
    ASSERT_TRUE(r.ran) << r.errors;
    EXPECT_EQ("16 16 16 16 calls=-1", r.output);
    EXPECT_EQ(4, countOf(r.errors, "LWE_KAFKA: Failed to load librdkafka library")) << r.errors;
}

TEST(LweKafkaWithoutLibrary, AMissingRoutineAnswers17AndCallsNothing) {
    std::string fake = std::string(ZELT_BIN_DIR) + "/../lib/libfake_rdkafka.so";
    if (access(fake.c_str(), R_OK) != 0) GTEST_SKIP() << "no fake library at " << fake;
    ChildRun r = inNamespace(fake, threeSends);
    if (!r.skip.empty()) GTEST_SKIP() << r.skip;
    ASSERT_TRUE(r.ran) << r.errors;
    EXPECT_EQ("17 17 17 17 calls=0", r.output);
    EXPECT_EQ(1, countOf(r.errors, "Unable to resolve symbol for routine: rd_kafka_topic_destroy")) << r.errors;
}

// Sixteen threads sending at once through a library that takes every
// message: all are produced, one producer and one topic handle are made.
// Under the thread sanitizer this checks the publisher's own locking.
void sixteenThreads(std::ostream& report) {
    static UtKafkaSXLock lock("kafka");
    LweKafka::classInit(&lock);
    LweKafka* k = LweKafka::getInstance();
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 16; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                char* payload = static_cast<char*>(malloc(4));
                memcpy(payload, "abc", 4);
                if (k->sendMessage("b:1", i % 2 ? "t1" : "t2", 0, t, 4, payload, LweAcknowledged) != 0) {
                    free(payload);
                    failed++;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    auto* produced = static_cast<std::atomic<int>*>(dlsym(RTLD_DEFAULT, "ok_rdkafka_produced"));
    auto* producers = static_cast<std::atomic<int>*>(dlsym(RTLD_DEFAULT, "ok_rdkafka_producers"));
    report << "failed=" << failed.load() << " produced=" << (produced ? produced->load() : -1)
           << " producers=" << (producers ? producers->load() : -1) << " topics=" << k->topicCount();
    k->endOfRun(100);
}

TEST(LweKafkaWithoutLibrary, SixteenThreadsThroughALibraryThatTakesAll) {
    std::string ok = std::string(ZELT_BIN_DIR) + "/../lib/libok_rdkafka.so";
    if (access(ok.c_str(), R_OK) != 0) GTEST_SKIP() << "no library at " << ok;
    ChildRun r = inNamespace(ok, sixteenThreads);
    if (!r.skip.empty()) GTEST_SKIP() << r.skip;
    ASSERT_TRUE(r.ran) << r.errors;
    EXPECT_EQ("failed=0 produced=3200 producers=1 topics=2", r.output) << r.errors;
}

}  // namespace
