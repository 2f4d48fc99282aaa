// A stand-in "librdkafka.so" whose fourteen routines all succeed without any
// network or thread of their own: produce takes the payload over (frees it)
// and counts it. It lets the publisher's locking be checked by the thread
// sanitizer, which cannot follow the real library's threads.
#include <atomic>
#include <cstdlib>

extern "C" {

std::atomic<int> ok_rdkafka_produced{0};
std::atomic<int> ok_rdkafka_producers{0};
static int handle;

void* rd_kafka_conf_new() { return &handle; }
void rd_kafka_conf_set_log_cb(void*, void (*)(const void*, int, const char*, const char*)) {}
int rd_kafka_conf_set(void*, const char*, const char*, char*, size_t) { return 0; }
void* rd_kafka_new(int, void*, char*, size_t) { return ++ok_rdkafka_producers, &handle; }
int rd_kafka_brokers_add(void*, const char*) { return 1; }
void* rd_kafka_topic_conf_new() { return &handle; }
int rd_kafka_topic_conf_set(void*, const char*, const char*, char*, size_t) { return 0; }
void* rd_kafka_topic_new(void*, const char*, void*) { return &handle; }
int rd_kafka_produce(void*, int, int, void* payload, size_t, const void*, size_t, void*) {
    std::free(payload);
    ++ok_rdkafka_produced;
    return 0;
}
int rd_kafka_errno2err(int) { return 0; }
int rd_kafka_poll(void*, int) { return 0; }
void rd_kafka_topic_destroy(void*) {}
void rd_kafka_destroy(void*) {}
const char* rd_kafka_name(const void*) { return "ok"; }
}
