#pragma once
// The web forms' environment: dispatch_fixture (data root with the schema,
// the domain "pbx.test" with alice and bob, wire_web, recording handlers,
// pages that name themselves) with the forms wired in (wire_web_forms) and
// every action of web_forms replaced by a recorder that appends
// "form WORD" to web_calls. Also a second domain "other.test", a trunk in
// each domain, and a stored web session of each access type:
//
//     "s0" built-in administrator   "s1" system administrator
//     "s2" administrator of pbx.test "s3" alice of pbx.test
//     "s4" not logged in (type 4, but in the session map)
//
// post_form and post_multipart send a request through a real connection
// on a socket pair and return the bytes of the answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "call/neighbours.h"
#include "db/neighbours.h"
#include "web/neighbours.h"
#include "web/forms/neighbours.h"
#include "web/forms/wire.h"
#include "web/ws_neighbours.h"
#include "dispatch_fixture.h"

namespace web_test {

// The action members of web_forms by their word, in the order in which
// the words are tested.
struct form_seam {
    const char* word;
    form_action web_forms_neighbours::*member;
};
inline constexpr form_seam form_seams[] = {
    {"save", &web_forms_neighbours::save},
    {"savetar", &web_forms_neighbours::savetar},
    {"savepnp", &web_forms_neighbours::savepnp},
    {"importcert", &web_forms_neighbours::importcert},
    {"savemoh", &web_forms_neighbours::savemoh},
    {"saveaudio", &web_forms_neighbours::saveaudio},
    {"restart", &web_forms_neighbours::restart},
    {"upload", &web_forms_neighbours::upload},
    {"templates", &web_forms_neighbours::templates},
    {"translation", &web_forms_neighbours::translation},
    {"adddialplan", &web_forms_neighbours::adddialplan},
    {"addconf", &web_forms_neighbours::addconf},
    {"searchadrbook", &web_forms_neighbours::searchadrbook},
    {"activesync", &web_forms_neighbours::activesync},
    {"loadadrbook", &web_forms_neighbours::loadadrbook},
    {"clear_wavcache", &web_forms_neighbours::clear_wavcache},
    {"clear_callport", &web_forms_neighbours::clear_callport},
    {"deletecert", &web_forms_neighbours::deletecert},
    {"editaccount", &web_forms_neighbours::editaccount},
    {"addacc", &web_forms_neighbours::addacc},
    {"editdomain", &web_forms_neighbours::editdomain},
    {"addreg", &web_forms_neighbours::addreg},
    {"sendim", &web_forms_neighbours::sendim},
    {"clearlog", &web_forms_neighbours::clearlog},
    {"clearreg", &web_forms_neighbours::clearreg},
    {"welcome", &web_forms_neighbours::welcome},
    {"testemail", &web_forms_neighbours::testemail},
    {"checksync", &web_forms_neighbours::checksync},
    {"trunkreg", &web_forms_neighbours::trunkreg},
    {"adrbookdel", &web_forms_neighbours::adrbookdel},
    {"domaindel", &web_forms_neighbours::domaindel},
    {"gotodomain", &web_forms_neighbours::gotodomain},
    {"domainedit", &web_forms_neighbours::domainedit},
    {"dialplandel", &web_forms_neighbours::dialplandel},
    {"dialentrydel", &web_forms_neighbours::dialentrydel},
    {"send_cdr", &web_forms_neighbours::send_cdr},
    {"sq", &web_forms_neighbours::sq},
    {"msgdel", &web_forms_neighbours::msgdel},
    {"pagedel", &web_forms_neighbours::pagedel},
    {"delete_conf", &web_forms_neighbours::delete_conf},
    {"delete_call", &web_forms_neighbours::delete_call},
    {"delete_selected", &web_forms_neighbours::delete_selected},
    {"reboot_selected", &web_forms_neighbours::reboot_selected},
    {"disable_selected", &web_forms_neighbours::disable_selected},
    {"enable_selected", &web_forms_neighbours::enable_selected},
    {"disable_trunks", &web_forms_neighbours::disable_trunks},
    {"enable_trunks", &web_forms_neighbours::enable_trunks},
    {"delete_address", &web_forms_neighbours::delete_address},
    {"white_list", &web_forms_neighbours::white_list},
    {"black_list", &web_forms_neighbours::black_list},
    {"clear_reg", &web_forms_neighbours::clear_reg},
    {"remove_cellphone", &web_forms_neighbours::remove_cellphone},
    {"remove_email", &web_forms_neighbours::remove_email},
    {"remove_mac", &web_forms_neighbours::remove_mac},
    {"delete_voicemail", &web_forms_neighbours::delete_voicemail},
    {"delete_recording", &web_forms_neighbours::delete_recording},
    {"delete_outbound", &web_forms_neighbours::delete_outbound},
    {"reset_outbound", &web_forms_neighbours::reset_outbound},
    {"edit_texts", &web_forms_neighbours::edit_texts},
    {"delete_dialplan", &web_forms_neighbours::delete_dialplan},
    {"delete_domain", &web_forms_neighbours::delete_domain},
    {"domain_log_level", &web_forms_neighbours::domain_log_level},
    {"deletemoh", &web_forms_neighbours::deletemoh},
    {"deleteaudio", &web_forms_neighbours::deleteaudio},
    {"acc_action", &web_forms_neighbours::acc_action},
    {"addob", &web_forms_neighbours::addob},
    {"setloc", &web_forms_neighbours::setloc},
};

template <size_t I>
void record_form_action(http_request&)
{
    call(std::string("form ") + form_seams[I].word);
}

template <size_t... I>
void install_form_recorders(std::index_sequence<I...>)
{
    ((web_forms.*(form_seams[I].member) = record_form_action<I>), ...);
}

// Whether the download actions answer the request themselves.
inline bool downloads_answer = false;

inline bool record_download(http_request& c, const char* word)
{
    call(std::string("form ") + word);
    if (downloads_answer)
        answer_named(c, word);
    return downloads_answer;
}

inline void install_form_recorders()
{
    install_form_recorders(std::make_index_sequence<std::size(form_seams)>());
    web_forms.sched_conf = [](http_request& c) { return record_download(c, "sched_conf"); };
    web_forms.load_conf = [](http_request& c) { return record_download(c, "load_conf"); };
    web_forms.rps_sync_system = [] { call("rps_sync_system"); };
}

class forms_fixture : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        wire_web_forms();
        install_form_recorders();
        downloads_answer = false;
        other_domain = add_domain("other.test");
        trunk = add_trunk_row(domain, "carrier");
        other_trunk = add_trunk_row(other_domain, "elsewhere");
        session("s0", session_builtin_admin);
        session("s1", session_system_admin);
        session("s2", session_domain_admin);
        session("s3", session_user, alice);
        session("s4", session_none);
    }

    static int32_t add_trunk_row(int32_t in_domain, const char* name)
    {
        const int32_t row = tables::trunks.create(false);
        tables::trunks.set(row, "domain", shared_string(in_domain), false, false);
        tables::trunks.set(row, "name", shared_string(name), true, false);
        return row;
    }

    // The request with the session cookie (none for an empty id), and the
    // Origin that a browser sends with a form of the exchange's own pages;
    // returns the answer's bytes.
    std::string post(const std::string& session_id, const std::string& page, const std::string& type,
                     const std::string& body)
    {
        std::string request = "POST /" + page + " HTTP/1.1\r\nHost: pbx.test\r\nOrigin: http://pbx.test\r\n";
        if (!session_id.empty())
            request += "Cookie: session=" + session_id + "\r\n";
        request += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return exchange(connection(), request);
    }
    // A URL-encoded form ("a=1&b=2").
    std::string post_form(const std::string& session_id, const std::string& page, const std::string& fields)
    {
        return post(session_id, page, "application/x-www-form-urlencoded", fields);
    }
    // A multipart body with its boundary.
    std::string post_multipart(const std::string& session_id, const std::string& page, const std::string& boundary,
                               const std::string& body)
    {
        return post(session_id, page, "multipart/form-data; boundary=" + boundary, body);
    }

    int32_t other_domain = 0;
    int32_t trunk = 0;
    int32_t other_trunk = 0;
    // The record as the program starts with it (the documented defaults).
    test_support::seam_override<web_forms_neighbours> saved_forms_{web_forms};
    test_support::seam_override<ws_command_neighbours> saved_ws_{ws_neighbours};

private:
    test_support::seam_override<shared_string (*)(int32_t, const shared_string&)> saved_normalize_{
        db_neighbours.normalize_phone_number};
    // What wire_web_forms gives the web pages, the accounts and the dial plans.
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};
    test_support::seam_override<shared_string (*)(const shared_string&, const shared_string&, const shared_string&)>
        saved_accounts_translate_{accounts_neighbours.dict_translate};
    test_support::seam_override<shared_string (*)(const shared_string&, const shared_string&, const shared_string&)>
        saved_dict_get_{call_neighbours.dict_get};
};

} // namespace web_test
