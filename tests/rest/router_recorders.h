/*
 * Lets a test see which handler the router chose and with what arguments, without running the
 * handler's own work. Constructing handler_recorders saves the two global handler tables, empties
 * routed and puts a recording lambda into each listed member. A request then runs from the router
 * through that lambda into record_call, which turns the arguments into text with arg_text, stores
 * the line and answers. The object has to exist before the request is sent and live until it is
 * answered; tests of what a handler really does must run without it.
 */
#pragma once
// Every resource handler the router can reach, replaced by a recorder:
// each call appends one line "name(arg,arg,...)" to routed, ids as
// decimal numbers, texts in single quotes, lists as [a|b]. A recorder
// answers 200 "Ok" with its own name, so that each request still gets its
// one answer.
#include <string>
#include <type_traits>
#include <vector>

#include "core/string_lists.h"
#include "rest/neighbours.h"
#include "rest/resources.h"
#include "support/seam_override.h"
#include "web/http_request.h"

namespace rest_test {

// One vector for the whole test program, as inline variables are shared by all files that include
// the header. It is emptied when a handler_recorders is built, not when it goes, so the lines can
// still be read afterwards. There is no lock around it.
inline std::vector<std::string> routed;

// The overloads must stand above record_call: the template finds them by ordinary lookup where it
// is defined, and lookup by argument type would search pbx, not rest_test. A handler with a new
// kind of argument needs its own overload here.
inline std::string arg_text(int32_t value) { return std::to_string(value); }
// The quotes keep a text apart from an id: the text 40 reads '40', the id reads 40, and an empty
// text still shows as ''. A quote inside the text is not escaped.
inline std::string arg_text(const pbx::shared_string& value)
{
    // The length is passed along, so the copy does not stop at a zero byte.
    return "'" + std::string(value.data(), size_t(value.length())) + "'";
}
// The entries carry no quotes of their own, unlike a single text; an empty list reads [].
inline std::string arg_text(const pbx::string_list& values)
{
    std::string out = "[";
    // A size above 1 means that something follows the opening bracket, so a bar is due. For a and
    // b, out grows from "[" to "[a" and then to "[a|b".
    for (const pbx::shared_string& v : values)
        out += (out.size() > 1 ? "|" : "") + std::string(v.data(), size_t(v.length()));
    return out + "]";
}

// Takes any number of arguments of the kinds arg_text knows. An id 7 and a text 40 give
// name(7,'40'), and no arguments give name(). The connection itself is left out of the line.
template <class... A>
void record_call(pbx::http_request& c, const char* name, const A&... arguments)
{
    std::string line = std::string(name) + "(";
    // The fold below runs over the comma operator, which works from left to right, so the
    // arguments keep their order; first is cleared after the first one, and each later one gets a
    // comma in front.
    bool first = true;
    ((line += (first ? "" : ",") + arg_text(arguments), first = false), ...);
    // Stored before the answer is sent, so whoever has the answer also finds the line.
    routed.push_back(line + ")");
    c.send_rest_response(200, pbx::shared_string("Ok"), pbx::shared_string("text/plain"), pbx::shared_string(name));
}

// One definition fits handlers with different parameters, because the generic lambda takes
// whatever follows the connection, by value. It captures nothing, since the name is a literal made
// from the member, so it can also become a plain function pointer. The recorded name is therefore
// spelled exactly like the member, and a misspelt member does not compile.
#define REST_TEST_RECORD(table, member)                                                                            \
    table.member = [](pbx::http_request& c, auto... a) { record_call(c, #member, a...); }

// Installs the recorders for the life of the object; the hook records come
// back as they were.
class handler_recorders {
public:
    // Both tables are already saved when this body starts, because the members below are
    // initialized first, although they are declared after it. A handler added to either table
    // needs its line here; without one it keeps its real function and leaves nothing in routed.
    handler_recorders()
    {
        // Lines left by an earlier test would otherwise be counted with this one's.
        routed.clear();
        // A reference, so that the assignments change the table the router uses and not a copy.
        pbx::rest_resource_handlers& h = pbx::rest_resources;
        REST_TEST_RECORD(h, rest_cdrs);
        REST_TEST_RECORD(h, rest_recs);
        REST_TEST_RECORD(h, rest_image);
        REST_TEST_RECORD(h, rest_moh);
        REST_TEST_RECORD(h, rest_domain_billing);
        REST_TEST_RECORD(h, rest_domain_settings);
        REST_TEST_RECORD(h, rest_domain_user_settings);
        REST_TEST_RECORD(h, rest_domain_domain_trunks);
        REST_TEST_RECORD(h, rest_domain_edit_trunk);
        REST_TEST_RECORD(h, rest_domain_log);
        REST_TEST_RECORD(h, rest_domain_audiofiles);
        REST_TEST_RECORD(h, rest_domain_wave);
        REST_TEST_RECORD(h, rest_domain_pnp_dialplans);
        REST_TEST_RECORD(h, rest_domain_weblogin);
        REST_TEST_RECORD(h, rest_domain_syncrpc);
        REST_TEST_RECORD(h, rest_domain_registrations);
        REST_TEST_RECORD(h, rest_domain_macs);
        REST_TEST_RECORD(h, rest_domain_check_sync);
        REST_TEST_RECORD(h, rest_domain_extensions);
        REST_TEST_RECORD(h, rest_domain_dialplans);
        REST_TEST_RECORD(h, rest_domain_button_templates);
        REST_TEST_RECORD(h, rest_domain_edit_dialplan);
        REST_TEST_RECORD(h, rest_domain_adrbook);
        REST_TEST_RECORD(h, rest_domain_edit_adrbook);
        REST_TEST_RECORD(h, rest_domain_status);
        REST_TEST_RECORD(h, rest_domain_userlist);
        REST_TEST_RECORD(h, rest_domain_system_setting);
        REST_TEST_RECORD(h, rest_domain_domain_action);
        REST_TEST_RECORD(h, rest_domain_addacc);
        REST_TEST_RECORD(h, rest_domain_users);
        REST_TEST_RECORD(h, rest_domain_srvflags);
        REST_TEST_RECORD(h, rest_domain_paging);
        REST_TEST_RECORD(h, rest_domain_callingcards);
        REST_TEST_RECORD(h, rest_domain_orbits);
        REST_TEST_RECORD(h, rest_domain_acds);
        REST_TEST_RECORD(h, rest_domain_hunts);
        REST_TEST_RECORD(h, rest_domain_conferences);
        REST_TEST_RECORD(h, rest_domain_attendants);
        REST_TEST_RECORD(h, rest_domain_ivrnodes);
        REST_TEST_RECORD(h, rest_domain_colines);
        REST_TEST_RECORD(h, rest_domain_stats);
        REST_TEST_RECORD(h, rest_domain_trunk_stats);
        REST_TEST_RECORD(h, rest_domain_demo);
        REST_TEST_RECORD(h, rest_domain_email);
        REST_TEST_RECORD(h, rest_system_config);
        REST_TEST_RECORD(h, rest_system_failover);
        REST_TEST_RECORD(h, rest_system_administrators);
        REST_TEST_RECORD(h, rest_system_certs);
        REST_TEST_RECORD(h, rest_system_translation);
        REST_TEST_RECORD(h, rest_system_audiofiles);
        REST_TEST_RECORD(h, rest_system_log);
        REST_TEST_RECORD(h, rest_system_textedit);
        REST_TEST_RECORD(h, rest_system_dns);
        REST_TEST_RECORD(h, rest_system_audiocache);
        REST_TEST_RECORD(h, rest_system_stats);
        REST_TEST_RECORD(h, rest_system_pagetemplate);
        REST_TEST_RECORD(h, rest_system_usage);
        REST_TEST_RECORD(h, rest_system_visibility);
        REST_TEST_RECORD(h, rest_system_css);
        REST_TEST_RECORD(h, rest_system_localization);
        REST_TEST_RECORD(h, rest_system_numbers);
        REST_TEST_RECORD(h, rest_system_session);
        REST_TEST_RECORD(h, rest_system_weblogin);
        REST_TEST_RECORD(h, rest_system_status);
        REST_TEST_RECORD(h, rest_system_langedit);
        REST_TEST_RECORD(h, rest_system_syncrpc);
        REST_TEST_RECORD(h, rest_system_testemail);
        REST_TEST_RECORD(h, rest_system_access);
        REST_TEST_RECORD(h, rest_system_wave);
        REST_TEST_RECORD(h, rest_system_dict);
        REST_TEST_RECORD(h, rest_system_help);
        REST_TEST_RECORD(h, rest_user_messages);
        REST_TEST_RECORD(h, rest_user_stats);
        REST_TEST_RECORD(h, rest_user_starcodes);
        REST_TEST_RECORD(h, rest_user_orbits);
        REST_TEST_RECORD(h, rest_user_generated);
        REST_TEST_RECORD(h, rest_user_history);
        REST_TEST_RECORD(h, rest_user_chat);
        // This name begins with that of the line before it, so a test that searches by prefix
        // should include the bracket: "rest_user_chat(" does not match "rest_user_chat_history(".
        REST_TEST_RECORD(h, rest_user_chat_history);
        REST_TEST_RECORD(h, rest_user_sip);
        REST_TEST_RECORD(h, rest_user_adrbook);
        REST_TEST_RECORD(h, rest_user_buttons);
        REST_TEST_RECORD(h, rest_user_check_sync);
        REST_TEST_RECORD(h, rest_user_syncrpc);
        REST_TEST_RECORD(h, rest_user_registration);
        REST_TEST_RECORD(h, rest_user_reghist);
        REST_TEST_RECORD(h, rest_user_syslog);
        REST_TEST_RECORD(h, rest_user_message);
        REST_TEST_RECORD(h, rest_user_acd);
        REST_TEST_RECORD(h, rest_acd_cdr);
        REST_TEST_RECORD(h, rest_acd_stat);
        REST_TEST_RECORD(h, rest_acd_outbound);
        REST_TEST_RECORD(h, rest_acd_wave);
        REST_TEST_RECORD(h, rest_attendant_settings);
        REST_TEST_RECORD(h, rest_attendant_wave);
        REST_TEST_RECORD(h, rest_ivrnode_settings);
        REST_TEST_RECORD(h, rest_ivrnode_wave);
        REST_TEST_RECORD(h, rest_page_playback);
        REST_TEST_RECORD(h, rest_page_wave);
        REST_TEST_RECORD(h, rest_conference_list);

        // The second table is filled in the same way. A recorded line does not say which table it
        // came from, but no name is listed in both, so the name is enough.
        pbx::rest_neighbours& n = pbx::rest_hooks;
        REST_TEST_RECORD(n, rest_system_audio);
        REST_TEST_RECORD(n, rest_domain_audio);
        REST_TEST_RECORD(n, rest_system_pcap);
        REST_TEST_RECORD(n, rest_system_cdr);
        REST_TEST_RECORD(n, rest_system_sms);
        REST_TEST_RECORD(n, rest_domain_sms);
        REST_TEST_RECORD(n, rest_domain_credit);
        REST_TEST_RECORD(n, rest_domain_calls);
        REST_TEST_RECORD(n, rest_domain_cdr);
        REST_TEST_RECORD(n, rest_system_trunks);
        REST_TEST_RECORD(n, rest_system_swupdate);
        REST_TEST_RECORD(n, rest_system_webtempl);
        REST_TEST_RECORD(n, rest_domain_webtempl);
        REST_TEST_RECORD(n, rest_user_webtempl);
        REST_TEST_RECORD(n, rest_system_domains);
        REST_TEST_RECORD(n, rest_system_parameters);
        REST_TEST_RECORD(n, rest_domain_parameters);
        REST_TEST_RECORD(n, rest_user_parameters);
        REST_TEST_RECORD(n, rest_system_script);
        REST_TEST_RECORD(n, rest_system_domaininfo);
        REST_TEST_RECORD(n, rest_system_getip);
        REST_TEST_RECORD(n, rest_system_http);
        REST_TEST_RECORD(n, rest_system_prov_phones);
        REST_TEST_RECORD(n, rest_system_users);
        REST_TEST_RECORD(n, rest_system_did);
        REST_TEST_RECORD(n, rest_domain_did);
        REST_TEST_RECORD(n, rest_system_billing);
        REST_TEST_RECORD(n, rest_domain_config);
        REST_TEST_RECORD(n, rest_domain_admin);
        REST_TEST_RECORD(n, rest_system_location);
        REST_TEST_RECORD(n, rest_domain_locations);
        // Differs from the name above by one letter; the argument list in the recorded line helps
        // to tell a mix-up of the two.
        REST_TEST_RECORD(n, rest_domain_location);
        REST_TEST_RECORD(n, rest_domain_actionurl_settings);
        REST_TEST_RECORD(n, rest_domain_room);
        REST_TEST_RECORD(n, rest_user_log);
        REST_TEST_RECORD(n, rest_user_pwhist);
        REST_TEST_RECORD(n, rest_user_pnp);
        REST_TEST_RECORD(n, rest_account_acd_login);
        REST_TEST_RECORD(n, rest_user_wallboard);
        REST_TEST_RECORD(n, rest_user_acdinfo);
        REST_TEST_RECORD(n, rest_user_acdcalls);
        REST_TEST_RECORD(n, rest_user_acdcdr);
        REST_TEST_RECORD(n, rest_acd_wallboard);
        REST_TEST_RECORD(n, rest_user_accounts);
        REST_TEST_RECORD(n, rest_user_settings);
        REST_TEST_RECORD(n, rest_account_login_cred);
        REST_TEST_RECORD(n, rest_account_alias);
        REST_TEST_RECORD(n, rest_user_greetings);
        REST_TEST_RECORD(n, rest_account_list);
        REST_TEST_RECORD(n, rest_account_msgtempl);
        REST_TEST_RECORD(n, rest_account_update_cdrs);
        REST_TEST_RECORD(n, rest_hunt_dial);
        REST_TEST_RECORD(n, rest_ivrnode_dial);
    }

private:
    // These have to stay members with initializers: built inside the constructor's body after the
    // assignments, they would save the recorders and put those back at the end.
    test_support::seam_override<pbx::rest_resource_handlers> saved_resources_{pbx::rest_resources};
    // Destroyed before saved_resources_, which does no harm as each looks after a table of its
    // own. If two handler_recorders overlap, the later one must go first, since it has saved the
    // recorders of the earlier one; building it also empties routed.
    test_support::seam_override<pbx::rest_neighbours> saved_hooks_{pbx::rest_hooks};
};

#undef REST_TEST_RECORD

} // namespace rest_test
