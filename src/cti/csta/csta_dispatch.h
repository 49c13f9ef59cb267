#pragma once
// The CSTA server: cuts a connection's input into frames, makes sure each
// request has a session, finds the request's handler by the name of the
// request element, answers, and then sends the events that were raised for
// the connection while the request was handled.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// One request as its handler sees it.
struct csta_request {
    // The connection the request came on.
    http_request& connection;
    // The domain and the account of the connection's session (its variables
    // "domain" and "user"); 0 without a session.
    int32_t domain = 0;
    int32_t user = 0;
    // The account an account login may act for (its own only); 0 for a
    // session of the whole domain (domain login, trusted peer).
    int32_t own_account = 0;
    // The 8 bytes of the frame header; bytes 4 to 7 are the invoke id.
    shared_string header;
    // The request element's content, unparsed.
    shared_string content;
    // The complete framed answer, or nothing.
    shared_string answer;
};

using csta_request_handler = void (*)(csta_request& request);

// A row of the request table: the request name in lower case and its
// handler.
struct csta_request_row {
    const char* name;
    csta_request_handler handler;
};

// The supported requests, in the order they are compared.
extern const csta_request_row csta_request_table[];
extern const int csta_request_count;

// The handler of a request name (without prefix, any case); null for an
// unsupported one.
csta_request_handler csta_find_handler(const shared_string& name);

// Consumes every complete frame of the connection's input. A frame whose
// length field cannot hold its own header ends the connection (the
// connection object is gone when this returns).
void csta_process_request(http_request& connection);

// The children of a request element's content: name after its first ":"
// in lower case, and the raw content.
struct csta_child {
    shared_string name;
    shared_string content;
};
std::vector<csta_child> csta_children(const shared_string& content);
// A child's value: its content with the XML entities decoded.
shared_string csta_value(const csta_child& child);
// A device name as the client wrote it, cut before "@".
shared_string csta_device_name(const shared_string& value);

// A connection element: its callID whole, its deviceID cut before "@".
struct csta_connection {
    shared_string call_id;
    shared_string device;
};
csta_connection csta_read_connection(const shared_string& content);

// The empty positive answer of that name in the edition 4 namespace,
// framed with the request's invoke id.
shared_string csta_empty_answer(const shared_string& header, const char* name);

// Whether the request's session may act for the account: a session of the
// whole domain for every account, an account login for its own only.
bool csta_may_act(const csta_request& request, int32_t account);

// A request or answer text for the log: the content of every password
// element is written as "****", that of every sessionID element cut to its
// first four characters and "...".
shared_string csta_mask_secrets(const shared_string& xml);

// The SwitchingFunctionDevices message (not framed) with the device items
// already written as XML.
shared_string csta_switching_function_devices(const shared_string& service_ref, const shared_string& devices);

// Answer handlers of the dispatcher itself.
void csta_not_supported(csta_request& request);

} // namespace pbx
