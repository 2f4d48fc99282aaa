// Catalog messages: a (set, number) pair with a default text compiled in from
// zelt.msgtab. CATMSG(s, n) looks the text up and falls back to the default;
// naming a message without a table row does not compile.
#pragma once

#include "zelt_msgs.h"

char* CatGets(int set, int number, const char* defaultText);

#define CATMSG(set, number) CatGets((set), (number), ZMSG_##set##_##number)
#define CATDEF(set, number) ZMSG_##set##_##number
