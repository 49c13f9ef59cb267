#pragma once
// The template words that insert a phone's larger blocks: its function keys
// in each vendor's syntax, the fields of address-book entries, the
// multicast paging groups it listens to, the root certificate it must
// trust, and pictures in Base64.

namespace pbx {

// Enters the words in the template engine's word table.
void register_button_words();

} // namespace pbx
