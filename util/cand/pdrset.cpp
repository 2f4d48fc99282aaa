// Candidate sets and the set map.
#include "util/cand/pdrset.h"

#include "classes/basic/zassert.h"

// The ids start at -3 and -2 so that a fresh set matches no real key. PdrSet::combine would refuse
// such a set, so one made by operator[] has to be assigned as a whole before it is added to.
PdrSet::PdrSet()
    : dc(-4),
      iRule(-3),
      rsrcId(static_cast<UInt32>(-2)),
      stubsz(0),
      npdrs(0),
      kb_allocated(0),
      kb_from(0),
      kb_to(0),
      kb_ill(0),
      kb_cmg(0),
      n_cmg(0),
      n_rmg(0),
      ruleType(-2),
      kind(-2) {}

int PdrSet::combine(const PdrSet& other) {
    if (iRule != other.iRule || rsrcId != other.rsrcId) return -1;
    npdrs += other.npdrs;
    kb_allocated += other.kb_allocated;
    kb_from += other.kb_from;
    kb_to += other.kb_to;
    kb_ill += other.kb_ill;
    kb_cmg += other.kb_cmg;
    n_cmg += other.n_cmg;
    n_rmg += other.n_rmg;
    // A decision taken on the old totals doesn't hold for the larger set.
    dc = -4;
    return static_cast<int>(npdrs);
}

void MapRRPdrSet::next(iterator& it) {
    iterator hh = it;
    // ii is the caller's iterator itself, already advanced, while hh keeps the old position for
    // the check.
    iterator& ii = ++it;
    // Keys of an ordered map always ascend: a failure means a corrupted map.
    if (ii != end()) ZASSERT(1, hh->first < ii->first);
}

void MapRRPdrSet::combine(MapRRPdrSet& other) {
    iterator mine = begin();
    iterator theirs = other.begin();
    while (theirs != other.end()) {
        if (mine == end()) {
            // The rest of the other map is copied in.
            for (; theirs != other.end(); ++theirs) (*this)[theirs->first] = theirs->second;
            return;
        }
        if (mine->first == theirs->first) {
            mine->second.combine(theirs->second);
            next(mine);
            other.next(theirs);
        } else if (mine->first < theirs->first) {
            next(mine);
        } else {
            // Inserting into a map leaves mine valid, so the walk goes on: keys 1, 5 merged with
            // 3, 5 put 3 before 5, then add the two 5s.
            insert(mine, *theirs);
            other.next(theirs);
        }
    }
}
