// A stand-in "librdkafka.so" for the publisher's tests: it offers thirteen of
// the fourteen routines the publisher looks up (rd_kafka_topic_destroy is
// missing) and counts every call, which must stay 0: a publisher that found
// a routine missing may call none of them.
#include <cstddef>

extern "C" {

int fake_rdkafka_calls = 0;

void* rd_kafka_conf_new() { return ++fake_rdkafka_calls, nullptr; }
void rd_kafka_conf_set_log_cb(void*, void (*)(const void*, int, const char*, const char*)) { ++fake_rdkafka_calls; }
int rd_kafka_conf_set(void*, const char*, const char*, char*, size_t) { return ++fake_rdkafka_calls, -1; }
void* rd_kafka_new(int, void*, char*, size_t) { return ++fake_rdkafka_calls, nullptr; }
int rd_kafka_brokers_add(void*, const char*) { return ++fake_rdkafka_calls, 0; }
void* rd_kafka_topic_conf_new() { return ++fake_rdkafka_calls, nullptr; }
int rd_kafka_topic_conf_set(void*, const char*, const char*, char*, size_t) { return ++fake_rdkafka_calls, -1; }
void* rd_kafka_topic_new(void*, const char*, void*) { return ++fake_rdkafka_calls, nullptr; }
int rd_kafka_produce(void*, int, int, void*, size_t, const void*, size_t, void*) { return ++fake_rdkafka_calls, -1; }
int rd_kafka_errno2err(int) { return ++fake_rdkafka_calls, -1; }
int rd_kafka_poll(void*, int) { return ++fake_rdkafka_calls, 0; }
void rd_kafka_destroy(void*) { ++fake_rdkafka_calls; }
const char* rd_kafka_name(const void*) { return ++fake_rdkafka_calls, ""; }
}
