// Stub of the system-log hook of the console printer: drops the message.
#include "classes/basic/loghooks.h"

void logSystemMessage(int, const char*) {}
