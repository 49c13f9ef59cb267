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

#include "db/neighbours.h"
#include "web/forms/neighbours.h"
#include "web/forms/wire.h"
#include "dispatch_fixture.h"

namespace web_test {

// The action members of web_forms by their word, in the order in which
// the words are tested.
struct form_seam {
    const char* word;
    form_action web_forms_neighbours::*member;
};
using W = web_forms_neighbours;
inline constexpr form_seam form_seams[] = {
    {"save", &W::save},
    {"savetar", &W::savetar},
    {"savepnp", &W::savepnp},
    {"importcert", &W::importcert},
    {"savemoh", &W::savemoh},
    {"saveaudio", &W::saveaudio},
    {"restart", &W::restart},
    {"upload", &W::upload},
    {"templates", &W::templates},
    {"translation", &W::translation},
    {"adddialplan", &W::adddialplan},
    {"addconf", &W::addconf},
    {"searchadrbook", &W::searchadrbook},
    {"activesync", &W::activesync},
    {"loadadrbook", &W::loadadrbook},
    {"clear_wavcache", &W::clear_wavcache},
    {"clear_callport", &W::clear_callport},
    {"deletecert", &W::deletecert},
    {"editaccount", &W::editaccount},
    {"addacc", &W::addacc},
    {"editdomain", &W::editdomain},
    {"savedial", &W::savedial},
    {"savetrunk", &W::savetrunk},
    {"addreg", &W::addreg},
    {"sendim", &W::sendim},
    {"clearlog", &W::clearlog},
    {"clearreg", &W::clearreg},
    {"welcome", &W::welcome},
    {"testemail", &W::testemail},
    {"checksync", &W::checksync},
    {"trunkreg", &W::trunkreg},
    {"adrbookdel", &W::adrbookdel},
    {"domaindel", &W::domaindel},
    {"gotodomain", &W::gotodomain},
    {"domainedit", &W::domainedit},
    {"dialplandel", &W::dialplandel},
    {"dialentrydel", &W::dialentrydel},
    {"send_cdr", &W::send_cdr},
    {"sq", &W::sq},
    {"msgdel", &W::msgdel},
    {"pagedel", &W::pagedel},
    {"delete_conf", &W::delete_conf},
    {"delete_call", &W::delete_call},
    {"delete_selected", &W::delete_selected},
    {"reboot_selected", &W::reboot_selected},
    {"disable_selected", &W::disable_selected},
    {"enable_selected", &W::enable_selected},
    {"disable_trunks", &W::disable_trunks},
    {"enable_trunks", &W::enable_trunks},
    {"delete_address", &W::delete_address},
    {"white_list", &W::white_list},
    {"black_list", &W::black_list},
    {"clear_reg", &W::clear_reg},
    {"remove_cellphone", &W::remove_cellphone},
    {"remove_email", &W::remove_email},
    {"remove_mac", &W::remove_mac},
    {"delete_voicemail", &W::delete_voicemail},
    {"delete_recording", &W::delete_recording},
    {"delete_outbound", &W::delete_outbound},
    {"reset_outbound", &W::reset_outbound},
    {"edit_texts", &W::edit_texts},
    {"delete_dialplan", &W::delete_dialplan},
    {"delete_domain", &W::delete_domain},
    {"domain_log_level", &W::domain_log_level},
    {"deletemoh", &W::deletemoh},
    {"deleteaudio", &W::deleteaudio},
    {"acc_action", &W::acc_action},
    {"addob", &W::addob},
    {"setloc", &W::setloc},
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

    // The request with the session cookie (none for an empty id); returns
    // the answer's bytes.
    std::string post(const std::string& session_id, const std::string& page, const std::string& type,
                     const std::string& body)
    {
        std::string request = "POST /" + page + " HTTP/1.1\r\nHost: pbx.test\r\n";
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

private:
    test_support::seam_override<web_forms_neighbours> saved_forms_{web_forms};
    test_support::seam_override<shared_string (*)(int32_t, const shared_string&)> saved_normalize_{
        db_neighbours.normalize_phone_number};
};

} // namespace web_test
