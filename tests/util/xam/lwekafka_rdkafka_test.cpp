// ctest-label: xam kafka
// Event publishing against the real librdkafka and its built-in mock
// cluster: a consumer in the test reads the messages back. The default
// message, explicit bytes, the key, one producer for two topics, eight
// threads at once, an oversized message, and the end-of-run teardown.
#include "pc/lweKafka.h"

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/pc/policydb.h"
#include "util/xam/ixam.h"

namespace {

struct Received {
    // Both are built with explicit lengths, so NUL bytes inside a key or payload survive and take
    // part in comparisons.
    std::string key, payload;
};

// The mock cluster lives in a producer handle of the test's own.
class Cluster {
public:
    // Setting test.mock.num.brokers makes librdkafka start an in-process broker along with the
    // handle. If the handle or the mock cannot be had, bootstraps stays empty, and SetUp turns
    // that into a failed test.
    Cluster() {
        char err[512];
        rd_kafka_conf_t* conf = rd_kafka_conf_new();
        rd_kafka_conf_set(conf, "test.mock.num.brokers", "1", err, sizeof err);
        rd_kafka_conf_set(conf, "log_level", "0", err, sizeof err);
        owner = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
        if (!owner) return;
        mock = rd_kafka_handle_mock_cluster(owner);
        if (mock) bootstraps = rd_kafka_mock_cluster_bootstraps(mock);
    }
    // Destroying the handle also tears down the mock cluster it owns, so mock is not destroyed
    // separately.
    ~Cluster() {
        if (owner) rd_kafka_destroy(owner);
    }
    // One partition with replication factor 1: read() assigns partition 0 alone and still sees the
    // whole topic in order. mock must not be null here, which SetUp ensures by requiring a
    // non-empty bootstraps.
    void topic(const char* name) { rd_kafka_mock_topic_create(mock, name, 1, 1); }

    // Reads the topic from its beginning until n messages arrived or the
    // time is up.
    std::vector<Received> read(const char* topic, size_t n, int timeoutMs = 10000) {
        // On a timeout, or when no consumer can be made, the result is short rather than an error,
        // so callers compare its size with n. Reading stops at n, so a message beyond that goes
        // unnoticed.
        std::vector<Received> got;
        char err[512];
        rd_kafka_conf_t* conf = rd_kafka_conf_new();
        rd_kafka_conf_set(conf, "bootstrap.servers", bootstraps.c_str(), err, sizeof err);
        rd_kafka_conf_set(conf, "group.id", "zelt-test", err, sizeof err);
        rd_kafka_conf_set(conf, "log_level", "0", err, sizeof err);
        rd_kafka_t* c = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
        if (!c) return got;
        rd_kafka_topic_partition_list_t* parts = rd_kafka_topic_partition_list_new(1);
        // Assigning the partition with an explicit offset avoids waiting for a group rebalance,
        // and finds messages sent before this consumer existed.
        rd_kafka_topic_partition_list_add(parts, topic, 0)->offset = RD_KAFKA_OFFSET_BEGINNING;
        rd_kafka_assign(c, parts);
        // rd_kafka_assign keeps its own copy of the list, so it can be destroyed at once.
        rd_kafka_topic_partition_list_destroy(parts);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            // The short poll lets the loop recheck the deadline, which can be overrun by about 100
            // ms.
            rd_kafka_message_t* m = rd_kafka_consumer_poll(c, 100);
            if (!m) continue;
            // Consumer errors also arrive as messages. They are not counted towards n, but must be
            // destroyed like the others.
            if (!m->err)
                got.push_back({std::string(static_cast<const char*>(m->key), m->key_len),
                               std::string(static_cast<const char*>(m->payload), m->len)});
            rd_kafka_message_destroy(m);
        }
        rd_kafka_consumer_close(c);
        rd_kafka_destroy(c);
        return got;
    }

    rd_kafka_t* owner = nullptr;
    rd_kafka_mock_cluster_t* mock = nullptr;
    std::string bootstraps;
};

// Copies the integer's memory as it lies. On a little-endian host 77 becomes the byte 0x4D
// followed by seven zero bytes.
std::string keyOf(Int64 key) { return std::string(reinterpret_cast<const char*>(&key), sizeof key); }

// The buffer comes from malloc because sendMessage takes it over when it returns 0; after any
// other result the caller still owns it and must free it. No NUL is appended, so the size passed
// along must be that of bytes.
char* payloadOf(const std::string& bytes) {
    char* p = static_cast<char*>(malloc(bytes.size()));
    memcpy(p, bytes.data(), bytes.size());
    return p;
}

class KafkaTest : public ::testing::Test {
protected:
    // The lock is static because the publisher uses it beyond this function. Cluster and publisher
    // are shared by the whole suite, so each test uses topic names of its own.
    static void SetUpTestSuite() {
        static UtKafkaSXLock lock("kafka");
        LweKafka::classInit(&lock);
        cluster = new Cluster();
    }
    static void TearDownTestSuite() {
        // The publisher is shut down while the broker still runs, so its last flush has somewhere
        // to deliver.
        LweKafka::getInstance()->endOfRun(2000);
        delete cluster;
        cluster = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(cluster->bootstraps.empty()) << "no mock cluster"; }

    static Cluster* cluster;
};
Cluster* KafkaTest::cluster = nullptr;

TEST_F(KafkaTest, ExplicitBytesAndKey) {
    cluster->topic("explicit");
    LweKafka* k = LweKafka::getInstance();
    // Without the length, the constructor would stop at the NUL and keep three bytes.
    std::string bytes("abc\0def", 7);
    ASSERT_EQ(0, k->sendMessage(cluster->bootstraps.c_str(), "explicit", 0, 77, int(bytes.size()),
                                payloadOf(bytes), LweAcknowledged));
    std::vector<Received> got = cluster->read("explicit", 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(bytes, got[0].payload);
    EXPECT_EQ(keyOf(77), got[0].key) << "the key is its eight bytes in host order";
}

TEST_F(KafkaTest, ThroughTheServiceAndSql) {
    cluster->topic("events");
    iXAM xam("fs1");
    xam.fullPath = "/vorq/fs1/d/f";
    xam.poolName = "system";
    xam.iattr.ia_inode = 4242;
    xam.iattr.ia_size = 10;
    xam.iattr.ia_atime.tv_sec = 1700000000;
    // The default message.
    ASSERT_EQ(0, xam.lweSend(cluster->bootstraps.c_str(), "events", 1, 0, nullptr));
    // An explicit message of n bytes: the bytes after a NUL go as zeros.
    ASSERT_EQ(0, xam.lweSend(cluster->bootstraps.c_str(), "events", 1, 6, "ab\0cd"));
    // From a policy's SQL: the text's length counts its NUL.
    pctest::PolicyDb p;
    // The database gets a pointer to xam, which is declared before p and so outlives it.
    p.db.setXAMptr(&xam);
    std::string sql = "lweSend('" + cluster->bootstraps + "', 'events', 1, 'hi')";
    EXPECT_EQ("TRUE", p.value(sql, "EMPTY"));
    std::vector<Received> got = cluster->read("events", 3);
    ASSERT_EQ(3u, got.size());
    // Finding the text at position 0 makes this a prefix check up to the size, 10. Of what
    // follows, only the closing comma is checked.
    EXPECT_EQ(0u, got[0].payload.find("fs1,LIST,/vorq/fs1/d/f,file:///vorq/fs1/d/f,4242,_NA_,system,10,"))
        << got[0].payload;
    EXPECT_EQ(',', got[0].payload.back());
    // Six bytes were asked for and six arrive: "ab" and four zeros, with the "cd" behind the NUL
    // dropped.
    EXPECT_EQ(std::string("ab\0\0\0\0", 6), got[1].payload);
    EXPECT_EQ(std::string("hi\0", 3), got[2].payload);
    for (const Received& r : got) EXPECT_EQ(keyOf(4242), r.key) << "the object's inode number";
}

TEST_F(KafkaTest, TwoTopicsShareOneProducer) {
    cluster->topic("shareA");
    cluster->topic("shareB");
    LweKafka* k = LweKafka::getInstance();
    // Earlier tests may have left handles in the shared publisher, so the counts are compared with
    // this baseline. A producer for the broker may exist already, hence at most one more; the two
    // topic names are new, hence exactly two more, although shareA is sent to twice and with
    // different acknowledgement levels.
    int producers = k->producerCount(), topics = k->topicCount();
    const char* broker = cluster->bootstraps.c_str();
    ASSERT_EQ(0, k->sendMessage(broker, "shareA", 0, 1, 1, payloadOf("a"), LweFireAndForget));
    ASSERT_EQ(0, k->sendMessage(broker, "shareB", 0, 2, 1, payloadOf("b"), LweAcknowledged));
    ASSERT_EQ(0, k->sendMessage(broker, "shareA", 0, 3, 1, payloadOf("c"), LweAcknowledged));
    EXPECT_LE(k->producerCount(), producers + 1);
    EXPECT_GE(k->producerCount(), 1);
    EXPECT_EQ(topics + 2, k->topicCount());
    EXPECT_EQ(2u, cluster->read("shareA", 2).size());
    EXPECT_EQ(1u, cluster->read("shareB", 1).size());
}

// Every message arrives once, from 1, 8 and 16 threads sending at once; the
// rate of each is printed.
TEST_F(KafkaTest, ThreadsLoseNothing) {
    LweKafka* k = LweKafka::getInstance();
    const int perThread = 200;
    for (int threadCount : {1, 8, 16}) {
        std::string topic = "threads" + std::to_string(threadCount);
        cluster->topic(topic.c_str());
        std::vector<std::thread> threads;
        // Each thread writes only its own element, so no atomics are needed; the counts are read
        // after the joins.
        std::vector<int> failures(size_t(threadCount), 0);
        auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < threadCount; t++)
            threads.emplace_back([&, t] {
                for (int i = 0; i < perThread; i++) {
                    std::string text = std::to_string(t) + ":" + std::to_string(i);
                    char* payload = payloadOf(text);
                    if (k->sendMessage(cluster->bootstraps.c_str(), topic.c_str(), 0, t,
                                       int(text.size()), payload, LweAcknowledged) != 0) {
                        free(payload);
                        failures[size_t(t)]++;
                    }
                }
            });
        for (std::thread& t : threads) t.join();
        // The time covers starting the threads and handing messages over, not their delivery.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int total = threadCount * perThread;
        std::printf("%2d threads: %d messages handed over in %.4f s (%.0f per second)\n", threadCount,
                    total, seconds, total / seconds);
        for (int f : failures) EXPECT_EQ(0, f) << threadCount << " threads";
        std::vector<Received> got = cluster->read(topic.c_str(), size_t(total), 20000);
        ASSERT_EQ(size_t(total), got.size()) << threadCount << " threads";
        // Each payload "t:i" maps to slot t * perThread + i, so "3:5" lands in slot 605. With
        // exactly total messages read, a lost or repeated one shows up as a slot that is not 1.
        std::vector<int> seen(size_t(total), 0);
        for (const Received& r : got) {
            int t = 0, i = 0;
            ASSERT_EQ(2, sscanf(r.payload.c_str(), "%d:%d", &t, &i)) << r.payload;
            // Must come before the increment, since a damaged payload would otherwise index
            // outside seen.
            ASSERT_TRUE(t >= 0 && t < threadCount && i >= 0 && i < perThread) << r.payload;
            seen[size_t(t * perThread + i)]++;
        }
        for (int s : seen) EXPECT_EQ(1, s) << threadCount << " threads";
    }
}

TEST_F(KafkaTest, OversizedMessageFailsAndIsFreed) {
    cluster->topic("big");
    iXAM xam("fs1");
    // Two million bytes exceed librdkafka's default message.max.bytes of 1,000,000. The topic
    // exists, so a missing topic is not what makes the send fail.
    std::string huge(2 * 1000 * 1000, 'x');
    EXPECT_EQ(LweKafka::ProduceFailed,
              xam.lweSend(cluster->bootstraps.c_str(), "big", 0, int(huge.size()), huge.c_str()));
    // ASan's leak check shows the payload was freed.
}

TEST_F(KafkaTest, EmptyBrokerOrTopic) {
    LweKafka* k = LweKafka::getInstance();
    // Both refused sends leave the buffer with the caller, so one payload serves for both and is
    // freed once.
    char* payload = payloadOf("x");
    EXPECT_EQ(LweKafka::EmptyBroker, k->sendMessage("", "t", 0, 0, 1, payload, 0));
    EXPECT_EQ(LweKafka::EmptyTopic, k->sendMessage(cluster->bootstraps.c_str(), "", 0, 0, 1, payload, 0));
    free(payload);
    iXAM xam("fs1");
    EXPECT_EQ(LweKafka::EmptyTopic, xam.lweSend(cluster->bootstraps.c_str(), "", 0, 2, "x"));
}

// The end of the run flushes with a bounded wait, reports what could not be
// delivered in one line, tears everything down; a later send starts afresh.
TEST_F(KafkaTest, EndOfRunReportsUndelivered) {
    LweKafka* k = LweKafka::getInstance();
    // The send returns 0 although no broker is expected at this address: success means the message
    // was queued, not delivered.
    ASSERT_EQ(0, k->sendMessage("127.0.0.1:1", "nowhere", 0, 1, 1, payloadOf("x"), LweAcknowledged));
    FILE* errors = tmpfile();
    ASSERT_NE(nullptr, errors);
    // endOfRun writes its report to this stream. The pointer is cleared before the file is closed,
    // so nothing can write to a closed stream later.
    siderr = errors;
    k->endOfRun(300);
    siderr = nullptr;
    // Switching a stream from writing to reading requires repositioning it, and the text starts at
    // the beginning.
    rewind(errors);
    char line[512] = "";
    std::string text;
    while (fgets(line, sizeof line, errors)) text += line;
    fclose(errors);
    EXPECT_NE(std::string::npos, text.find("LWE_KAFKA: 1 messages were not delivered")) << text;
    EXPECT_EQ(0, k->producerCount());
    EXPECT_EQ(0, k->topicCount());
    cluster->topic("afterwards");
    // classInit is not called again: the teardown drops producers and topics, and this send
    // creates them anew.
    ASSERT_EQ(0, k->sendMessage(cluster->bootstraps.c_str(), "afterwards", 0, 5, 1, payloadOf("y"),
                                LweAcknowledged));
    EXPECT_EQ(1u, cluster->read("afterwards", 1).size());
}

}  // namespace
