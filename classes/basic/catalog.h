// Message catalog access and the locale's yes/no texts. The catalog
// "zelt.cat" is opened once by InitPelvoNLS and found through NLSPATH;
// without it every look-up gives the compiled-in default text. CatGets
// (declared in catmsg.h) may be called from any thread.
#pragma once

#include <langinfo.h>
#include <nl_types.h>

#include "classes/basic/catmsg.h"
#include "classes/basic/zbasetypes.h"

// The open catalog, or null while none is open.
extern nl_catd CatHandle;

// Locale from the environment, catalog open, stdout/stderr line buffered.
void InitPelvoNLS();
// Closes the catalog; returns catclose's result (-1 when none was open).
int CleanupPelvoNLS();

// nl_langinfo, with "yes"/"no" for an empty YESSTR/NOSTR answer.
const char* new_nl_langinfo(nl_item item);
// A new[] copy of new_nl_langinfo(item) in *textP (caller delete[]s);
// 12 when no buffer can be had, else 0.
Errno get_std_nls_str(int unused, nl_item item, char** textP);

// The daemon's item numbers for the yes and no texts (46, 47) to and from
// the C library's; any other value is returned unchanged.
int VORQToSystemNlsVal(int item);
int SystemToVORQNlsVal(int item);

// True when both printf formats consume the same argument types in the same
// order; a catalog text is used only when it agrees with its default.
bool sameConversions(const char* format, const char* reference);
