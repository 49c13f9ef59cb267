#pragma once
// The "multipart/form-data" bodies of the web interface's uploads
// (configuration archives, certificates, audio files, pictures, CSV texts).
//
// parse_multipart_form takes the body apart into the request's form (vars)
// and hands the request to post_file (form_dispatch.h). Every part becomes
// one field: the name is the "name" parameter of its Content-Disposition
// (the empty name without one), the value its content with spaces and tabs
// removed at both ends (CR and LF stay; the removal is logged at WEBSERVER
// 6). A field of the body replaces one of the query string; a name ending
// in "[]" collects its values as a blank-separated list that starts with a
// blank. File names, content types and the other part headers are dropped.
//
// A body without its closing delimiter (CR LF "--" boundary "--") is
// dropped: logged at WEBSERVER 3, no field is added and nothing is
// answered. A body without a first delimiter has no parts.
//
// Field names and values are views of the received body, never copies;
// only the "[]" lists are new strings. The body is complete: its size
// limit belongs to the request dispatch.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// The parts of the body into form; false when the body has no closing
// delimiter (logged into the global log and the log of domain, when
// greater than 0), and then the form is left as it was.
bool read_multipart_form(std::map<shared_string, shared_string>& form, const shared_string& body,
                         const shared_string& boundary, int32_t domain);

// read_multipart_form into the request's form, then post_file (page)
// unless the body was dropped.
void parse_multipart_form(http_request& request, const shared_string& page, const shared_string& body,
                          const shared_string& boundary);

} // namespace pbx
