#pragma once
// The parts of one Via value as SIP allows them to be written: white space
// (blanks, tabs, folded line breaks) may stand around each "/" of the
// protocol and between the protocol and the sent-by.
#include <cstddef>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

struct via_parts {
    // "SIP/2.0/UDP" with the white space taken out (case as written).
    shared_string protocol;
    // The transport word ("UDP", "TCP", "TLS"...; case as written).
    shared_string transport;
    // Host and optional port, trimmed.
    shared_string sent_by;
    // What follows the first ";" after the sent-by (empty when none).
    shared_string parameters;
};

// Splits a Via value; false (out untouched) when it does not start with a
// protocol of three "/"-separated words followed by a sent-by.
bool split_via(const shared_string& value, via_parts& out);

// The same parts as offsets into the value, for a reader that only looks:
// the protocol's three words, the sent-by (trimmed), and the first ";"
// after it (npos when none; the parameters follow it).
struct via_spans {
    size_t words[3][2];
    size_t sent_by_from;
    size_t sent_by_to;
    size_t semicolon;
    // The protocol stands as one piece, without white space around its
    // slashes.
    bool plain_protocol() const { return words[1][0] == words[0][1] + 1 && words[2][0] == words[1][1] + 1; }
};
bool split_via(std::string_view value, via_spans& out);

} // namespace pbx
