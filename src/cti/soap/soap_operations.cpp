#include "cti/soap/soap_operations.h"

#include "cti/csta/csta_soap.h"
#include "cti/soap/soap_accounts.h"
#include "cti/soap/soap_conferences.h"
#include "cti/soap/soap_database.h"
#include "cti/soap/soap_domains.h"
#include "cti/soap/soap_extensions.h"
#include "cti/soap/soap_paging.h"
#include "cti/soap/soap_transfer.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The provisioning operations answer with their envelope only.
template <shared_string (*run)(const shared_string&)>
void soap_answer_of(soap_call& call)
{
    call.answer = run(call.content);
}

void soap_reset_extension_call(soap_call& call)
{
    call.answer = soap_reset_extension_parameter(call.content, call.session);
}

// The operations that read the session themselves.
template <shared_string (*run)(const shared_string&, const web_session&)>
void soap_answer_as(soap_call& call)
{
    call.answer = run(call.content, call.session);
}

void soap_delete_trunk_call(soap_call& call)
{
    call.answer = soap_delete_trunk(call.content, call.session);
}

} // namespace

const soap_operation_row soap_operation_table[] = {
    {"ReferCallRequest", soap_answer_as<soap_refer_call>, false},
    {"DBSet", soap_answer_of<soap_db_set>, true},
    {"DBGet", soap_answer_of<soap_db_get>, true},
    {"GetRegistrations", soap_answer_of<soap_get_registrations>, true},
    {"GetRegistrationCount", soap_answer_of<soap_get_registration_count>, true},
    {"DBSearch", soap_answer_of<soap_db_search>, true},
    {"SetExtensionParameterRequest", soap_answer_of<soap_set_extension_parameter>, true},
    {"ResetExtensionParameterRequest", soap_reset_extension_call, true},
    {"DBIndex", soap_answer_of<soap_db_index>, true},
    {"makecall", soap_make_call, false},
    {"ClearCall", soap_clear_call, false},
    {"DirectedPickup", soap_directed_pickup, false},
    {"transfercall", soap_transfer_call, false},
    {"getdonotdisturb", soap_get_do_not_disturb, false},
    {"setdonotdisturb", soap_set_do_not_disturb, false},
    {"getforwarding", soap_get_forwarding, false},
    {"setforwarding", soap_set_forwarding, false},
    {"CreateExtension", soap_answer_of<soap_create_extension>, true},
    {"DeleteExtension", soap_answer_of<soap_delete_extension>, true},
    {"CreatePaging", soap_answer_of<soap_create_paging>, true},
    {"DeletePaging", soap_answer_of<soap_delete_paging>, true},
    {"CreateDialplan", soap_answer_of<soap_create_dialplan>, true},
    {"DeleteDialplan", soap_answer_of<soap_delete_dialplan>, true},
    {"CreateTrunk", soap_answer_of<soap_create_trunk>, true},
    {"DeleteTrunk", soap_delete_trunk_call, true},
    {"AddCredit", soap_answer_of<soap_add_credit>, true},
    {"CountRegistrations", soap_answer_of<soap_count_registrations>, true},
    {"CreateDomain", soap_answer_of<soap_create_domain>, true},
    {"DeleteDomain", soap_answer_of<soap_delete_domain>, true},
    {"CreateAccount", soap_answer_of<soap_create_account>, true},
    {"ModifyAccount", soap_answer_of<soap_modify_account>, true},
    {"DeleteAccount", soap_answer_of<soap_delete_account>, true},
    {"ScheduleConference", soap_answer_as<soap_schedule_conference>, false},
    {"ModifyConference", soap_answer_as<soap_modify_conference>, false},
    {"DeleteConference", soap_answer_as<soap_delete_conference>, false},
};

const int soap_operation_count = int(sizeof soap_operation_table / sizeof soap_operation_table[0]);

const soap_operation_row* soap_find_operation(const shared_string& name)
{
    for (int i = 0; i < soap_operation_count; ++i)
        if (name.equals_nocase(shared_string(soap_operation_table[i].name)))
            return &soap_operation_table[i];
    return nullptr;
}

} // namespace pbx
