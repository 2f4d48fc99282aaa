// Loading the -l module and calling its two factories.
#include "util/run/runmodule.h"

#include <dlfcn.h>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runutil.h"

// After a load this points at the first item of mod.items, so that vector has to stay alive as
// long as the name is used.
const char* dynaModule = "N/A";

namespace {
// Assigning a fresh ModuleState is how everything about the module is forgotten at once.
struct ModuleState {
    char** items = nullptr;
    void* handle = nullptr;
    long evalTime = 0;
    const char* sharedDir = nullptr;
    GXRFactories* factories = nullptr;
    dravoArchFactoryEntry archEntry = nullptr;
};
ModuleState mod;

void* findEntry(const char* name) {
    if (!mod.handle) {
        fprintf(siderr, CATMSG(27, 375), name, dynaModule, "no module loaded");
        impact(IMPACT_SERIOUS, 1);
        set_warn(2);
        return nullptr;
    }
    // Clears any earlier loader error, so that the text read after dlsym belongs to this lookup.
    // If dlsym gives null and there is still no text, the symbol exists but its value is null.
    dlerror();
    void* e = dlsym(mod.handle, name);
    if (!e) {
        const char* why = dlerror();
        fprintf(siderr, CATMSG(27, 375), name, dynaModule, why ? why : "null entry");
        impact(IMPACT_SERIOUS, 1);
        set_warn(2);
    }
    return e;
}
}  // namespace

void dynaFactoryFailed(const char* name) {
    fprintf(siderr, CATMSG(27, 376), name, dynaModule);
    impact(IMPACT_SERIOUS, 1);
    set_warn(12);
}

int dyna_load_module(const char* optionText, long evalTime, const char* sharedDir) {
    mod.items = vectorize_commas(optionText);
    // Set before dlopen so that the failure message can name the module.
    dynaModule = mod.items[0];
    mod.evalTime = evalTime;
    mod.sharedDir = sharedDir;
    mod.handle = dlopen(dynaModule, RTLD_LAZY);
    if (!mod.handle) {
        const char* why = dlerror();
        fprintf(siderr, CATMSG(27, 377), dynaModule, why ? why : "");
        set_warn(2);
        return 2;
    }
    return 0;
}

GXRFactories* dynaGXRFactories() {
    // Only a non-null object is kept; after a null answer the next call asks the module again and
    // reports again.
    if (mod.factories) return mod.factories;
    void* e = findEntry("gxrFactories");
    if (!e) return nullptr;
    auto fn = reinterpret_cast<gxrFactoriesEntry>(e);
    mod.factories = static_cast<GXRFactories*>(fn(mod.items, siderr, mod.evalTime, mod.sharedDir));
    if (!mod.factories) dynaFactoryFailed("gxrFactories");
    return mod.factories;
}

DravoArchive* dynaDravoArchFactory() {
    // Only the entry's address is cached, unlike the factories object, so each call runs the
    // module's maker.
    if (!mod.archEntry) {
        void* e = findEntry("dravoArchFactory");
        if (!e) return nullptr;
        mod.archEntry = reinterpret_cast<dravoArchFactoryEntry>(e);
    }
    auto* a = static_cast<DravoArchive*>(mod.archEntry(mod.items));
    if (!a) dynaFactoryFailed("dravoArchFactory");
    return a;
}

void dyna_unload_module_for_test() {
    // Objects made by the module must no longer be used, since their code may be unmapped.
    if (mod.handle) dlclose(mod.handle);
    mod = ModuleState();
    dynaModule = "N/A";
}
