// A text pointer of a thread record that its own thread changes while dumps
// on other threads read it: every store releases and every load acquires,
// so a plain assignment or read at any call site is a whole-word atomic one.
#pragma once

#include "classes/basic/sharedword.h"

using RecText = SharedWord<const char*, true>;
