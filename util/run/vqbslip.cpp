// The slip record's base behaviour and the registry of slip types.
#include "util/run/vqbslip.h"

#include <cerrno>

#include "util/workfile.h"

VQBSthreadResource::~VQBSthreadResource() = default;

VQBSlip::VQBSlip() : bs_bucket(0), bs_rc(0), bs_repost(0), bs_helperIndex(-1) {}

VQBSlip::~VQBSlip() = default;

void VQBSlip::set_name(const char* name) { bs_name = name ? name : ""; }

// The return value is the number of characters written: "abc" goes out as "3!abc" and answers 5,
// empty text as "0!" and answers 2. Without a stream the answer is -1. The file is marked dirty
// after a successful write.
int VQBSlip::write_counted(WorkFile& file, const fcString& text) {
    FILE* f = file.stream();
    if (!f) return -1;
    int n = fprintf(f, "%d!%s", text.length(), text.c_str());
    if (n >= 0) file.setDirty();
    return n;
}

int VQBSlip::write_req_parms(WorkFile& file) { return write_counted(file, bs_request); }

int VQBSlip::write_result(WorkFile& file) { return write_counted(file, bs_result); }

int VQBSlip::read_req_parms(WorkFile& file) {
    int count = 0;
    return file.fread_str(count, bs_request, '\0', 6831);
}

int VQBSlip::read_result(WorkFile& file) {
    int count = 0;
    return file.fread_str(count, bs_result, '\0', 6832);
}

void VQBSlip::dump(FILE* f, bool more) {
    fprintf(f, "Buck:%llu %s %d %x%c", static_cast<unsigned long long>(bs_bucket), bs_name.c_str(),
            bs_rc, static_cast<unsigned>(bs_repost), more ? ':' : '\n');
}

void VQBSlip::execute(ThreadThing&, VQBSthreadResource*&) { bs_rc = 0; }

int VQBSlip::callback(ThreadThing&) { return 0; }

// Takes over the answer alone; bucket number, name, request, re-post flag and helper index stay
// those of this slip.
void VQBSlip::copy_res(VQBSlip& other) {
    bs_rc = other.bs_rc;
    bs_result = other.bs_result;
}

VQBSlipFactory::~VQBSlipFactory() = default;

VQBSlip* VQBSlipFactory::newVQBSlip() { return new VQBSlip(); }

void VQBSFactoryRegistrar::registr(const char* name, VQBSlipFactory* factory) {
    std::lock_guard<std::mutex> g(r_lock);
    std::string key(name ? name : "");
    if (factory) {
        // A name joins r_order when the map does not hold it yet, so it stands there at most once
        // and keeps its first place. Registering A, B and A again leaves A, B, with A now pointing
        // to the newer factory.
        if (r_map.find(key) == r_map.end()) r_order.push_back(key);
        r_map[key] = factory;
    } else {
        r_map.erase(key);
        for (auto it = r_order.begin(); it != r_order.end(); ++it)
            if (*it == key) {
                r_order.erase(it);
                break;
            }
    }
}

std::vector<std::string> VQBSFactoryRegistrar::names() {
    std::lock_guard<std::mutex> g(r_lock);
    return r_order;
}

VQBSlipFactory* VQBSFactoryRegistrar::lookup(const char* name) {
    std::lock_guard<std::mutex> g(r_lock);
    auto it = r_map.find(std::string(name ? name : ""));
    return it == r_map.end() ? nullptr : it->second;
}

// lookup() has released r_lock before the factory runs, so newVQBSlip() may itself use the
// registrar without blocking on the mutex. The caller gets the new slip.
VQBSlip* VQBSFactoryRegistrar::make(const char* name) {
    VQBSlipFactory* f = lookup(name);
    return f ? f->newVQBSlip() : nullptr;
}

VQBSFactoryRegistrar& globalVQBSRegistrarRef() {
    // Never destroyed: slips may still be made while statics go away.
    static VQBSFactoryRegistrar* reg = new VQBSFactoryRegistrar();
    return *reg;
}
