// The light-weight event publisher: one process-wide LweKafka that keeps a
// Kafka producer per broker and a topic handle per broker and topic, made on
// first use. librdkafka is never linked: it is opened by name at the first
// send and its routines are looked up by name. Every send takes the
// publisher's lock exclusively for the look-ups and shared for the produce
// call. At the end of the run (cleanup) it flushes, tears down and unloads.
#pragma once

#include <map>
#include <string>

#include "classes/basic/zbasetypes.h"
#include "tasking/cleanable.h"

class GenSXLock;
class LweKafka;

// How a message is sent; the first message to a topic fixes its setting.
enum LweSendMode { LweFireAndForget = 1, LweAcknowledged = 2 };

// The library routines the publisher calls, looked up in this order.
struct LweKafkaRoutines {
    void* (*conf_new)();
    void (*conf_set_log_cb)(void* conf, void (*cb)(const void* rk, int level, const char* fac,
                                                   const char* buf));
    int (*conf_set)(void* conf, const char* name, const char* value, char* err, size_t errSize);
    void* (*kafka_new)(int type, void* conf, char* err, size_t errSize);
    int (*brokers_add)(void* rk, const char* brokers);
    void* (*topic_conf_new)();
    int (*topic_conf_set)(void* conf, const char* name, const char* value, char* err,
                          size_t errSize);
    void* (*topic_new)(void* rk, const char* topic, void* conf);
    int (*produce)(void* rkt, Int32 partition, int flags, void* payload, size_t len,
                   const void* key, size_t keyLen, void* opaque);
    int (*errno2err)(int errnum);
    int (*poll)(void* rk, int timeoutMs);
    void (*topic_destroy)(void* rkt);
    void (*kafka_destroy)(void* rk);
    const char* (*kafka_name)(const void* rk);
    // Optional: used at the end of the run when present.
    int (*flush)(void* rk, int timeoutMs);
    int (*outq_len)(void* rk);
};

class LweKafkaProducer {
public:
    LweKafkaProducer(const LweKafkaRoutines& routines, const std::string& broker)
        : p_lib(routines), p_broker(broker) {}
    ~LweKafkaProducer();
    LweKafkaProducer(const LweKafkaProducer&) = delete;
    LweKafkaProducer& operator=(const LweKafkaProducer&) = delete;

    int createKafkaProducer();
    void* getKafkaProducer() const { return p_handle; }
    const std::string& broker() const { return p_broker; }
    // The library's log callback: to the trace at class 12, level 4.
    static void logger(const void* rk, int level, const char* facility, const char* text);

private:
    const LweKafkaRoutines& p_lib;
    void* p_handle = nullptr;
    void* p_conf = nullptr;  // until the handle takes it
    std::string p_broker;
};

class LweKafkaTopicProducer {
public:
    LweKafkaTopicProducer(const LweKafkaRoutines& routines, const std::string& broker,
                          const std::string& topic)
        : t_lib(routines), t_broker(broker), t_topic(topic) {}
    ~LweKafkaTopicProducer();
    LweKafkaTopicProducer(const LweKafkaTopicProducer&) = delete;
    LweKafkaTopicProducer& operator=(const LweKafkaTopicProducer&) = delete;

    int createKafkaTopicProducer(void* producer, int sendMode);
    // The payload (malloc'ed) belongs to the library only when 0 is returned.
    int sendMessage(int passThrough, Int64 key, int length, char* payload, int sendMode);

private:
    const LweKafkaRoutines& t_lib;
    std::string t_broker;
    std::string t_topic;
    void* t_conf = nullptr;  // until the topic handle takes it
    void* t_handle = nullptr;
};

class LweKafka : public Cleanable2 {
public:
    // Result codes of a send.
    enum {
        Sent = 0,
        EmptyBroker = 1,
        EmptyTopic = 2,
        NoConfiguration = 3,
        NoTopicConfiguration = 4,
        NoTopicHandle = 5,
        NoProducerHandle = 6,
        NoBrokerAdded = 7,
        ProduceFailed = 8,
        LibraryNotLoaded = 16,
        RoutineMissing = 17,
        AcksRefused = 18
    };
    static constexpr const char* LibraryName = "librdkafka.so";

    // Makes the publisher over the program's shared/exclusive lock; once,
    // at start-up.
    static void classInit(GenSXLock* lock);
    static LweKafka* getInstance();

    // The payload must come from malloc; it belongs to the library when the
    // answer is 0 and stays the caller's otherwise. The key travels as its
    // eight bytes in host order.
    int sendMessage(const char* broker, const char* topic, int passThrough, Int64 key, int length,
                    char* payload, int sendMode);
    int loadRdKafkaLibrary();

    // End of the run: waits a bounded time for outstanding deliveries, then
    // destroys topic handles, producers and the library, in that order.
    // Reports undelivered messages on the error stream. Safe to call again.
    void endOfRun(int flushTimeoutMs = 3000);
    int cleanup() override;
    const char* className() const override { return "LweKafka"; }

    // What is cached, for the run summary and the tests.
    int producerCount() const { return int(k_producers.size()); }
    int topicCount() const { return int(k_topics.size()); }

private:
    explicit LweKafka(GenSXLock* lock) : k_lock(lock) {}
    ~LweKafka() override;

    GenSXLock* k_lock;
    void* k_library = nullptr;
    bool k_unusable = false;  // a routine was missing: never call through the table
    LweKafkaRoutines k_routines = {};
    std::map<std::string, LweKafkaProducer*> k_producers;
    std::map<std::string, LweKafkaTopicProducer*> k_topics;
};
