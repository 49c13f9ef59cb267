#pragma once
// What a hotel PMS link changes on the room extensions: check-in and
// check-out of a station, its access level and the move of a guest from
// one room to another. A room or station is the name of an extension of the
// link's domain (find_account). Audit entries name the system as their
// author. None returns a result; a name that is no account changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

namespace pbx {

// The first names (all words but the last, joined by single blanks) and the
// last name (the last word) of a full name.
void pms_split_name(std::string_view full_name, std::string& first_names, std::string& last_name);

// Names the station's guest, enables its mailbox and marks it checked in,
// then resyncs its phones; nothing when all four already hold those values.
void pms_check_in_station(int32_t domain, const std::string& name, const std::string& station);
// Resets the station's personal settings (its voicemail goes with them),
// disables its mailbox, marks it checked out and resyncs its phones. room
// only names the room in the log line.
void pms_check_out_station(int32_t domain, const std::string& station, const std::string& room);
// Stores level (unchanged, empty included) as the station's "access_level".
void pms_set_access_level(int32_t domain, const std::string& station, const std::string& level);
// Moves the guest with their voicemail and access level from old_room to
// new_room; nothing when either names no account.
void pms_move_guest(int32_t domain, const std::string& old_room, const std::string& new_room,
                    const std::string& name);

} // namespace pbx
