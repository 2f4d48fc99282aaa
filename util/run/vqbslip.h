// Bucket slips: one unit of work that the master of a run hands to a helper,
// with its parameters and its answer as text. Each slip type derives from
// VQBSlip and VQBSlipFactory; one prototype object per type is registered by
// name in globalVQBSRegistrar, and the receiving side makes a fresh slip of
// the received type through it. Registration happens before any slip moves;
// lookups may come from any thread.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

class ThreadThing;
class WorkFile;

// A per-thread resource that a slip keeps for its worker thread between
// slips; a slip checks resourceType() before it reuses one it finds.
class VQBSthreadResource {
public:
    virtual ~VQBSthreadResource();
    virtual const char* resourceType() const = 0;
};

class VQBSlip {
public:
    VQBSlip();
    virtual void set_name(const char* name);
    virtual ~VQBSlip();
    // The request (result) as a counted string "%d!%s"; answers what the
    // formatted write answered (negative: a write error).
    virtual int write_req_parms(WorkFile& file);
    virtual int write_result(WorkFile& file);
    // Reads a counted string with no terminating character: 0 or the error
    // (error places 6831 and 6832).
    virtual int read_req_parms(WorkFile& file);
    virtual int read_result(WorkFile& file);
    // "Buck:%llu %s %d %x" then ':' when more, else a newline.
    virtual void dump(FILE* f, bool more);
    // Runs the slip on a worker thread; the resource belongs to that thread.
    virtual void execute(ThreadThing& thread, VQBSthreadResource*& resource);
    // Runs on the posting side once the answer is in the slip. The service
    // holds no pointer to the slip any more: a slip may delete itself here.
    virtual int callback(ThreadThing& thread);
    virtual void copy_res(VQBSlip& other);

    // Writes text as "%d!%s" (absent text as "0!").
    static int write_counted(WorkFile& file, const fcString& text);

    UInt64 bs_bucket;
    fcString bs_name;
    fcString bs_request;
    Int32 bs_rc;
    fcString bs_result;
    UInt8 bs_repost;      // 1: posted again when its helper is lost
    Int32 bs_helperIndex; // the receiver that ran it, -1 until known
};

class VQBSlipFactory {
public:
    virtual ~VQBSlipFactory();
    // A plain slip: return code 0, re-post flag 0, helper index -1.
    virtual VQBSlip* newVQBSlip();
};

// Slip factories by type name, in byte order.
class VQBSFactoryRegistrar {
public:
    // A null factory removes the name; a second registration replaces the first.
    void registr(const char* name, VQBSlipFactory* factory);
    // The factory of a type, or null.
    VQBSlipFactory* lookup(const char* name);
    // A fresh slip of the named type, or null for an unknown type.
    VQBSlip* make(const char* name);
    // The registered names in the order they were first registered.
    std::vector<std::string> names();

private:
    std::mutex r_lock;
    std::map<std::string, VQBSlipFactory*> r_map;
    std::vector<std::string> r_order;
};

// The process-wide registry; it lives for the run.
VQBSFactoryRegistrar& globalVQBSRegistrarRef();
#define globalVQBSRegistrar (globalVQBSRegistrarRef())
