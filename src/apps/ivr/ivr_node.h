#pragma once
// IVR nodes: an account ("ivrnodes") that answers a call, plays its
// announcement (`wavfile`), collects what the caller keys in and matches it
// against its rules. A rule's result sends the call on, or goes to the
// node's web callback (`soap_uri`), whose answer names a destination or
// prompts to play.
//
// The call's state lives in the `ivr_node` object of apps/common/call_app.h:
// `state` ("announcement" once answered), `prompt_list` (what is still to
// play) and `input` (one character per event: keys, "E" when the
// announcement ended, "T" when the "ivrto" timer expired). The methods are
// in ivr_node.cpp (start, playing and input) and ivr_actions.cpp (results,
// the web callback and the action entries).
//
// A callback list (`soap_uri`) holds blank-separated entries: web addresses
// ("http://...", "https://...") receive a SOAP "IvrInput" POST, and
// "action:<name>?<key>=<value>&..." entries run one of the actions
// "dialplan", "set", "cmc", "lang", "goto", "refer", "bye" and "url".
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <vector>

#include "apps/common/call_app.h"
#include "core/shared_string.h"

namespace pbx {

// ivr_node::expand_parameter: the parameter value decoded as form text
// ("+" a blank, "%xx" a byte, "&" a line feed, "=" a colon), then every
// "{name}" replaced by its variable (an unknown name by nothing) in one pass
// from left to right: inserted values are never looked at again.
//
// ivr_node::on_web_reply and ivr_node::on_match_reply act only while the
// call is still owned by the node named in the context.

// What a web callback's answer says (Envelope / Body / IVROutput; names
// without prefix and letter case, contents unescaped, the last of a name
// wins). A body whose root is not an Envelope gives empty values.
struct ivr_output {
    shared_string destination;
    shared_string wavfile;
    shared_string clear;
};
ivr_output read_ivr_output(const shared_string& body);

// The entries of a play list from the web that may be played: prompts of
// the language, tone and music folders ("$a/", "$t/", "$m/"), "spaceN",
// "dtmf:" entries and relative paths under the data directory. An entry
// with a ".." segment, a leading "/" or a backslash is left out and logged.
shared_string ivr_safe_play_list(int32_t domain, const shared_string& list);

// The rules of `acturl_regex`: each starts at a character other than a
// blank or tab (its delimiter), runs through the next delimiter and on to
// the next blank or tab. A rule whose second delimiter never comes is
// dropped.
std::vector<shared_string> ivr_split_answer_rules(const shared_string& text);

// A failure response on a leg of a node call: a trunk leg that its trunk's
// failover lets go on is started again through the next dial plan entries
// (keeping the leg's `party` and `ext`).
void ivr_node_call_request(int32_t call, int32_t code, int32_t flag);

// The announcement file of a node account: "recordings/ivr<account>.wav"
// for the field "wavfile", else the empty text.
shared_string ivr_node_recording_name(int32_t account, const shared_string& field);

// Places a call from the node to the destination (an account of the
// node's domain or a number for its dial plan), with the caller number as
// From when given. The node plays its announcement once the called party
// answers. False when the call could not be placed (it is hung up with 486)
// or the destination holds CR, LF, "<" or ">".
bool click_to_node(const shared_string& call_id, int32_t node, const shared_string& destination,
                   const shared_string& caller_number);

// The entries of the call handling: each builds the node object of the
// call and runs one method.
void ivr_node_start_call(int32_t call);
void ivr_node_event(int32_t call, const shared_string& event);
void ivr_node_response(int32_t call);
bool ivr_node_play_next(int32_t call);
// Makes the announcement the list still to play, then plays its first
// entry.
bool ivr_node_play_announcement(int32_t call, const shared_string& announcement);

} // namespace pbx
