// The event publisher over a librdkafka opened at run time. Producers and
// topic handles are cached by broker and by broker/topic; both maps change
// only under the exclusive hold, and producing runs under the shared hold.
// After a routine was missing the library is never called again (17).
#include "pc/lweKafka.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "classes/basic/runctx.h"
#include "classes/basic/trace.h"
#include "tasking/lockthing.h"

namespace {

// Publishes events to Kafka through function pointers filled in at run time. A send takes the
// exclusive hold, loads the library if needed, and finds or creates the broker's producer and then
// the topic handle made from it. It then swaps to the shared hold, looks the topic up again and
// produces. Producers and topic handles keep a reference to the publisher's routine table, so the
// table must be filled before they are created and cleared only after they are deleted. The
// teardown takes the exclusive hold, so it cannot run during a produce call.
constexpr int TraceClass = 12;
constexpr UInt32 HookKafka = 0x4C57454Bu;     // the publisher's trace lines
constexpr UInt32 HookKafkaLog = 0x4C57454Cu;  // the library's own log lines
constexpr int ErrTextSize = 512;
constexpr int KafkaProducerType = 0;
constexpr Int32 AnyPartition = -1;
constexpr int MsgFlagFree = 1;
constexpr int ConfOk = 0;

bool tracing() { return traceAtLeast(TraceClass, 4); }

LweKafka* instance = nullptr;

// The fourteen routines, in their lookup order.
const char* const RoutineNames[] = {
    "rd_kafka_conf_new",      "rd_kafka_conf_set_log_cb", "rd_kafka_conf_set",
    "rd_kafka_new",           "rd_kafka_brokers_add",     "rd_kafka_topic_conf_new",
    "rd_kafka_topic_conf_set", "rd_kafka_topic_new",      "rd_kafka_produce",
    "rd_kafka_errno2err",     "rd_kafka_poll",            "rd_kafka_topic_destroy",
    "rd_kafka_destroy",       "rd_kafka_name",
};
// Taken from the name table, so the address array grows with it. The binding in loadRdKafkaLibrary
// goes by position, so a name inserted in the middle shifts the indexes after it.
constexpr int RoutineCount = int(sizeof RoutineNames / sizeof RoutineNames[0]);

template <typename F>
void bind(F& slot, void* address) {
    // The slot's own type decides the cast, so nothing checks that a routine matches its name. A
    // null address gives a null slot, which is how an absent optional routine is recognised later.
    slot = reinterpret_cast<F>(address);
}

}  // namespace

// ---- producer ----

LweKafkaProducer::~LweKafkaProducer() {
    // The handle is null when creation stopped before kafka_new succeeded. When only the broker
    // was refused it is set, and deleting the failed producer destroys it here.
    if (p_handle && p_lib.kafka_destroy) p_lib.kafka_destroy(p_handle);
}

// Static because the library calls it through a plain C function pointer. librdkafka may log from
// its own threads, so this must not rely on the publisher's lock being held.
void LweKafkaProducer::logger(const void*, int level, const char* facility, const char* text) {
    if (tracing()) _XTrace(HookKafkaLog, "RDKAFKA-%i-%s: %s\n", level, facility, text);
}

int LweKafkaProducer::createKafkaProducer() {
    if (p_broker.empty()) {
        if (tracing()) _XTrace(HookKafka, "createKafkaProducer: empty broker");
        return LweKafka::EmptyBroker;
    }
    p_conf = p_lib.conf_new();
    if (!p_conf) {
        if (tracing()) _XTrace(HookKafka, "createKafkaProducer: no configuration, broker %s", p_broker.c_str());
        return LweKafka::NoConfiguration;
    }
    char err[ErrTextSize] = "";
    // Settings have to be in place before kafka_new, which takes over the configuration when it
    // succeeds.
    p_lib.conf_set_log_cb(p_conf, &LweKafkaProducer::logger);
    p_lib.conf_set(p_conf, "message.send.max.retries", "3", err, sizeof err);
    p_lib.conf_set(p_conf, "queue.buffering.max.ms", "1", err, sizeof err);
    p_handle = p_lib.kafka_new(KafkaProducerType, p_conf, err, sizeof err);
    if (!p_handle) {
        if (tracing())
            _XTrace(HookKafka, "Could not create Kafka producer handle for broker: %s, rdKafkaErr: %s",
                    p_broker.c_str(), err);
        return LweKafka::NoProducerHandle;
    }
    p_conf = nullptr;  // the handle owns it now
    // The call returns how many brokers it accepted from the text, so 0 means that none was
    // usable. It does not wait for a connection: an unreachable broker still passes here.
    if (p_lib.brokers_add(p_handle, p_broker.c_str()) == 0) {
        if (tracing()) _XTrace(HookKafka, "createKafkaProducer: no broker added: %s", p_broker.c_str());
        return LweKafka::NoBrokerAdded;
    }
    return 0;
}

// ---- topic producer ----

LweKafkaTopicProducer::~LweKafkaTopicProducer() {
    if (t_handle && t_lib.topic_destroy) t_lib.topic_destroy(t_handle);
}

int LweKafkaTopicProducer::createKafkaTopicProducer(void* producer, int sendMode) {
    if (t_topic.empty()) {
        if (tracing()) _XTrace(HookKafka, "createKafkaTopicProducer: empty topic");
        return LweKafka::EmptyTopic;
    }
    t_conf = t_lib.topic_conf_new();
    if (!t_conf) {
        if (tracing())
            _XTrace(HookKafka, "Could not create Kafka topic for broker: %s, topic %s", t_broker.c_str(),
                    t_topic.c_str());
        return LweKafka::NoTopicConfiguration;
    }
    char err[ErrTextSize] = "";
    // With "0" the broker sends no acknowledgement; with "all" the in-sync replicas must have the
    // message first. A mode other than LweFireAndForget, even an unknown number, gets "all".
    const char* acks = sendMode == LweFireAndForget ? "0" : "all";
    if (t_lib.topic_conf_set(t_conf, "request.required.acks", acks, err, sizeof err) != ConfOk) {
        if (tracing())
            _XTrace(HookKafka, "Could not configure Kafka topic handle for broker: %s, topic: %s, rdKafkaErr: %s",
                    t_broker.c_str(), t_topic.c_str(), err);
        return LweKafka::AcksRefused;
    }
    t_handle = t_lib.topic_new(producer, t_topic.c_str(), t_conf);
    if (!t_handle) {
        if (tracing())
            _XTrace(HookKafka, "Could not create topic handle for broker: %s, topic %s", t_broker.c_str(),
                    t_topic.c_str());
        return LweKafka::NoTopicHandle;
    }
    t_conf = nullptr;  // the topic handle owns it now
    return 0;
}

int LweKafkaTopicProducer::sendMessage(int, Int64 key, int length, char* payload, int) {
    // A negative length is sent as 0, since -1 converted to size_t would be a huge size. The free
    // flag makes the library release the payload with free() after a successful call. The key is
    // copied during the call, so the address of the parameter is enough.
    if (t_lib.produce(t_handle, AnyPartition, MsgFlagFree, payload, size_t(length < 0 ? 0 : length),
                      &key, sizeof key, nullptr) != 0) {
        // rd_kafka_produce reports its failure through errno, so it is read before any other call
        // can overwrite it.
        int code = t_lib.errno2err(errno);
        consprintf(siderr, CATMSG(27, 956), code);
        return LweKafka::ProduceFailed;
    }
    return 0;
}

// ---- publisher ----

void LweKafka::classInit(GenSXLock* lock) {
    // A second call changes nothing: the first publisher stays, with the lock it was given.
    if (!instance) instance = new LweKafka(lock);
}

LweKafka* LweKafka::getInstance() { return instance; }

// A timeout of 0 means no waiting for deliveries. After an earlier endOfRun the maps are empty and
// the library pointer is null, so little is left to do.
LweKafka::~LweKafka() { endOfRun(0); }

// Changes the library pointer and the table without locking, so the caller must hold the lock
// exclusively, as sendMessage does. A failed open leaves the state untouched and the next send
// tries again; a missing routine is final.
int LweKafka::loadRdKafkaLibrary() {
    if (k_unusable) return RoutineMissing;
    // Clears an older error, so that the text fetched after a failure belongs to this dlopen. The
    // loop does the same before each dlsym.
    dlerror();
    void* library = dlopen(LibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        const char* why = dlerror();
        consprintf(siderr, CATMSG(27, 954), why ? why : "");
        return LibraryNotLoaded;
    }
    void* address[RoutineCount];
    for (int i = 0; i < RoutineCount; i++) {
        dlerror();
        address[i] = dlsym(library, RoutineNames[i]);
        if (!address[i]) {
            const char* why = dlerror();
            consprintf(siderr, CATMSG(27, 955), RoutineNames[i], why ? why : "");
            // The library stays open but is never called: no routine of a
            // partial table may run.
            k_library = library;
            k_unusable = true;
            return RoutineMissing;
        }
    }
    // Filled as a local and copied in one step once the required addresses are known, so the
    // shared table never holds a partial set.
    LweKafkaRoutines found = {};
    bind(found.conf_new, address[0]);
    bind(found.conf_set_log_cb, address[1]);
    bind(found.conf_set, address[2]);
    bind(found.kafka_new, address[3]);
    bind(found.brokers_add, address[4]);
    bind(found.topic_conf_new, address[5]);
    bind(found.topic_conf_set, address[6]);
    bind(found.topic_new, address[7]);
    bind(found.produce, address[8]);
    bind(found.errno2err, address[9]);
    bind(found.poll, address[10]);
    bind(found.topic_destroy, address[11]);
    bind(found.kafka_destroy, address[12]);
    bind(found.kafka_name, address[13]);
    // These two may be absent without making the library unusable; endOfRun tests the slots before
    // calling them.
    bind(found.flush, dlsym(library, "rd_kafka_flush"));
    bind(found.outq_len, dlsym(library, "rd_kafka_outq_len"));
    k_routines = found;
    k_library = library;
    return 0;
}

int LweKafka::sendMessage(const char* broker, const char* topic, int passThrough, Int64 key,
                          int length, char* payload, int sendMode) {
    std::string brokerText(broker ? broker : "");
    std::string topicText(topic ? topic : "");
    // Broker "h:9092" and topic "ev" give the key "h:9092/ev". The send mode is not part of it, so
    // later sends to that topic reuse the handle and its acks setting whatever mode they pass.
    std::string topicKey = brokerText + "/" + topicText;

    // Exclusive even when both entries exist, because the look-up and a possible insertion must be
    // one step. Otherwise two threads could each create a producer for the same broker.
    k_lock->acquireExclusive();
    if (k_unusable) {
        k_lock->releaseExclusive();
        return RoutineMissing;
    }
    if (!k_library) {
        int rc = loadRdKafkaLibrary();
        if (rc != 0) {
            k_lock->releaseExclusive();
            return rc;
        }
    }
    auto p = k_producers.find(brokerText);
    if (p == k_producers.end()) {
        LweKafkaProducer* producer = new LweKafkaProducer(k_routines, brokerText);
        int rc = producer->createKafkaProducer();
        if (rc != 0) {
            // A failed producer is not cached, so the next send to this broker starts afresh.
            delete producer;
            consprintf(siderr, CATMSG(27, 951), brokerText.c_str());
            k_lock->releaseExclusive();
            return rc;
        }
        p = k_producers.emplace(brokerText, producer).first;
    }
    if (k_topics.find(topicKey) == k_topics.end()) {
        LweKafkaTopicProducer* tp = new LweKafkaTopicProducer(k_routines, brokerText, topicText);
        // The topic handle is created on the broker's producer handle, which must therefore
        // outlive it. If this fails, the producer stays cached for other topics.
        int rc = tp->createKafkaTopicProducer(p->second->getKafkaProducer(), sendMode);
        if (rc != 0) {
            delete tp;
            k_lock->releaseExclusive();
            consprintf(siderr, CATMSG(27, 952), brokerText.c_str(), topicText.c_str());
            return rc;
        }
        k_topics.emplace(topicKey, tp);
    }
    k_lock->releaseExclusive();

    // Entries are never removed while the publisher serves sends, but the
    // end of the run may have torn them down in between.
    k_lock->acquireSharedRead();
    // The topic is searched again by key because an iterator from the first hold could point into
    // a map cleared meanwhile. If it is gone, ProduceFailed leaves the payload with the caller.
    int rc;
    auto t = k_topics.find(topicKey);
    if (t == k_topics.end()) {
        consprintf(siderr, CATMSG(27, 953), brokerText.c_str(), topicText.c_str());
        rc = ProduceFailed;
    } else {
        rc = t->second->sendMessage(passThrough, key, length, payload, sendMode);
    }
    k_lock->releaseSharedRead();
    return rc;
}

void LweKafka::endOfRun(int flushTimeoutMs) {
    if (k_lock) k_lock->acquireExclusive();
    int undelivered = 0;
    if (!k_unusable) {
        // The timeout applies to each producer in turn: three brokers at 3000 ms can take about
        // nine seconds, with the lock held throughout. Without flush, one poll waits at most that
        // long for events to serve.
        for (auto& p : k_producers) {
            void* rk = p.second->getKafkaProducer();
            if (!rk) continue;
            if (k_routines.flush)
                k_routines.flush(rk, flushTimeoutMs);
            else if (k_routines.poll)
                k_routines.poll(rk, flushTimeoutMs);
            // Counted while the handle still exists, since destroying it discards what is queued.
            // Without outq_len the sum stays 0 and nothing is reported.
            if (k_routines.outq_len) undelivered += k_routines.outq_len(rk);
        }
    }
    // Topic handles go before the producers they were made from. Both destructors call through the
    // table, so unloading the library and clearing the table must come last.
    for (auto& t : k_topics) delete t.second;
    k_topics.clear();
    for (auto& p : k_producers) delete p.second;
    k_producers.clear();
    if (k_library) dlclose(k_library);
    // A null pointer makes a later send load the library again. The unusable mark is not reset, so
    // a missing routine still blocks that.
    k_library = nullptr;
    k_routines = LweKafkaRoutines();
    if (k_lock) k_lock->releaseExclusive();
    if (undelivered > 0) consprintf(siderr, CATMSG(27, 957), undelivered);
}

int LweKafka::cleanup() {
    endOfRun();
    return 0;
}
