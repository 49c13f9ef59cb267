#pragma once
// What the groupware sync takes from subsystems built after it. Each member
// has a documented default; the owner assigns its own at start-up and
// tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The arguments of a scheduled conference made from a calendar item.
struct groupware_conference {
    shared_string moderator;     // account id, decimal
    shared_string room;          // the conference room's account name
    shared_string date;          // month/day/year
    shared_string start_time;    // hour:minute
    shared_string end_time;      // hour:minute
    shared_string name;
    shared_string emails;        // "101; 102;"
    shared_string numbers;
    shared_string record;        // "false"
    shared_string mod_enter;     // "no_mod"
    shared_string mod_exit;      // "no_change"
    shared_string initiate_call; // "true" or "false"
};

struct groupware_hooks {
    // conference_create (conferences): checks the room and the times and
    // stores the schedule with its PINs, then sends the invitations.
    // Default: no schedule is created; "Conference scheduling not
    // available" is logged (WEBCLIENT, level 5).
    void (*conference_create)(const groupware_conference& conference);
    // parse_conference_time (conferences): the UTC seconds of the date
    // (month/day/year) and time (hour:minute) read in the zone. Default: 0.
    int64_t (*parse_conference_time)(const shared_string& date, const shared_string& time,
                                     const shared_string& zone);
};

extern groupware_hooks groupware_neighbours;

} // namespace pbx
