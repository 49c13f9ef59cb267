#pragma once
// The parts of one Via value as SIP allows them to be written: white space
// (blanks, tabs, folded line breaks) may stand around each "/" of the
// protocol and between the protocol and the sent-by.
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

} // namespace pbx
