#pragma once
// The template words of the phone itself and of its user: the MAC address
// and request attributes, administrator-defined parameters, star codes, the
// dial plan and emergency numbers, language and translated texts, time and
// date formats, time-zone values, the current time, the hash of another
// provisioning file and settings mapped through a value list.

namespace pbx {

// Enters the words in the template engine's word table.
void register_phone_words();

} // namespace pbx
