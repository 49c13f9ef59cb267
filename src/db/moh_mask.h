#pragma once
// The music-on-hold source of a domain, the source text the media side
// opens, and masking of the last digits of a number for display.
// Control half, under ctrl_run_mutex; nothing here changes a table.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The domain's source: the "mohs" row its "moh" column names when that row
// is system-wide (empty "domain") or the domain's own; else the first
// system-wide row; else the source is "moh.wav" and seek, volume and row
// keep what the caller put there. For a chosen row: source from its "type"
// and "file", seek its "seek", volume its "volume" when not empty, row its id.
void domain_moh_source(int32_t domain, shared_string& source, shared_string& seek, int& volume, int32_t& row);

// "wavein" for the type "wavein", "rtp:<file>" for "rtp", else "<type>:<file>".
shared_string moh_source_string(const shared_string& type, const shared_string& file);

// The name-address text with the last n characters of its number (the host
// of a "tel" URI, else the user part) replaced by "X", and those of the
// display name too when they end like the number. Numbers that begin with
// "+", or are decimal numbers of at least n + 3 characters, are masked;
// anything else, and n of 0 or less, gives the text unchanged.
shared_string mask_number(const shared_string& text, int n);

} // namespace pbx
