// The optional record and archive module of option -l: a shared object named
// by the first item of the option's comma list, with the entries
// "gxrFactories" (the record-factory object, made once) and
// "dravoArchFactory" (a fresh archive object on every call).
#pragma once

#include <cstdio>

class GXRFactories;   // the record-factory object the module defines
class DravoArchive;   // the archive object the module defines

// Entry signatures, with C linkage in the module.
extern "C" {
typedef void* (*gxrFactoriesEntry)(char** items, FILE* err, long evalTime, const char* sharedDir);
typedef void* (*dravoArchFactoryEntry)(char** items);
}

// The module path; "N/A" until a module is loaded.
extern const char* dynaModule;

// Splits the option text, opens the module (lazy binding) and keeps the run's
// evaluation time and shared directory (null: none) for the factory. 0, or
// 2 after message 27/377 with the loader's text and warning code 2.
int dyna_load_module(const char* optionText, long evalTime, const char* sharedDir);
// The cached record-factory object, made on first use. Null after 27/375
// (entry missing: warning 2) or 27/376 (the entry answered null: warning
// 12), each with one class-17 impact.
GXRFactories* dynaGXRFactories();
// Reports a maker of the module that answered null (name: the maker's
// name): 27/376, one class-17 impact, warning 12.
void dynaFactoryFailed(const char* name);
// A new archive object from the module; failures as dynaGXRFactories.
DravoArchive* dynaDravoArchFactory();
// Test seam: closes the module and forgets the cached entries.
void dyna_unload_module_for_test();
