// Slip services over socketpairs, for tests and probes: one master state in
// this process serves any number of helper connections, each the real
// helper-side slip service on threads of its own (or a raw peer that the
// caller drives line by line). Nothing here goes over the network.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/run/vqbsmaster.h"

// One connection between the master state and a helper.
class SlipLink {
public:
    // index: the helper index on both ends.
    explicit SlipLink(unsigned index);
    ~SlipLink();
    SlipLink(const SlipLink&) = delete;
    SlipLink& operator=(const SlipLink&) = delete;

    // The master's serving thread: VQBSMasterState::serv over this link.
    void startMaster(VQBSMasterState& state);
    // The helper: reads "U:" and runs the slip service with the given number
    // of worker threads and registry.
    void startHelper(int threads, VQBSFactoryRegistrar* registrar);
    // Waits for the threads started.
    void join();
    // Closes the helper's end (a lost helper); the master's reader sees the
    // end of its stream.
    void closeHelperEnd();

    // The raw helper end, for a caller that plays the helper itself.
    int helperFd() const { return l_fd[1]; }
    // Reads one line from the raw helper end (with its newline); "" at the
    // end of the stream or after timeoutMs without a whole line.
    std::string readRawLine(int timeoutMs = 5000);
    // Writes text to the raw helper end; false when it failed.
    bool writeRaw(const std::string& text);

    unsigned index;
    int masterRc = -1;
    int helperRc = -1;
    VQBSMasterRecvr masterRecvr;
    VQBSProtoWriter masterWriter;
    VQBSSlaveRecvr helperRecvr;
    VQBSProtoWriter helperWriter;

private:
    int l_fd[2];
    std::thread l_master;
    std::thread l_helper;
    std::string l_pending;  // raw bytes read past the last line
};

// A master state and H helpers, each with A worker threads.
class SlipNet {
public:
    SlipNet(unsigned helpers, int threads, VQBSFactoryRegistrar* registrar);
    ~SlipNet();
    // Starts every helper and every serving thread.
    void start();
    // Waits until n connections have attached to the state (false after
    // timeoutMs).
    bool waitAttached(size_t n, int timeoutMs = 10000);
    // Posts the end and waits for every connection.
    int finish(ThreadThing& thread);

    VQBSMasterState state;
    std::vector<std::unique_ptr<SlipLink>> links;

private:
    int n_threads;
    VQBSFactoryRegistrar* n_registrar;
};
