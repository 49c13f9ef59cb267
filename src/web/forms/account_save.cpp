/*
 * Turns a submitted account form into accounts and their type rows, and an address book form into
 * one row of "adrbook". save_account refuses an overlong form before it writes anything, then
 * picks one path by the form's type: a single extension, several accounts, or a pasted table. The
 * form paths create accounts through a private session, since create_user_json leaves its refusal
 * there as marker variables, which asv_create moves into the outcome. Only once an account exists
 * is its type row created and linked through users.id.
 */
#include "web/forms/account_save.h"

#include <set>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "call/dialplan/rule_sets.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/row_writer.h"
#include "db/schema.h"
#include "db/table_registry.h"
#include "web/forms/account_import.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/list_selection.h"
#include "web/forms/phone_number.h"
#include "web/forms/speed_dials.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr int asv_setting_pnp_duration = 192;
constexpr int asv_setting_pnp_open_on_creation = 195;

shared_string asv_name(const char* text) { return shared_string(text); }

// The dial plan id when it names a plan of the domain or a global one.
shared_string asv_dial_plan(int32_t domain, const shared_string& plan)
{
    // The stored id is rebuilt from the number, not taken from the form's text; a plan outside the
    // domain gives an empty value instead of failing the save.
    const shared_string row(plan.to_int());
    return dial_plan_of_domain(row, domain) ? row : shared_string();
}

// The location id when it names a location of the domain.
shared_string asv_location(int32_t domain, const shared_string& location)
{
    const shared_string row(location.to_int());
    return location_of_domain(row, domain) ? row : shared_string();
}

// The answer words of account creation, as it marks them in the session.
const char* const asv_refusals[] = {"user_exists", "invalid_username", "no_username", "invalid_user_type"};

// create_user_json in the context, with its outcome noted: the created
// account's primary name, or the first refusal with the text that named
// the account. The context's markers are cleared for the next account.
int32_t asv_create(web_session& context, const string_vector& names, const shared_string& type,
                   const shared_string& given, account_save_outcome& outcome)
{
    const int32_t account = create_user_json(context, names, type);
    if (account != 0) {
        outcome.created.push_back(account_name(account));
        return account;
    }
    // The whole list is walked even after a hit, because a marker left as "true" would be read as
    // the refusal of the next account. The outcome keeps only the first refusal: if "40" fails and
    // then "41", refused stays "40".
    for (const char* word : asv_refusals) {
        const shared_string marker(word);
        if (!context.get(marker).equals("true"))
            continue;
        context.set(marker, shared_string());
        if (outcome.refusal.empty()) {
            outcome.refusal = marker;
            outcome.refused = given;
        }
    }
    return 0;
}

void asv_save_extension(http_request& request, web_session& context, const account_form& form,
                        account_save_outcome& outcome)
{
    // The field describes one account: "40/401" is a single extension with two names, and blanks
    // do not split it here.
    const string_vector names = split_words(form.account_ext, '/');
    if (names.empty())
        return;
    static const shared_string extensions("extensions");
    const int32_t account = asv_create(context, names, extensions, form.account_ext, outcome);
    if (account == 0)
        return;
    const int32_t domain = request.domain;
    const int32_t row = tables::extensions.create(true);
    table& users = tables::users;
    users.set(account, asv_name("epid"), generate_epid(), false, false);
    // Links the account to its type row; change_account_parameter reads the same column to find
    // the row of an extension.
    users.set(account, asv_name("id"), shared_string(row), false, false);
    users.set(account, asv_name("dial_plan"), asv_dial_plan(domain, form.dialplan), false, false);
    users.set(account, asv_name("department"), form.department, false, false);
    users.set(account, asv_name("building"), form.building, false, false);
    const shared_string location = asv_location(domain, form.location);
    users.set(account, asv_name("location"), location, true, false);

    set_account_setting(account, asv_name("first_name"), form.first_name);
    set_account_setting(account, asv_name("display_name"), form.last_name);
    set_account_setting(account, asv_name("position"), form.position);
    set_account_setting(account, asv_name("password"), form.password);
    set_account_setting(account, asv_name("web_pass"), form.web_pass);
    set_account_setting(account, asv_name("mb_pin"), form.mb_pin);
    set_account_setting(account, asv_name("cell_dis"), form.cell);
    set_account_setting(account, asv_name("email_address"), form.email);

    const string_vector words = split_words(form.mac, ' ');
    // The set drops addresses entered twice, so "B A B" reaches set_account_phones as "A", "B".
    const std::set<shared_string> phones(words.begin(), words.end());
    const string_vector phone_list(phones.begin(), phones.end());
    set_account_phones(account, domain, phone_list);
    tables::extensions.write_row(row, false);
    for (const shared_string& phone : phone_list) {
        // Rows of "macs" are looked up in capitals without colons: "00:1a:2b:3c:4d:5e" becomes
        // "001A2B3C4D5E". An address without a row is skipped, and its vendor and model are not
        // kept.
        const int32_t mac = tables::macs.find(asv_name("adr"), phone.to_upper().replace_all(asv_name(":"), shared_string()));
        if (mac == 0)
            continue;
        tables::macs.set(mac, asv_name("vendor"), form.vendor, false, false);
        tables::macs.set(mac, asv_name("model"), form.model, true, false);
    }
    // Twelve is the number of hex digits in one MAC address, so a shorter field cannot hold a
    // whole one. A duration of zero or less becomes 10 minutes.
    if (form.mac.length() >= 12 && ctrl_read_registry(asv_setting_pnp_open_on_creation).equals("true")) {
        int32_t minutes = ctrl_read_registry(asv_setting_pnp_duration).to_int();
        if (minutes <= 0)
            minutes = 10;
        set_pnp_open(account, minutes, context);
    }
    if (!form.location.empty() && accounts_neighbours.jsLocationChange)
        accounts_neighbours.jsLocationChange(domain, asv_name("assign"), account);
}

void asv_save_many(http_request& request, web_session& context, const account_form& form,
                   account_save_outcome& outcome)
{
    const bool type_table = is_table_name(form.type);
    const bool colines = form.type.equals("colines");
    const shared_string trunk = form_value(request.vars, "trunk");
    // Blanks separate accounts and slashes separate the names of one: "40/401 41" makes two
    // accounts, the first with two names. A refused account does not stop the ones after it.
    for (const shared_string& word : split_words(form.account, ' ')) {
        const string_vector names = split_words(word, '/');
        if (names.empty())
            continue;
        const int32_t account = asv_create(context, names, form.type, word, outcome);
        if (account == 0 || !type_table)
            continue;
        table& rows = find_table(form.type);
        // Runs only after create_user_json accepted the account, so a refusal leaves no orphan
        // type row behind.
        const int32_t row = rows.create(true);
        tables::users.set(account, asv_name("id"), shared_string(row), true, false);
        if (colines)
            rows.set(row, asv_name("trunk"), trunk, true, false);
    }
}

constexpr int longest_account_name = 64;

// A form that exceeds a limit of account_text_limit is refused whole with
// the field's name.
const char* overlong_field(const account_form& form)
{
    // The limit holds for each name, not for the field: "40/401 41" is three names, each allowed
    // 64 characters. The pointer to the list tells which field to report.
    for (const shared_string* list : {&form.account_ext, &form.account})
        for (const shared_string& word : split_words(*list, ' '))
            for (const shared_string& name : split_words(word, '/'))
                if (name.length() > longest_account_name)
                    return list == &form.account_ext ? "account_ext" : "account";
    const struct {
        const shared_string& value;
        const char* field;
    } fields[] = {
        {form.first_name, "first_name"}, {form.last_name, "last_name"},   {form.position, "position"},
        {form.department, "department"}, {form.building, "building"},     {form.cell, "cell"},
        {form.email, "email"},           {form.password, "password"},     {form.web_pass, "web_pass"},
        {form.mb_pin, "mb_pin"},         {form.vendor, "vendor"},         {form.model, "model"},
    };
    // A field listed above needs an entry in account_text_limit: an unknown name gives 0 here, and
    // any non-empty text would be refused.
    for (const auto& f : fields)
        if (f.value.length() > account_text_limit(shared_string(f.field)))
            return f.field;
    return nullptr;
}

} // namespace

// Gives 0 for a name without a limit, which callers must tell apart from a real length. Form
// fields and stored columns share the list, so "last_name" and "display_name", the column it is
// saved to, both carry 100.
int account_text_limit(const shared_string& column)
{
    constexpr int longest_text = 100, longest_email = 254, longest_secret = 128;
    static const struct {
        const char* column;
        int longest;
    } limits[] = {
        {"first_name", longest_text}, {"last_name", longest_text}, {"position", longest_text},
        {"department", longest_text}, {"building", longest_text},  {"vendor", longest_text},
        {"model", longest_text},      {"cell", longest_account_name},      {"email", longest_email},
        {"password", longest_secret}, {"web_pass", longest_secret}, {"mb_pin", longest_secret},
        // the columns of the account that the settings resource writes
        {"display_name", longest_text}, {"email_address", longest_email},
    };
    for (const auto& limit : limits)
        if (column.equals(limit.column))
            return limit.longest;
    return 0;
}

bool account_text_too_long(const shared_string& column, const shared_string& value)
{
    const int longest = account_text_limit(column);
    // Zero means no limit, hence the first test. A "position" of 100 characters passes and one of
    // 101 is too long.
    return longest > 0 && value.length() > longest;
}

account_save_outcome save_account(http_request& request, const account_form& form)
{
    account_save_outcome outcome;
    if (const char* field = overlong_field(form)) {
        outcome.refusal = shared_string("too_long");
        outcome.refused = shared_string(field);
        return outcome;
    }
    // A session of its own keeps the markers and the domain variable out of the request's session,
    // while the copied type keeps the caller's level for the checks made with it.
    web_session context;
    context.type = request.has_session() ? request.get_session().type : session_none;
    context.set("domain", shared_string(request.domain));
    // Every row file the accounts (or a whole CSV import) write is on disk,
    // through one flush, when this returns and the caller answers.
    row_batch batch;
    // The order matters: an empty type and "modify" select the two imports and must be caught
    // before the last branch, which takes the type as an account type. The imports do not fill the
    // outcome.
    if (form.type.equals("extensions")) {
        asv_save_extension(request, context, form, outcome);
    } else if (form.type.empty()) {
        if (!form.csv.empty())
            create_account_from_form(form.csv, context);
    } else if (form.type.equals("modify")) {
        if (!form.csv1.empty())
            update_account_from_form(form.csv1, context);
    } else {
        asv_save_many(request, context, form, outcome);
    }
    return outcome;
}

void save_adrbook_entry(http_request& request, int32_t domain, const adrbook_form& entry, bool personal)
{
    table& book = tables::adrbook;
    const int32_t id = entry.id.to_int();
    int32_t row = id;
    // Id 0 asks for a new entry. Any other must be an existing row of this domain, otherwise the
    // save ends without a change or a message.
    if (id != 0) {
        if (id < 0 || !book.exists(id) || book.get(id, asv_name("domain")).to_int() != domain)
            return;
    } else {
        row = book.create(false);
        book.set(row, asv_name("domain"), shared_string(domain), false, false);
        // The owner is set only at creation; editing a row leaves its "user" as it is.
        if (personal && request.has_session())
            book.set(row, asv_name("user"), request.get_session().get("id"), false, false);
    }
    book.set(row, asv_name("display_number"), entry.number, false, false);
    // Each number is kept twice: the display column as typed, the plain one in the domain's normal
    // form.
    book.set(row, asv_name("number"), normalize_phone_number(domain, entry.number), false, false);
    book.set(row, asv_name("display_mobile"), entry.mobile, false, false);
    book.set(row, asv_name("mobile"), normalize_phone_number(domain, entry.mobile), false, false);
    book.set(row, asv_name("display_fax"), entry.fax, false, false);
    book.set(row, asv_name("fax"), normalize_phone_number(domain, entry.fax), false, false);
    book.set(row, asv_name("first"), entry.first, false, false);
    book.set(row, asv_name("name"), entry.last, false, false);
    book.set(row, asv_name("type"), entry.type, false, false);
    book.set(row, asv_name("cmc"), entry.cmc, false, false);
    book.set(row, asv_name("comment"), entry.comment, false, false);
    book.set(row, asv_name("email"), entry.email, false, false);
    book.set(row, asv_name("melody"), entry.melody, false, false);
    book.set(row, asv_name("company"), entry.company, false, false);
    book.set(row, asv_name("category"), entry.category, false, false);
    book.set(row, asv_name("position"), entry.position, false, false);
    book.set(row, asv_name("dnc"), asv_name(entry.dnc ? "true" : "false"), false, false);
    book.set(row, asv_name("speed"), entry.speed, true, false);
    // The owner is read back from the row, so an edited entry uses its stored owner and not the
    // session's account. A personal entry without an owner goes on to the last call, like a shared
    // one.
    const shared_string user = book.get(row, asv_name("user"));
    if (personal && !user.empty()) {
        if (set_speed_dial(shared_string(domain), user, row, entry.speed))
            book.set(row, asv_name("speed"), shared_string(), true, false);
        return;
    }
    clear_other_speed_dials(shared_string(domain), row, entry.speed);
}

} // namespace pbx
