// StatCounter: a named progress counter with its own message format
// (%1$llu the value, %2$s the time stamp, %3$s the line tail). Scanners,
// readers and writers carry one as a virtual base. At most one counter is the
// run's current progress counter.
#pragma once

#include <cstdio>

#include "pc/fc/fcstring.h"

class StatCounter {
public:
    explicit StatCounter(const char* msg = "!+! %2$s stat_counter=%1$llu\n");
    virtual ~StatCounter();

    virtual const char* stat_set_msg(const char* msg);
    virtual unsigned long stat_bump();
    virtual unsigned long stat_bump(unsigned long n);
    virtual unsigned long stat_set_value(unsigned long v);
    virtual const char* stat_set_vm(unsigned long v, const char* msg);
    virtual unsigned long stat_value();
    virtual void stat_printf(FILE* out, bool withStamp, bool terminal);

    unsigned long sc_value;
    int sc_spin;
    fcString sc_message;
    fcString sc_stamp;
    fcString sc_tail;
};

extern StatCounter nullStatCounter;
extern StatCounter simpStatCounter;
extern StatCounter* periStatCounter;

// Makes c the current progress counter; prints its start line unless quiet.
void setul_stat(StatCounter* c, bool quiet);
// Prints the current counter's final line and makes nullStatCounter current.
void finul_stat(bool terminal);
// The monitor's print of the current counter (while progress lines are on
// and a counter other than nullStatCounter is current); true when printed.
// The switch above and this print exclude each other: a phase may destroy its
// counter once finul_stat returned.
bool stat_monitor_print();
// The progress stream (standard error unless the run control chose another).
extern FILE* progressStream;
