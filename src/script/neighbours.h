#pragma once
// What the script hooks need of subsystems that are built after them or
// beside them. Each member has a documented default (never null); the
// owning subsystem assigns its own where the process starts, tests assign
// fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct script_services {
    // An SMS the provider delivered (sms_receive, messaging). Default:
    // nothing is delivered.
    void (*sms_receive)(const shared_string& from, const shared_string& to, const shared_string& text);
    // An MMS the provider delivered (mms_receive, messaging). Default:
    // nothing is delivered.
    void (*mms_receive)(const shared_string& from, const shared_string& to, const shared_string& text,
                        const shared_string& content_type, const shared_string& content);
};

extern script_services script_neighbours;

} // namespace pbx
