#pragma once
// Services that the call objects and legs take from subsystems built on top
// of them. Each has a documented default; the owner assigns its own at
// start-up and tests assign fakes.
#include <cstdint>

namespace pbx {

struct call_object_services {
    // Registrations: recomputes the busy-lamp (dialog) state of an account
    // and notifies its subscribers and web clients when it changed.
    // Default: does nothing.
    void (*calculate_dialog_state)(int32_t account);
    // Web clients: pushes the domain's agent-group call list to the
    // domain's web clients and notification URL. Default: does nothing.
    void (*send_acd_user_state)(int32_t domain);
    // Scripting: emits a call event ("call-received", "call-hungup", ...)
    // to the scripts with the call object, the leg and the account.
    // Default: does nothing.
    void (*jsEmitCallEvent)(const char* event, int32_t call, int32_t leg, int32_t account);
    // Operations: resource_usage::set_max of the gauges "calls_global" and
    // "legs_global" at a performance-counter time, with the numbers of call
    // objects and legs. Default: does nothing.
    void (*set_call_gauges)(int64_t ticks, int32_t calls, int32_t legs);
    // Operations: usage_set_domain_calls, the calls and legs gauges of one
    // domain at a performance-counter time. Default: does nothing.
    void (*usage_set_domain_calls)(int64_t ticks, int32_t domain, int32_t calls, int32_t legs);
};

extern call_object_services call_neighbours;

} // namespace pbx
