#pragma once
// Services that the foundation library calls in subsystems built on top of
// it. Each has a documented default; the owning subsystem assigns its own
// function at start-up and tests assign fakes.

namespace pbx {

struct core_neighbours {
    // Whether the syslog sender has a destination (its syslog_on flag); the
    // global log then queues every message for the logging thread even
    // without a log file. Assigned by the syslog sender. Default: false.
    bool (*syslog_is_on)();
};

extern core_neighbours neighbours;

} // namespace pbx
