// The comparison's scans and frame size (owned by the set-up).
#include "util/restore/restorescans.h"

vorq_iscan_t* iscanFromP = nullptr;
vorq_iscan_t* iscanToP = nullptr;
vorq_iscan_t* iscanP = nullptr;
vorq_iscan_t* iscanActiveP = nullptr;
uint64_t frameSize = 0;
