/*
 * Adapts the list operations to the single signature that the web_forms members take: a wrapper
 * receives the request, picks out the form fields and whichever of domain, account and session its
 * operation needs, and passes them on. The wrappers keep no state of their own.
 * wire_list_form_actions puts them into web_forms, so it has to run before the first list form is
 * dispatched. The address-book wrappers also pass a scope computed from the session, which decides
 * how many entries the caller reaches.
 */
#include "web/forms/list_form_actions.h"

#include "web/forms/account_bulk.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/list_selection.h"
#include "web/forms/neighbours.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The address-book and dial-plan operations compare the "domain" column as text, so they are given
// the number in text form: domain 5 is passed as "5".
shared_string lfa_domain_text(const http_request& request) { return shared_string(request.domain); }

// An administrator of the request's domain reaches the whole address book;
// anybody else only the entries of their own account.
adrbook_scope lfa_adrbook_scope(http_request& request)
{
    // A fresh scope covers the whole domain, so whole_domain must be overwritten here. Left at its
    // default, it would open every entry of the domain to an ordinary user.
    adrbook_scope scope;
    scope.whole_domain = session_administers_domain(request);
    scope.account = request.account;
    return scope;
}

void lfa_delete_selected(http_request& r) { form_delete_selected(r.domain, r.vars); }
void lfa_reboot_selected(http_request& r) { form_reboot_selected(r.domain, r.vars); }
void lfa_disable_selected(http_request& r) { form_disable_selected(r.domain, r.vars); }
void lfa_enable_selected(http_request& r) { form_enable_selected(r.domain, r.vars); }
void lfa_disable_trunks(http_request& r) { form_disable_trunks(r.domain, r.vars); }
void lfa_enable_trunks(http_request& r) { form_enable_trunks(r.domain, r.vars); }
void lfa_delete_address(http_request& r) { form_delete_address(r.vars, lfa_domain_text(r), lfa_adrbook_scope(r)); }
// White and black listing share one operation and differ only in the word stored in "type". An
// entry that holds the other word is overwritten, so it is never on both lists.
void lfa_white_list(http_request& r)
{
    form_list_add(r.vars, lfa_domain_text(r), shared_string("white"), lfa_adrbook_scope(r));
}
void lfa_black_list(http_request& r)
{
    form_list_add(r.vars, lfa_domain_text(r), shared_string("black"), lfa_adrbook_scope(r));
}
void lfa_clear_reg(http_request& r) { form_clear_reg(r.domain, r.vars); }
void lfa_remove_cellphone(http_request& r) { form_remove_cellphone(r.domain, r.get_session(), r.vars); }
void lfa_remove_email(http_request& r) { form_remove_email(r.domain, r.get_session(), r.vars); }
void lfa_remove_mac(http_request& r) { form_remove_mac(r.domain, r.get_session(), r.vars); }
// Bound to the request's account instead of the domain. The operation compares the owner of each
// row with it, so a posted id of another account's message is skipped.
void lfa_delete_voicemail(http_request& r) { form_delete_voicemail(r.vars, r.account); }
void lfa_delete_outbound(http_request& r) { form_delete_outbound(r.vars, r.account); }
void lfa_reset_outbound(http_request& r) { form_reset_outbound(r.vars, r.account); }
void lfa_delete_dialplan(http_request& r) { form_delete_dialplan(r.vars, lfa_domain_text(r)); }
void lfa_delete_domain(http_request& r) { form_delete_domains(r.vars); }
void lfa_domain_log_level(http_request& r) { form_domain_log_level(r.vars, r.get_session()); }
void lfa_deletemoh(http_request& r) { form_delete_moh(r.vars); }
void lfa_deleteaudio(http_request& r) { form_delete_audio(r.vars); }
// The value of the field "acc_action" names the bulk action to run, so the wrapper hands over that
// text together with the whole request.
void lfa_acc_action(http_request& r) { account_bulk_action(r, r.domain, form_value(r.vars, "acc_action")); }
void lfa_pagedel(http_request& r)
{
    // Without an account there is no owner to compare the message with, so the form is ignored.
    if (r.account != 0)
        form_page_delete(r.account, form_value(r.vars, "pagedel").to_int());
}

} // namespace

void wire_list_form_actions()
{
    web_forms.delete_selected = lfa_delete_selected;
    web_forms.reboot_selected = lfa_reboot_selected;
    web_forms.disable_selected = lfa_disable_selected;
    web_forms.enable_selected = lfa_enable_selected;
    web_forms.disable_trunks = lfa_disable_trunks;
    web_forms.enable_trunks = lfa_enable_trunks;
    web_forms.delete_address = lfa_delete_address;
    web_forms.white_list = lfa_white_list;
    web_forms.black_list = lfa_black_list;
    web_forms.clear_reg = lfa_clear_reg;
    web_forms.remove_cellphone = lfa_remove_cellphone;
    web_forms.remove_email = lfa_remove_email;
    web_forms.remove_mac = lfa_remove_mac;
    web_forms.delete_voicemail = lfa_delete_voicemail;
    web_forms.delete_outbound = lfa_delete_outbound;
    web_forms.reset_outbound = lfa_reset_outbound;
    web_forms.delete_dialplan = lfa_delete_dialplan;
    web_forms.delete_domain = lfa_delete_domain;
    web_forms.domain_log_level = lfa_domain_log_level;
    web_forms.deletemoh = lfa_deletemoh;
    web_forms.deleteaudio = lfa_deleteaudio;
    web_forms.acc_action = lfa_acc_action;
    web_forms.pagedel = lfa_pagedel;
}

} // namespace pbx
