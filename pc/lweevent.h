// Light-weight file events: the table of event names and numbers shared by
// the policy compiler (EVENT rules), the event-rule lookup and the event
// publisher, and the small event object the lookup reads. The table is
// constant; an event object belongs to the thread that reports it.
#pragma once

class Lwe_Event {
public:
    struct NameRow {
        const char* name;
        int number;
    };
    // In table order, ended by {nullptr, 0}; the numbers are not in order.
    static const NameRow table[];

    enum Type {
        OPEN = 1, CLOSE = 2, READ = 3, WRITE = 4, DESTROY = 5, FILE_EVICT = 6,
        BUFFER_FLUSH = 7, POOL_THRESHOLD = 8, DATA = 9, RENAME = 10, UNLINK = 11,
        RMDIR = 12, EVALUATE = 13, OPEN_READ = 14, OPEN_WRITE = 15, POOLCHANGE = 16
    };
    static constexpr int MaxType = 16;

    // Exact, case-sensitive; 0 for a name not in the table (or null).
    static int eventNametoType(const char* name);
    // The first row's name with that number; null when there is none.
    static const char* eventTypetoName(int type);

    explicit Lwe_Event(int type = 0, unsigned openFlags = 0)
        : e_type(type), e_openFlags(openFlags) {}
    int getType() const { return e_type; }
    void setType(int type) { e_type = type; }
    unsigned getOpenFlags() const { return e_openFlags; }

private:
    int e_type;
    unsigned e_openFlags;
};
