/*
 * Defines the 65 tables of the database as global objects and describes each in data: a list of
 * columns with two flags apiece, and a catalogue entry that joins name, object and list. At
 * start-up define_tables first puts the row journal's leftovers on disk, then walks the catalogue
 * in order, setting each table's flags, adding its columns and, with one exception, loading its
 * rows. Whichever of an entry's two table pointers is set picks the plain or the indexed path.
 * Last, the crypto code gets its certificate functions. It must run before any table is used.
 */
#include "db/schema.h"

#include <iterator>

#include "core/settings_reader.h"
#include "crypto/neighbours.h"
#include "db/row_writer.h"

namespace pbx {

namespace tables {

// These objects are constructed during static initialisation, in the order they stand here, but
// without the columns listed below: define_tables adds those. A static initialiser in another file
// can't count on them being constructed yet. The catalogue takes only their addresses, so it
// doesn't depend on that order.
table domains(true);
table domain_alias(true);
table users(true);
table user_alias(true);
table admins(true);
table extensions(true);
// An indexed_table takes no constructor argument and has its own way of adding columns: add_column
// for an indexed one, add_plain_column for the rest, with no encryption flag in either call.
// Changing a table from one kind to the other means changing this definition, the pointer it fills
// in the catalogue and any encryption flags in its column list.
indexed_table emails;
indexed_table extlog;
indexed_table login;
indexed_table weblogin;
table macs(true);
table btmpl(true);
// Five tables are constructed with false instead of true: cells, autocallback, regidx, cobjs and
// legs. For cobjs and legs define_tables can set the persistent flag later, from a setting; the
// other three have no such switch here.
table cells(false);
table attendants(true);
table autocallback(false);
table callingcards(true);
table hunts(true);
table hoots(true);
table srvflags(true);
table ivrnodes(true);
table alerts(true);
table acds(true);
table conferences(true);
table orbits(true);
table schedules(true);
table wipers(true);
table registrations(true);
table regidx(false);
table fcmregs(true);
table dial_plan(true);
table dial_plan_entry(true);
table cobjs(false);
table legs(false);
table syncedcontacts(true);
table adrbook(true);
indexed_table chat;
indexed_table chist;
table messages(true);
table trunks(true);
table colines(true);
table mohs(true);
table audiofiles(true);
table pnp_parms(true);
table accesslist(true);
table webpages(true);
table certificates(true);
table locations(true);
table images(true);
table billcfg(true);
table billdata(true);
indexed_table billcdr;
indexed_table cdrt;
indexed_table cdr;
indexed_table cdre;
indexed_table cdri;
indexed_table gstatm;
indexed_table astatm;
indexed_table gstatw;
indexed_table astatw;
indexed_table gstatd;
indexed_table astatd;
indexed_table gstath;
indexed_table astath;
indexed_table recs;
indexed_table outbounds;
} // namespace tables

namespace {

// Shorthands for the flags: i indexed, e encrypted.
constexpr bool I = true;
// The flags of a column are matched by position, index first and encryption second. Both are bool,
// so a swapped pair still compiles. {"pin", I, E} sets both, {"email_pass", o, E} only the
// encryption, {"name", I, o} only the index.
constexpr bool E = true;
constexpr bool o = false;

// Six columns are indexed: the name and the switches reset_dnd, reset_hot, reset_block_cid,
// reboot_phones and midnight_logout, so that the domains with a given switch value can be found
// without going through all of them. Encryption covers the passwords, the PIN, the API key and the
// secrets, and also the acturl_ columns. Columns are asked for by string, so after a rename here,
// code that still uses the old name compiles as before.
const column_definition domains_columns[] = {
    {"name", I, o}, {"display", o, o}, {"cfn_timeout", o, o}, {"mb_timeout", o, o}, {"mb_size", o, o},
    {"mb_pinsize", o, o}, {"mb_enter_pin", o, o}, {"mb_min_dur", o, o}, {"mb_offer_cell", o, o},
    {"mb_policy", o, o}, {"trust_callerid", o, o}, {"disa_cid", o, o}, {"mb_prefix", o, o},
    {"max_mb_duration", o, o}, {"mb_compress", o, o}, {"code_park", o, o}, {"code_retrieve", o, o},
    {"code_pickup", o, o}, {"code_connect", o, o}, {"code_return", o, o}, {"code_redial", o, o},
    {"code_cfr", o, o}, {"code_cfaa", o, o}, {"code_cfae", o, o}, {"code_cfad", o, o}, {"code_cfat", o, o},
    {"code_cfbe", o, o}, {"code_cfbd", o, o}, {"code_cfne", o, o}, {"code_cfnd", o, o}, {"code_bcide", o, o},
    {"code_bcidd", o, o}, {"code_banoe", o, o}, {"code_banod", o, o}, {"code_dnde", o, o}, {"code_dndd", o, o},
    {"code_dndt", o, o}, {"code_roomcleaned", o, o}, {"code_agent_login", o, o}, {"code_agent_logout", o, o},
    {"code_agent_toggle", o, o}, {"code_play_recs", o, o}, {"code_clrvm", o, o}, {"code_intercom", o, o},
    {"code_govm", o, o}, {"code_rec", o, o}, {"code_transfer", o, o}, {"code_conf", o, o},
    {"code_trace", o, o}, {"code_vme", o, o}, {"code_vmd", o, o}, {"code_barge", o, o}, {"code_listen", o, o},
    {"code_teach", o, o}, {"code_mixin", o, o}, {"code_white", o, o}, {"code_black", o, o}, {"code_dnc", o, o},
    {"code_page", o, o}, {"code_seize", o, o}, {"code_unseize", o, o}, {"code_readvm", o, o},
    {"code_callcell", o, o}, {"code_wakeup", o, o}, {"code_credit", o, o}, {"code_cleanup", o, o},
    {"code_c1", o, o}, {"code_c2", o, o}, {"code_c3", o, o}, {"code_cm", o, o}, {"code_sa", o, o},
    {"email_from", o, o}, {"email_user", o, o}, {"email_pass", o, E}, {"email_smtp", o, o},
    {"email_starttls", o, o}, {"email_cdr", o, o}, {"cdr_time", o, o}, {"default_dialplan", o, o},
    {"max_extensions", o, o}, {"max_attendants", o, o}, {"max_callingcards", o, o}, {"max_hunts", o, o},
    {"max_hoots", o, o}, {"max_srvflags", o, o}, {"max_ivrnodes", o, o}, {"max_alerts", o, o},
    {"max_acds", o, o}, {"max_conferences", o, o}, {"max_colines", o, o}, {"max_calls", o, o},
    {"max_trunk_calls", o, o}, {"max_trunk_notify", o, o}, {"max_call_duration", o, o}, {"voice2text", o, o},
    {"spamreject", o, o}, {"sms_enabled", o, o}, {"sms_ani", o, o}, {"rec_enabled", o, o},
    {"lastdigits", o, o}, {"show_cell", o, o}, {"visible", o, o}, {"prov_proxy", o, o},
    {"mailbox_escape", o, o}, {"record_annoucement", o, o}, {"lang_audio", o, o}, {"lang_patterns", o, o},
    {"lang_tones", o, o}, {"flag", o, o}, {"night", o, o}, {"moh", o, o}, {"tz", o, o}, {"siptrans", o, o},
    {"dp", o, o}, {"country_code", o, o}, {"area_code", o, o}, {"outbound_chars", o, o}, {"lang_web", o, o},
    {"voicemail", o, o}, {"canon", o, o}, {"park_reminder", o, o}, {"pickups", o, o}, {"orbits", o, o},
    {"e911", o, o}, {"edest", o, o}, {"e911_emails", o, o}, {"e911_ani", o, o}, {"epage", o, o},
    {"efile", o, o}, {"rec_hunt", o, o}, {"rec_acd", o, o}, {"rec_extension", o, o}, {"rec_internal", o, o},
    {"rec_external", o, o}, {"rec_911", o, o}, {"rec_custid", o, o}, {"rec_siteid", o, o}, {"reset_dnd", I, o},
    {"reset_hot", I, o}, {"reset_block_cid", I, o}, {"reboot_phones", I, o}, {"camp_enabled", o, o},
    {"last_cmc", o, o}, {"mailbox_call", o, o}, {"record_start", o, o}, {"record_end", o, o},
    {"park_call", o, o}, {"end_call", o, o}, {"prov_user", o, o}, {"prov_pass", o, E}, {"prov_pin", o, E},
    {"prov_lineup", o, o}, {"charge_beep", o, o}, {"cdr_adr", o, o}, {"cdr_user", o, o}, {"cdr_pass", o, E},
    {"cdr_keep", o, o}, {"rec_keep", o, o}, {"login_keep", o, o}, {"ani", o, o}, {"anipolicy", o, o},
    {"max_regs", o, o}, {"parm1", o, o}, {"parm2", o, o}, {"parm3", o, o}, {"credit", o, o},
    {"recharge", o, o}, {"seven_digits", o, o}, {"trback", o, o}, {"email_dom_black_call", o, o}, {"rb", o, o},
    {"rbb", o, o}, {"cmcmode", o, o}, {"play_envelope", o, o}, {"midnight_logout", I, o},
    {"welcome_email", o, o}, {"delete_alias", o, o}, {"rec_message", o, o}, {"t38_switch", o, o},
    {"urc", o, o}, {"display_format", o, o}, {"mb_fail_count", o, o}, {"lync_address", o, o},
    {"code_ob", o, o}, {"cdr_as_att", o, o}, {"cdr_trunks", o, o}, {"default_location", o, o},
    {"extn_pai", o, o}, {"extn_ppi", o, o}, {"max_idle", o, o}, {"log_level", o, o}, {"sms_adr", o, o},
    {"sms_method", o, o}, {"sms_header", o, o}, {"sms_body_voicemail", o, o}, {"sms_body_other", o, o},
    {"notification_url", o, o}, {"acturl_call", o, E}, {"acturl_wakeupcall", o, E},
    {"acturl_clearwakeup", o, E}, {"acturl_missedwakeup", o, E}, {"wakeup_fail_email", o, o},
    {"acturl_dnd", o, E}, {"acturl_cleardnd", o, E}, {"acturl_roomcleaned", o, E}, {"acturl_emergency", o, E},
    {"acturl_newcall", o, E}, {"acturl_connect", o, E}, {"acturl_mailbox", o, E}, {"uhll_adr", o, o},
    {"uhll_dmm", o, o}, {"uhll_type", o, o}, {"uhll_call_charge", o, o}, {"uhll_maid_code", o, o},
    {"uhll_dnd", o, o}, {"room2room", o, o}, {"roomrec", o, o}, {"roomdp0", o, o}, {"roomdp1", o, o},
    {"billing_start", o, o}, {"bill_customer", o, o}, {"bill_admin", o, o}, {"bill_data", o, o},
    {"bill_plan", o, o}, {"msggrp", o, o}, {"msgpre", o, o}, {"callclassroom", o, o}, {"dndflag", o, o},
    {"anonymous_spam_score", o, o}, {"score_found", o, o}, {"score_not_found", o, o}, {"adrbook_pref", o, o},
    {"appexts", o, o}, {"spam_threshold", o, o}, {"hubspot_api_key", o, E}, {"hubspot_settings", o, o},
    {"csta_username", o, o}, {"csta_password", o, E}, {"csta_address", o, o}, {"acme_id", o, E},
    {"google_signin_id", o, o}, {"ignore_star_cdr", o, o}, {"google_client_id", o, o},
    {"google_client_secret", o, E}, {"cp_group", o, o}, {"assign_to_acd", o, o}, {"crm_system", o, o},
    {"crm_public", o, o}, {"crm_secret", o, E},
};

// The index is on domain, not on name: it finds the aliases of a known domain, while the opposite
// search, from an alias to its domain, has no index to use.
const column_definition domain_alias_columns[] = {
    {"domain", I, o}, {"name", o, o},
};

// The eleven acturl_ columns repeat those of the domains table and are encrypted in both lists; to
// keep the two alike, a change to one has to be made in both. The indexes are on domain, type, id,
// epid and location, so other columns, such as department or building, are searched without one.
const column_definition users_columns[] = {
    {"alias", o, o}, {"domain", I, o}, {"type", I, o}, {"id", I, o}, {"disabled", o, o},
    {"dialog_state", o, o}, {"dialog_version", o, o}, {"dialog_subscribe", o, o}, {"dial_plan", o, o},
    {"param1", o, o}, {"param2", o, o}, {"param3", o, o}, {"epid", I, o}, {"ani", o, o}, {"acdani", o, o},
    {"sani", o, o}, {"email_cdr", o, o}, {"credit", o, o}, {"rf", o, o}, {"rb", o, o}, {"cdr_time", o, o},
    {"max_cdrs", o, o}, {"max_call_duration", o, o}, {"location", I, o}, {"visible", o, o},
    {"view_settings", o, o}, {"anonymous_spam_score", o, o}, {"spam_threshold", o, o}, {"acturl_call", o, E},
    {"acturl_wakeupcall", o, E}, {"acturl_clearwakeup", o, E}, {"acturl_missedwakeup", o, E},
    {"acturl_dnd", o, E}, {"acturl_cleardnd", o, E}, {"acturl_roomcleaned", o, E}, {"acturl_emergency", o, E},
    {"acturl_newcall", o, E}, {"acturl_connect", o, E}, {"acturl_mailbox", o, E},
    // The tokens of the services an account linked (oauth.js).
    {"oauth_list", o, E},
    {"google_calendar", o, o}, {"department", o, o}, {"building", o, o},
};

// The indexes serve both directions: user leads to the names of an account, and name together with
// domain leads back to the account. Dropping any of the three would slow one direction without any
// visible error.
const column_definition user_alias_columns[] = {
    {"user", I, o}, {"domain", I, o}, {"name", I, o}, {"display", o, o}, {"text", o, o}, {"wav", o, o},
    {"comment", o, o}, {"type", I, o}, {"trunk", I, o},
};

// Neither name nor domain is marked unique, because these entries carry only an index and an
// encryption flag. Whoever adds an administrator has to look for an existing row with the same
// name first.
const column_definition admins_columns[] = {
    {"name", I, o}, {"domain", I, o}, {"password", o, E}, {"email", o, o}, {"phone", o, o}, {"adr", o, o},
};

// Only cfr, pcap and euse are indexed in this long list. Eight columns are encrypted, among them
// mb_pin and web_recover, whose names don't end in a word for password. Nothing derives the flag
// from the name, so a new column that holds a secret needs its E written out.
const column_definition extensions_columns[] = {
    {"password", o, E}, {"web_pass", o, E}, {"sip_hist", o, o}, {"web_hist", o, o}, {"web_recover", o, E},
    {"ldap_pass", o, E}, {"dial_plan", o, o}, {"first_name", o, o}, {"display_name", o, o}, {"auth_adr", o, o},
    {"mb_enable", o, o}, {"mb_timeout", o, o}, {"mb_pin", o, E}, {"mb_size", o, o}, {"mb_offer_cell", o, o},
    {"mb_policy", o, o}, {"fax", o, o}, {"t38_switch", o, o}, {"mb_play_env", o, o}, {"email_address", o, o},
    {"email_recadr", o, o}, {"email_vmail", o, o}, {"vmail_option", o, o}, {"email_missed", o, o},
    {"email_mb_full", o, o}, {"email_all", o, o}, {"email_status", o, o}, {"email_black_call", o, o},
    {"block_cid", o, o}, {"anonymous", o, o}, {"cfr", I, o}, {"cfa", o, o}, {"cfa_times", o, o},
    {"cfa_numbers", o, o}, {"cfb", o, o}, {"cfb_times", o, o}, {"cfb_numbers", o, o}, {"bob", o, o},
    {"cfn", o, o}, {"cfn_timeout", o, o}, {"cfn_times", o, o}, {"cfn_numbers", o, o}, {"cfd", o, o},
    {"hunt", o, o}, {"hunt_condition", o, o}, {"loggedout", o, o}, {"dnd", o, o}, {"dnd_reason", o, o},
    {"dnd_cust_reason", o, o}, {"vm_indicator", o, o}, {"ua_type", o, o}, {"name_use", o, o},
    {"name_aa", o, o}, {"personal", o, o}, {"personal_greetings", o, o}, {"record_annoucement", o, o},
    {"call_return", o, o}, {"call_redial", o, o}, {"callback", o, o}, {"mailbox_access", o, o},
    {"delcopies", o, o}, {"barge", o, o}, {"listen", o, o}, {"teach", o, o}, {"mixin", o, o},
    {"disturb", o, o}, {"picom", o, o}, {"pcall", o, o}, {"pcc", o, o}, {"predir", o, o}, {"cleanup", o, o},
    {"playrec", o, o}, {"acd_manager", o, o}, {"adrbook_manager", o, o}, {"log_register", o, o},
    {"rec_extension", o, o}, {"rec_internal", o, o}, {"rec_external", o, o}, {"rec_911", o, o},
    {"avail", o, o}, {"tz", o, o}, {"siptrans", o, o}, {"lang_web", o, o}, {"lang_audio", o, o},
    {"lines", o, o}, {"cw", o, o}, {"cell_dis", o, o}, {"cell_in", o, o}, {"sms_enabled", o, o},
    {"cell_mwi", o, o}, {"cell_retries", o, o}, {"cell_pause", o, o}, {"super_mwi", o, o},
    {"super_number", o, o}, {"super_retries", o, o}, {"super_pause", o, o}, {"cell_time", o, o},
    {"cell_night", o, o}, {"cell_hunt", o, o}, {"cell_acd", o, o}, {"cell_conn", o, o}, {"cell_c2d", o, o},
    {"cell_never", o, o}, {"cell_always", o, o}, {"hours_mon", o, o}, {"hours_tue", o, o}, {"hours_wed", o, o},
    {"hours_thu", o, o}, {"hours_fri", o, o}, {"hours_sat", o, o}, {"hours_sun", o, o},
    {"hours_holiday", o, o}, {"picture", o, o}, {"tagline", o, o}, {"codecs", o, o}, {"pcap", I, o},
    {"syslog", o, o}, {"mailbox_escape", o, o}, {"mailbox_escape9", o, o}, {"profile", o, o},
    {"pnp_open", o, o}, {"orbits", o, o}, {"pickups", o, o}, {"active_calls", o, o}, {"edest", o, o},
    {"eani", o, o}, {"wakeup", o, o}, {"checked_in", o, o}, {"access_level", o, o}, {"showacd", o, o},
    {"max_regs", o, o}, {"adrbook_pref", o, o}, {"include_local", o, o}, {"position", o, o}, {"no_vpa", o, o},
    {"cell_callback", o, o}, {"cell_callback_dest", o, o}, {"door_url", o, o}, {"use_acd_dp", o, o},
    {"num_acds", o, o}, {"wakeup_fail_email", o, o}, {"mailbox_group", o, o}, {"moh", o, o}, {"melody", o, o},
    {"lastcall", o, o}, {"total_reg", o, o}, {"lync_username", o, o}, {"lync_authname", o, o},
    {"lync_password", o, E}, {"lync_uuid", o, o}, {"extcall", o, o}, {"extts", o, o}, {"euse", I, o},
    {"actsync_username", o, o}, {"actsync_password", o, E}, {"actsync_address", o, o}, {"actsync_cert", o, o},
    {"actsync_calendar", o, o}, {"actsync_room", o, o}, {"actsync_timer", o, o}, {"carddav_email", o, o},
    {"xmpp_adr", o, o}, {"wrtc_register", o, o}, {"crm_username", o, o}, {"crm_password", o, E},
    {"crm_address", o, o}, {"crm_type", o, o}, {"ui_data", o, o}, {"all_recs", o, o}, {"all_cdr", o, o},
    {"counterpath", o, o}, {"cp_group", o, o}, {"zoiper", o, o}, {"score_found", o, o},
    {"score_not_found", o, o}, {"disable_cell", o, o}, {"disable_app", o, o}, {"disable_voip", o, o},
    {"voice2text", o, o}, {"appexts", o, o},
};

// This is the first list of an indexed_table. The third flag has to stay false in all lists of
// that kind, because define_tables doesn't pass it on for them: an E here would compile and have
// no effect.
const column_definition emails_columns[] = {
    {"adr", I, o}, {"body", o, o}, {"retry", o, o}, {"domain", o, o}, {"to", o, o}, {"addresses", o, o},
    {"header", o, o},
};

// The first entry goes to add_column with true, the other four go to add_plain_column. Code asks
// for columns by these exact short strings, so they can't be lengthened here alone.
const column_definition extlog_columns[] = {
    {"u", I, o}, {"t", o, o}, {"a", o, o}, {"w", o, o}, {"m", o, o},
};

// Column names are local to their table: "t" and "a" stand in extlog too, as separate columns with
// flags of their own.
const column_definition login_columns[] = {
    {"e", I, o}, {"g", I, o}, {"t", o, o}, {"a", o, o}, {"r", o, o},
};

// The indexes on account and domain pick out the rows of one account. A search by address or by
// stamp has no index and must go through rows.
const column_definition weblogin_columns[] = {
    {"account", I, o}, {"domain", I, o}, {"url", o, o}, {"address", o, o}, {"stamp", o, o}, {"failures", o, o},
    {"success", o, o}, {"ua", o, o},
};

// A device can be found from its adr, its domain or its user. The hyphen in check-sync is allowed
// because a column name is a string and never becomes a C++ identifier.
const column_definition macs_columns[] = {
    {"adr", I, o}, {"macpin", o, E}, {"domain", I, o}, {"user", I, o}, {"pass", o, E}, {"buttons", o, o},
    {"templ", o, o}, {"vendor", o, o}, {"model", o, o}, {"version", o, o}, {"check-sync", o, o}, {"rps", o, o},
};

// Only domain is indexed, so a template is looked for by name among those of its domain. This is
// also one of the six tables for which define_tables sets binary_rows before loading.
const column_definition btmpl_columns[] = {
    {"name", o, o}, {"domain", I, o}, {"buttons", o, o}, {"models", o, o}, {"defaults", o, o},
};

// Both number and user are indexed, so a row can be found from either side; out is read from the
// row once it is found.
const column_definition cells_columns[] = {
    {"number", I, o}, {"user", I, o}, {"out", o, o},
};

// No column here is indexed or encrypted. The families code_, input_, prompt_ and gap_ run from 0
// to 9, but wf and wc only from 1 to 5, so code that builds a name from a prefix and a digit has
// to keep to the range of that family.
const column_definition attendants_columns[] = {
    {"excluded", o, o}, {"limited", o, o}, {"excldirect", o, o}, {"wavfile", o, o}, {"wf1", o, o},
    {"wf2", o, o}, {"wf3", o, o}, {"wf4", o, o}, {"wf5", o, o}, {"wc1", o, o}, {"wc2", o, o}, {"wc3", o, o},
    {"wc4", o, o}, {"wc5", o, o}, {"flag", o, o}, {"night", o, o}, {"timeout", o, o}, {"operator", o, o},
    {"name_trigger", o, o}, {"min_digits", o, o}, {"first_lang", o, o}, {"second_lang", o, o},
    {"code_0", o, o}, {"code_1", o, o}, {"code_2", o, o}, {"code_3", o, o}, {"code_4", o, o}, {"code_5", o, o},
    {"code_6", o, o}, {"code_7", o, o}, {"code_8", o, o}, {"code_9", o, o}, {"input_0", o, o},
    {"input_1", o, o}, {"input_2", o, o}, {"input_3", o, o}, {"input_4", o, o}, {"input_5", o, o},
    {"input_6", o, o}, {"input_7", o, o}, {"input_8", o, o}, {"input_9", o, o}, {"prompt_0", o, o},
    {"prompt_1", o, o}, {"prompt_2", o, o}, {"prompt_3", o, o}, {"prompt_4", o, o}, {"prompt_5", o, o},
    {"prompt_6", o, o}, {"prompt_7", o, o}, {"prompt_8", o, o}, {"prompt_9", o, o}, {"def_gap", o, o},
    {"gap_0", o, o}, {"gap_1", o, o}, {"gap_2", o, o}, {"gap_3", o, o}, {"gap_4", o, o}, {"gap_5", o, o},
    {"gap_6", o, o}, {"gap_7", o, o}, {"gap_8", o, o}, {"gap_9", o, o}, {"completion", o, o}, {"action", o, o},
    {"parameter", o, o}, {"record_code", o, o}, {"record_ext", o, o}, {"verify", o, o}, {"admin", o, o},
    {"hangup", o, o}, {"display", o, o}, {"se", o, o}, {"sd", o, o}, {"sl", o, o}, {"answer_wait", o, o},
    {"welcome_loop", o, o}, {"special_key", o, o}, {"play_def", o, o}, {"def_file", o, o},
    {"name_confirm", o, o}, {"moh", o, o}, {"muting", o, o}, {"from_header", o, o}, {"att_vpa", o, o},
    {"anonymous_dest", o, o}, {"announce", o, o},
};

// With no index at all, finding a row by fuser, tuser or number means comparing rows one after
// another.
const column_definition autocallback_columns[] = {
    {"fuser", o, o}, {"tuser", o, o}, {"number", o, o}, {"ts", o, o}, {"active", o, o},
};

const column_definition callingcards_columns[] = {
    {"display", o, o}, {"block_cid", o, o}, {"num_id", o, o}, {"intern", o, o}, {"callback", o, o},
    {"balthres", o, o}, {"autodial", o, o},
};

// The numbered groups are uneven: st1, st2 and st3 each have an _ext, a _dur and a _miss column,
// st4 has only st4_ext. A loop that builds the names from a counter must not ask for st4_dur or
// st4_miss.
const column_definition hunts_columns[] = {
    {"st1_ext", o, o}, {"st1_dur", o, o}, {"st1_miss", o, o}, {"st2_ext", o, o}, {"st2_dur", o, o},
    {"st2_miss", o, o}, {"st3_ext", o, o}, {"st3_dur", o, o}, {"st3_miss", o, o}, {"st4_ext", o, o},
    {"melody", o, o}, {"from_header", o, o}, {"display", o, o}, {"flag", o, o}, {"night", o, o}, {"rec", o, o},
    {"moh", o, o}, {"conn_sym", o, o}, {"ncf", o, o}, {"hunt_anonymous_dest", o, o}, {"email", o, o},
    {"connect", o, o}, {"crm_account", o, o}, {"ext_blink", o, o}, {"algo", o, o}, {"state", o, o},
    {"fra", o, o}, {"allow_redirect", o, o}, {"announce", o, o},
};

const column_definition hoots_columns[] = {
    {"ext", o, o}, {"display", o, o}, {"perm", o, o}, {"mode", o, o}, {"ip", o, o}, {"codec", o, o},
    {"record", o, o}, {"playback", o, o}, {"wavfile", o, o}, {"announce", o, o}, {"p2p", o, o},
    {"email", o, o}, {"transfer", o, o}, {"start_page_audio", o, o}, {"end_page_audio", o, o},
    {"acturl_settings", o, o}, {"call_mode", o, o}, {"call_first", o, o},
};

// hol and holiday are two different columns, as are last and state; a mix-up compiles, since both
// are plain strings. The index on mode lets the flags of one mode be found without reading the
// others.
const column_definition srvflags_columns[] = {
    {"state", o, o}, {"last", o, o}, {"display", o, o}, {"allow_ext", o, o}, {"pin", o, E}, {"mode", I, o},
    {"invert", o, o}, {"mon", o, o}, {"tue", o, o}, {"wed", o, o}, {"thu", o, o}, {"fri", o, o}, {"sat", o, o},
    {"sun", o, o}, {"holiday", o, o}, {"hol", o, o}, {"sound", o, o}, {"today", o, o}, {"tz", o, o},
    {"page", o, o}, {"audio1", o, o}, {"audio2", o, o},
};

const column_definition ivrnodes_columns[] = {
    {"wavfile", o, o}, {"match", o, o}, {"match_from", o, o}, {"match_to", o, o}, {"soap_uri", o, o},
    {"admin", o, o}, {"display", o, o}, {"timeout", o, o}, {"mute", o, o}, {"language", o, o},
    {"acturl_settings", o, o}, {"acturl_regex", o, o}, {"csta", o, o}, {"rec", o, o},
};

const column_definition alerts_columns[] = {
    {"name", o, o},
};

// The numbered families don't share one range: wavfile, flag, act and key run from 0 to 9, while
// cond, parm and pool run from 1 to 5, and keyf stands beside key9 as an eleventh. midnight_logout
// has no index here although the domains column of that name has one: flags belong to the entry in
// a list, not to the name.
const column_definition acds_columns[] = {
    {"wavfile0", o, o}, {"wavfile1", o, o}, {"wavfile2", o, o}, {"wavfile3", o, o}, {"wavfile4", o, o},
    {"wavfile5", o, o}, {"wavfile6", o, o}, {"wavfile7", o, o}, {"wavfile8", o, o}, {"wavfile9", o, o},
    {"flag0", o, o}, {"flag1", o, o}, {"flag2", o, o}, {"flag3", o, o}, {"flag4", o, o}, {"flag5", o, o},
    {"flag6", o, o}, {"flag7", o, o}, {"flag8", o, o}, {"flag9", o, o}, {"cond1", o, o}, {"cond2", o, o},
    {"cond3", o, o}, {"cond4", o, o}, {"cond5", o, o}, {"parm1", o, o}, {"parm2", o, o}, {"parm3", o, o},
    {"parm4", o, o}, {"parm5", o, o}, {"all_agents", o, o}, {"pool1", o, o}, {"pool2", o, o}, {"pool3", o, o},
    {"pool4", o, o}, {"pool5", o, o}, {"escagents", o, o}, {"esctime", o, o}, {"gap_time", o, o},
    {"distribution", o, o}, {"recover_time", o, o}, {"melody", o, o}, {"ecf", o, o}, {"ecc", o, o},
    {"im", o, o}, {"timeout", o, o}, {"redirect", o, o}, {"act0", o, o}, {"act1", o, o}, {"act2", o, o},
    {"act3", o, o}, {"act4", o, o}, {"act5", o, o}, {"act6", o, o}, {"act7", o, o}, {"act8", o, o},
    {"act9", o, o}, {"key0", o, o}, {"key1", o, o}, {"key2", o, o}, {"key3", o, o}, {"key4", o, o},
    {"key5", o, o}, {"key6", o, o}, {"key7", o, o}, {"key8", o, o}, {"key9", o, o}, {"keyf", o, o},
    {"flag", o, o}, {"night", o, o}, {"admin", o, o}, {"speed_limit", o, o}, {"last_state", o, o},
    {"from_header", o, o}, {"display", o, o}, {"algorithm", o, o}, {"ipos", o, o}, {"delay", o, o},
    {"usage", o, o}, {"jump", o, o}, {"contyp", o, o}, {"wait_time", o, o}, {"wait_dest", o, o},
    {"acd_anonymous_dest", o, o}, {"moh", o, o}, {"ringback", o, o}, {"add_cmc", o, o}, {"add_adr", o, o},
    {"offer_callback", o, o}, {"announce_callback", o, o}, {"deny_callback", o, o}, {"allow_callback", o, o},
    {"minstaff", o, o}, {"rec", o, o}, {"policy", o, o}, {"readpos", o, o}, {"posthres", o, o},
    {"readrec", o, o}, {"readwait", o, o}, {"lastwait", o, o}, {"autologout", o, o}, {"prio", o, o},
    {"maxcall", o, o}, {"multicall", o, o}, {"parallel_ring", o, o}, {"soap_welcome", o, o}, {"muting", o, o},
    {"ncf", o, o}, {"max_call_action", o, o}, {"max_call_dest", o, o}, {"connect", o, o},
    {"hangup_policy", o, o}, {"wuc", o, o}, {"callup", o, o}, {"cudis", o, o}, {"cuma", o, o}, {"cumw", o, o},
    {"cumt", o, o}, {"cuto", o, o}, {"cuco", o, o}, {"cugap", o, o}, {"crm_account", o, o},
    {"ext_blink", o, o}, {"missed_duration", o, o}, {"change_callerid", o, o}, {"midnight_logout", o, o},
    {"rate_method", o, o}, {"rate_trigger", o, o}, {"rate_redirect", o, o}, {"allow_redirect", o, o},
    {"announce", o, o},
};

// pin and upin are indexed and encrypted at once, as upin and mpin are in schedules; these four
// are the only columns in the catalogue with both flags. define_tables passes the two in a single
// add_column call, before any row is loaded, so the table knows of the encryption when it learns
// of the index.
const column_definition conferences_columns[] = {
    {"name", o, o}, {"type", o, o}, {"pin", I, E}, {"upin", I, E}, {"length", o, o}, {"intro", o, o},
    {"language", o, o}, {"moh", o, o}, {"numbers", o, o}, {"limit", o, o}, {"conflangs", o, o},
    {"mod_enter", o, o}, {"mod_exit", o, o}, {"record", o, o}, {"compress", o, o},
};

const column_definition orbits_columns[] = {
    {"name", o, o}, {"moh", o, o}, {"reminder", o, o}, {"destination", o, o}, {"msg", o, o},
};

// initiate_call is indexed while start and end are not: rows can be picked by its value and their
// times then compared one by one. The PIN columns follow the rule given at conferences, with both
// flags set.
const column_definition schedules_columns[] = {
    {"id", I, o}, {"name", o, o}, {"upin", I, E}, {"mpin", I, E}, {"start", o, o}, {"end", o, o},
    {"moderator", I, o}, {"emails", o, o}, {"numbers", o, o}, {"record", o, o}, {"mod_enter", o, o},
    {"mod_exit", o, o}, {"initiate_call", I, o}, {"status", o, o},
};

// Unlike in users or trunks, domain has no index here; the indexed ways into this table are
// context and name.
const column_definition wipers_columns[] = {
    {"context", I, o}, {"name", I, o}, {"info", o, o}, {"domain", o, o},
};

// Every REGISTER makes or refreshes a row, and an index has to follow each change of its column.
// Seven columns are indexed already, so one more costs more here than in a table that is seldom
// written.
const column_definition registrations_columns[] = {
    {"domain", I, o}, {"from", o, o}, {"to", o, o}, {"fuser", I, o}, {"tuser", I, o}, {"start", o, o},
    {"accounted", o, o}, {"date", o, o}, {"ad", o, o}, {"contact", o, o}, {"instance", I, o}, {"callid", I, o},
    {"event", I, o}, {"parameter", I, o}, {"www", o, o}, {"user_agent", o, o}, {"adr", o, o}, {"socket", o, o},
    {"body", o, o}, {"ct", o, o}, {"un", o, o},
};

// A row holds nothing but these three indexed columns, so it serves as a cross-reference that can
// be entered from the user, the reg or the event.
const column_definition regidx_columns[] = {
    {"user", I, o}, {"reg", I, o}, {"event", I, o},
};

// token, device and user each have an index, so a row can be found from any of them. ts has none:
// a search for old entries must go through the rows.
const column_definition fcmregs_columns[] = {
    {"token", I, o}, {"ref", o, o}, {"device", I, o}, {"ts", o, o}, {"user", I, o}, {"ua", o, o},
};

const column_definition dial_plan_columns[] = {
    {"name", o, o}, {"domain", I, o}, {"global", I, o}, {"dnc", o, o}, {"glob", o, o},
};

// The index on id finds entries but says nothing about their order. Code that needs them by
// preference has to read that column and compare it itself.
const column_definition dial_plan_entry_columns[] = {
    {"id", I, o}, {"preference", o, o}, {"trunk", o, o}, {"pattern", o, o}, {"replacement", o, o},
    {"cmc", o, o}, {"sf", o, o}, {"dis", o, o},
};

// Names that look alike differ in their flags: "is" and "i4" are indexed, "if", "i3" and "i5" are
// not. When a flag is moved, check the exact string, as a wrong line compiles just as well.
const column_definition cobjs_columns[] = {
    {"id", I, o}, {"leg", o, o}, {"ofrom", o, o}, {"oto", o, o}, {"from", o, o}, {"to", o, o}, {"t0", o, o},
    {"t1", o, o}, {"sc", o, o}, {"ss", o, o}, {"st", o, o}, {"dw", o, o}, {"dr", o, o}, {"dt", o, o},
    {"hs", o, o}, {"dh", o, o}, {"tr", o, o}, {"state", o, o}, {"type", I, o}, {"is", I, o}, {"if", o, o},
    {"i1", o, o}, {"i2", o, o}, {"i3", o, o}, {"i4", I, o}, {"i5", o, o}, {"i6", o, o}, {"i7", o, o},
    {"i8", o, o}, {"iu", I, o}, {"il", I, o}, {"ia", I, o}, {"domain", I, o}, {"clip", o, o}, {"disa", o, o},
    {"lang", o, o}, {"diversion", o, o}, {"loop", o, o}, {"cmc", o, o}, {"priority", o, o}, {"tp", o, o},
    {"cdrid", o, o}, {"dialplan", o, o}, {"history", o, o}, {"wuc", o, o}, {"score", o, o}, {"pcap", o, o},
    {"dtmf", o, o}, {"missed", o, o}, {"rating", o, o}, {"referred_by", o, o}, {"melody", o, o},
};

// ref, id, domain, cid, ext, trunk, state and listener are indexed, so that legs can be picked by
// any of them. prevstate is not, although it stands right beside state.
const column_definition legs_columns[] = {
    {"ref", I, o}, {"id", I, o}, {"domain", I, o}, {"cid", I, o}, {"ext", I, o}, {"trunk", I, o},
    {"reg", o, o}, {"inbound", o, o}, {"from", o, o}, {"to", o, o}, {"ppi", o, o}, {"pai", o, o},
    {"rpi", o, o}, {"state", I, o}, {"prevstate", o, o}, {"code", o, o}, {"start", o, o}, {"ring", o, o},
    {"connect", o, o}, {"stamp", o, o}, {"last", o, o}, {"dtmfhist", o, o}, {"party", o, o}, {"cu", o, o},
    {"cr", o, o}, {"cl", o, o}, {"cp", o, o}, {"cd", o, o}, {"cn", o, o}, {"cc", o, o}, {"rate", o, o},
    {"sec", o, o}, {"codec", o, o}, {"tap", o, o}, {"listener", I, o}, {"source", o, o}, {"rm", o, o},
    {"reci", o, o}, {"prio", o, o}, {"stat", o, o}, {"number", o, o}, {"reason", o, o}, {"redirect", o, o},
    {"cell_leg", o, o}, {"history", o, o}, {"moh", o, o}, {"teamshold", o, o},
};

// number, number2 and mobile are all indexed, so a number can be looked up in each of the three;
// display_number is not. As define_tables never loads this table, a change to the list has no
// stored rows to agree with.
const column_definition syncedcontacts_columns[] = {
    {"domain", I, o}, {"user", I, o}, {"display_number", o, o}, {"number", I, o}, {"number2", I, o},
    {"mobile", I, o}, {"first", o, o}, {"name", o, o}, {"type", o, o}, {"agent", o, o},
};

// number, mobile and fax are indexed and each has a display_ twin that is not, so a lookup has to
// use the first of each pair. expires has an index too, by which entries can be found from their
// expiry value.
const column_definition adrbook_columns[] = {
    {"domain", I, o}, {"user", I, o}, {"number", I, o}, {"mobile", I, o}, {"fax", I, o}, {"first", o, o},
    {"name", o, o}, {"company", o, o}, {"email", o, o}, {"position", o, o}, {"speed", I, o},
    {"display_number", o, o}, {"display_mobile", o, o}, {"display_fax", o, o}, {"type", o, o}, {"tag", o, o},
    {"cmc", I, o}, {"comment", o, o}, {"expires", I, o}, {"agent", o, o}, {"dnc", o, o}, {"melody", o, o},
    {"category", I, o},
};

const column_definition chat_columns[] = {
    {"r", I, o}, {"i", o, o}, {"c", o, o}, {"t", o, o}, {"p", o, o}, {"m", o, o},
};

// All six columns are indexed, so define_tables calls add_column six times for this table and
// add_plain_column not once. In chat, just above, it is one call against five.
const column_definition chist_columns[] = {
    {"n", I, o}, {"e", I, o}, {"u", I, o}, {"l", I, o}, {"d", I, o}, {"r", I, o},
};

// A message can be found from its user, its filename or its callid. new has no index, so counting
// the new messages of a user means finding the user's rows first and reading the column in each.
const column_definition messages_columns[] = {
    {"user", I, o}, {"from", o, o}, {"to", o, o}, {"did", o, o}, {"start", I, o}, {"duration", o, o},
    {"new", o, o}, {"urgent", o, o}, {"type", I, o}, {"filename", I, o}, {"comment", I, o}, {"callid", I, o},
    {"avail", o, o}, {"when", o, o}, {"delcopy", o, o}, {"text", o, o}, {"mp3", o, o},
};

// Apart from domain, the indexes are on global, pcap and teams, which lets the trunks with such a
// value be picked without a walk over all. pcap is indexed in extensions as well, but not in
// cobjs. reg_pass is the one encrypted column of this list.
const column_definition trunks_columns[] = {
    {"name", o, o}, {"type", o, o}, {"domain", I, o}, {"code", o, o}, {"uuid", o, o}, {"dir", o, o},
    {"dis", o, o}, {"global", I, o}, {"reg_display", o, o}, {"reg_account", o, o}, {"reg_registrar", o, o},
    {"wrtc_dest_name", o, o}, {"wrtc_dest_number", o, o}, {"reg_keep", o, o}, {"reg_user", o, o},
    {"reg_pass", o, E}, {"require", o, o}, {"icid", o, o}, {"bcp", o, o}, {"outbound_proxy", o, o},
    {"remote_party", o, o}, {"dial_extension", o, o}, {"status", o, o}, {"minor", o, o}, {"staadr", o, o},
    {"trusted", o, o}, {"redirect", o, o}, {"rfcrtp", o, o}, {"behind_nat", o, o}, {"rtcpxr", o, o},
    {"use_sdes", o, o}, {"use_uuid", o, o}, {"pidflo", o, o}, {"reregister_dns", o, o}, {"use_history", o, o},
    {"ring180", o, o}, {"t38_enabled", o, o}, {"earlymedia", o, o}, {"failover", o, o}, {"glob", o, o},
    {"country_code", o, o}, {"area_code", o, o}, {"request_timeout", o, o}, {"codecs", o, o},
    {"codec_lock", o, o}, {"codec_count", o, o}, {"pcap", I, o}, {"expires", o, o}, {"fraction", o, o},
    {"minimum", o, o}, {"send_email", o, o}, {"from_user", o, o}, {"from_source", o, o}, {"tel", o, o},
    {"analog", o, o}, {"rtp_begin", o, o}, {"rtp_end", o, o}, {"sip_port", o, o}, {"prack", o, o},
    {"ice", o, o}, {"use_epid", o, o}, {"dtmf", o, o}, {"aadr", o, o}, {"interoffice", o, o},
    {"dialplan", o, o}, {"dtmf_mode", o, o}, {"hru", o, o}, {"hf", o, o}, {"ht", o, o}, {"hpai", o, o},
    {"hppi", o, o}, {"hrpi", o, o}, {"hpr", o, o}, {"hcv", o, o}, {"ignore_18x_sdp", o, o},
    {"cid_update", o, o}, {"contact_hdr", o, o}, {"user_defined_hdr", o, o}, {"hd", o, o}, {"cobusy", o, o},
    {"codest", o, o}, {"teams", I, o}, {"prefix", o, o}, {"ani_regular", o, o}, {"ani_emergency", o, o},
};

// trunk, leg and user are indexed, so a line can be found from the trunk it belongs to as well as
// from the leg or the user tied to it.
const column_definition colines_columns[] = {
    {"trunk", I, o}, {"type", o, o}, {"leg", I, o}, {"user", I, o}, {"ts", o, o}, {"on", o, o}, {"ov", o, o},
    {"oh", o, o}, {"in", o, o}, {"iv", o, o}, {"ih", o, o},
};

// The act and key families run from 0 to 9 and each ends in two lettered columns: acts and actp,
// keys and keyp. In acds the same families have only keyf as an extra, so a loop over the suffixes
// can't be shared between the two tables unchanged.
const column_definition mohs_columns[] = {
    {"name", o, o}, {"type", o, o}, {"seek", o, o}, {"file", o, o}, {"volume", o, o}, {"domain", I, o},
    {"act0", o, o}, {"act1", o, o}, {"act2", o, o}, {"act3", o, o}, {"act4", o, o}, {"act5", o, o},
    {"act6", o, o}, {"act7", o, o}, {"act8", o, o}, {"act9", o, o}, {"acts", o, o}, {"actp", o, o},
    {"key0", o, o}, {"key1", o, o}, {"key2", o, o}, {"key3", o, o}, {"key4", o, o}, {"key5", o, o},
    {"key6", o, o}, {"key7", o, o}, {"key8", o, o}, {"key9", o, o}, {"keys", o, o}, {"keyp", o, o},
};

const column_definition audiofiles_columns[] = {
    {"name", o, o}, {"atype", o, o}, {"desc", o, o}, {"domain", I, o},
};

// Each row holds one named value, so a new parameter is a new row and needs no change to this
// list. The first three columns are indexed to find the row by domain, user and name.
const column_definition pnp_parms_columns[] = {
    {"domain", I, o}, {"user", I, o}, {"name", I, o}, {"value", o, o},
};

// There is no index, and one on adr would not help with masks: comparing an address under a mask
// is not a search for an equal value, so it has to go through the entries.
const column_definition accesslist_columns[] = {
    {"adr", o, o}, {"mask", o, o}, {"type", o, o}, {"comment", o, o},
};

const column_definition webpages_columns[] = {
    {"name", I, o}, {"domain", I, o}, {"user", I, o}, {"content", o, o}, {"original", o, o}, {"comment", o, o},
    {"timestamp", o, o},
};

// The crypto code names these columns by string through the certificate functions below, so a
// rename here must be matched there; the compiler won't notice a difference.
const column_definition certificates_columns[] = {
    {"private", o, E}, {"public", o, o}, {"subject", I, o}, {"type", o, o},
};

const column_definition locations_columns[] = {
    {"domain", I, o}, {"name", o, o}, {"comment", o, o}, {"street", o, o}, {"apartment", o, o}, {"city", o, o},
    {"state", o, o}, {"zip", o, o}, {"country", o, o}, {"latitude", o, o}, {"longitude", o, o},
    {"timestamp", o, o}, {"url", o, o},
};

const column_definition images_columns[] = {
    {"domain", I, o}, {"user", I, o}, {"category", o, o}, {"content", o, o}, {"mime", o, o},
    {"resolution", o, o}, {"modified", o, o}, {"version", o, o},
};

const column_definition billcfg_columns[] = {
    {"name", o, o}, {"data", o, o}, {"rates", o, o},
};

// Not even domain is indexed here, so collecting the rows of one domain for a day or a month means
// reading through the table.
const column_definition billdata_columns[] = {
    {"domain", o, o}, {"month", o, o}, {"year", o, o}, {"day", o, o}, {"read", o, o}, {"ext", o, o},
    {"extm", o, o}, {"extt", o, o}, {"exth", o, o}, {"extr", o, o}, {"exta", o, o}, {"extc", o, o},
    {"acd", o, o}, {"conf", o, o},
};

const column_definition billcdr_columns[] = {
    {"d", I, o}, {"s", o, o}, {"y", I, o}, {"m", o, o}, {"r", o, o}, {"c", o, o}, {"t", o, o}, {"l", o, o},
};

// cid is indexed in cdrt, cdre and cdri but is no column of cdr, so code that goes from one of
// these tables to cdr can't use that name on both sides.
const column_definition cdrt_columns[] = {
    {"cid", I, o}, {"f", o, o}, {"t", o, o}, {"o", o, o}, {"r", o, o}, {"l", I, o}, {"i", I, o}, {"u", o, o},
    {"d", I, o}, {"s", o, o}, {"c", o, o}, {"e", o, o}, {"k", o, o}, {"p", o, o}, {"vq", o, o}, {"cmc", o, o},
    {"dtmf", o, o}, {"rec", o, o}, {"ruser", o, o}, {"y", o, o}, {"x", o, o}, {"tc", o, o}, {"mos", o, o},
};

const column_definition cdr_columns[] = {
    {"i", I, o}, {"d", I, o}, {"f", I, o}, {"t", I, o}, {"w", o, o}, {"r", o, o}, {"p", o, o}, {"t0", o, o},
    {"t1", o, o}, {"t2", o, o}, {"y", I, o}, {"calledback", o, o},
};

// "dl" is indexed here but not in cdri, where a column of the same name exists; the two lists have
// to be edited separately.
const column_definition cdre_columns[] = {
    {"cid", I, o}, {"i", I, o}, {"f", o, o}, {"t", o, o}, {"o", o, o}, {"u", I, o}, {"r", o, o}, {"d", I, o},
    {"idle", o, o}, {"s", o, o}, {"sd", I, o}, {"c", o, o}, {"e", o, o}, {"p", o, o}, {"vq", o, o},
    {"ct", I, o}, {"cmc", o, o}, {"dtmf", o, o}, {"y", o, o}, {"xc", o, o}, {"rd", I, o}, {"dl", I, o},
};

const column_definition cdri_columns[] = {
    {"cid", I, o}, {"y", o, o}, {"u", I, o}, {"e", I, o}, {"f", o, o}, {"t", o, o}, {"d", I, o}, {"l", o, o},
    {"c", o, o}, {"s", o, o}, {"ds", I, o}, {"di", o, o}, {"dr", o, o}, {"dt", o, o}, {"dh", o, o},
    {"dl", o, o}, {"r", o, o}, {"ic", o, o}, {"im", o, o},
};

// Four pairs of tables begin here, by month, week, day and hour. The gstat list of a pair indexes
// the period and the group, the astat list the agent too. Everything else sits in the single
// content column, so a further figure goes inside content and needs no column of its own.
const column_definition gstatm_columns[] = {
    {"month", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition astatm_columns[] = {
    {"month", I, o}, {"agent", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition gstatw_columns[] = {
    {"week", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition astatw_columns[] = {
    {"week", I, o}, {"agent", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition gstatd_columns[] = {
    {"day", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition astatd_columns[] = {
    {"day", I, o}, {"agent", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition gstath_columns[] = {
    {"hour", I, o}, {"group", I, o}, {"content", o, o},
};

const column_definition astath_columns[] = {
    {"hour", I, o}, {"agent", I, o}, {"group", I, o}, {"content", o, o},
};

// Case matters in these names: "f" and "F" are two entries, and so are "d" and "D", of which only
// the first is indexed. Changing the case of one would name its neighbour.
const column_definition recs_columns[] = {
    {"c", I, o}, {"t", I, o}, {"r", I, o}, {"f", I, o}, {"a", I, o}, {"e", I, o}, {"d", I, o}, {"s", I, o},
    {"F", I, o}, {"T", I, o}, {"D", o, o}, {"C", o, o}, {"n", o, o},
};

const column_definition outbounds_columns[] = {
    {"number", I, o}, {"name", o, o}, {"status", I, o}, {"time", o, o}, {"user", I, o}, {"atts", o, o},
    {"pos", o, o},
};

// The certificate code reaches its table through its neighbours record.
shared_string certificate_get(int row, const char* column) { return tables::certificates.get(row, column); }
// The caller decides through save, which is handed on as it is. The last argument of the table's
// set is fixed to false here and can't be chosen through the record.
void certificate_set(int row, const char* column, const shared_string& value, bool save)
{
    tables::certificates.set(row, column, value, save, false);
}
// The int that comes back is the row to pass to certificate_set; with several columns to fill,
// each takes a call of its own.
int certificate_create(bool save) { return tables::certificates.create(save); }
void certificate_remove(int row) { tables::certificates.remove(row); }
// column is one of the names in certificates_columns, passed on as a string without a check here.
int certificate_count(const char* column, const shared_string& value)
{
    return tables::certificates.count(column, value);
}
// Walks the rows without a separate call for the first: certificate_next(0) and
// certificate_next(-1) both give the first row, certificate_next(7) the one after row 7. A caller
// must therefore test the result before passing it back in, because any value of zero or less
// starts the walk again.
int certificate_next(int row) { return row <= 0 ? tables::certificates.first() : tables::certificates.next(row); }

// Sets the persistent flag when the setting is exactly "true"; never clears it.
void persist_when_true(table& t, int setting)
{
    // The comparison is exact, so "1" or an empty value leaves the flag as the constructor set it.
    // The setting is read only when this runs, during define_tables; a later change to it has no
    // effect on the table through this function.
    if (ctrl_read_registry(setting).equals("true"))
        t.persistent = true;
}

} // namespace

// Each entry must set exactly one of the two pointers, the first for a table and the second for an
// indexed_table: define_tables takes the second without a check when the first is null. The bound
// is fixed, so an entry too many doesn't compile, but a missing one is filled with nulls and would
// be dereferenced. The list and its std::size must name the same array, or the loop would stop
// early or read past the end.
const table_definition table_catalogue[table_catalogue_size] = {
    {"domains", &tables::domains, nullptr, domains_columns, std::size(domains_columns)},
    {"domain_alias", &tables::domain_alias, nullptr, domain_alias_columns, std::size(domain_alias_columns)},
    {"users", &tables::users, nullptr, users_columns, std::size(users_columns)},
    {"user_alias", &tables::user_alias, nullptr, user_alias_columns, std::size(user_alias_columns)},
    {"admins", &tables::admins, nullptr, admins_columns, std::size(admins_columns)},
    {"extensions", &tables::extensions, nullptr, extensions_columns, std::size(extensions_columns)},
    {"emails", nullptr, &tables::emails, emails_columns, std::size(emails_columns)},
    {"extlog", nullptr, &tables::extlog, extlog_columns, std::size(extlog_columns)},
    {"login", nullptr, &tables::login, login_columns, std::size(login_columns)},
    {"weblogin", nullptr, &tables::weblogin, weblogin_columns, std::size(weblogin_columns)},
    {"macs", &tables::macs, nullptr, macs_columns, std::size(macs_columns)},
    {"btmpl", &tables::btmpl, nullptr, btmpl_columns, std::size(btmpl_columns)},
    {"cells", &tables::cells, nullptr, cells_columns, std::size(cells_columns)},
    {"attendants", &tables::attendants, nullptr, attendants_columns, std::size(attendants_columns)},
    {"autocallback", &tables::autocallback, nullptr, autocallback_columns, std::size(autocallback_columns)},
    {"callingcards", &tables::callingcards, nullptr, callingcards_columns, std::size(callingcards_columns)},
    {"hunts", &tables::hunts, nullptr, hunts_columns, std::size(hunts_columns)},
    {"hoots", &tables::hoots, nullptr, hoots_columns, std::size(hoots_columns)},
    {"srvflags", &tables::srvflags, nullptr, srvflags_columns, std::size(srvflags_columns)},
    {"ivrnodes", &tables::ivrnodes, nullptr, ivrnodes_columns, std::size(ivrnodes_columns)},
    {"alerts", &tables::alerts, nullptr, alerts_columns, std::size(alerts_columns)},
    {"acds", &tables::acds, nullptr, acds_columns, std::size(acds_columns)},
    {"conferences", &tables::conferences, nullptr, conferences_columns, std::size(conferences_columns)},
    {"orbits", &tables::orbits, nullptr, orbits_columns, std::size(orbits_columns)},
    {"schedules", &tables::schedules, nullptr, schedules_columns, std::size(schedules_columns)},
    {"wipers", &tables::wipers, nullptr, wipers_columns, std::size(wipers_columns)},
    {"registrations", &tables::registrations, nullptr, registrations_columns, std::size(registrations_columns)},
    {"regidx", &tables::regidx, nullptr, regidx_columns, std::size(regidx_columns)},
    {"fcmregs", &tables::fcmregs, nullptr, fcmregs_columns, std::size(fcmregs_columns)},
    {"dial_plan", &tables::dial_plan, nullptr, dial_plan_columns, std::size(dial_plan_columns)},
    {"dial_plan_entry", &tables::dial_plan_entry, nullptr, dial_plan_entry_columns, std::size(dial_plan_entry_columns)},
    {"cobjs", &tables::cobjs, nullptr, cobjs_columns, std::size(cobjs_columns)},
    {"legs", &tables::legs, nullptr, legs_columns, std::size(legs_columns)},
    {"syncedcontacts", &tables::syncedcontacts, nullptr, syncedcontacts_columns, std::size(syncedcontacts_columns)},
    {"adrbook", &tables::adrbook, nullptr, adrbook_columns, std::size(adrbook_columns)},
    {"chat", nullptr, &tables::chat, chat_columns, std::size(chat_columns)},
    {"chist", nullptr, &tables::chist, chist_columns, std::size(chist_columns)},
    {"messages", &tables::messages, nullptr, messages_columns, std::size(messages_columns)},
    {"trunks", &tables::trunks, nullptr, trunks_columns, std::size(trunks_columns)},
    {"colines", &tables::colines, nullptr, colines_columns, std::size(colines_columns)},
    {"mohs", &tables::mohs, nullptr, mohs_columns, std::size(mohs_columns)},
    {"audiofiles", &tables::audiofiles, nullptr, audiofiles_columns, std::size(audiofiles_columns)},
    {"pnp_parms", &tables::pnp_parms, nullptr, pnp_parms_columns, std::size(pnp_parms_columns)},
    {"accesslist", &tables::accesslist, nullptr, accesslist_columns, std::size(accesslist_columns)},
    {"webpages", &tables::webpages, nullptr, webpages_columns, std::size(webpages_columns)},
    {"certificates", &tables::certificates, nullptr, certificates_columns, std::size(certificates_columns)},
    {"locations", &tables::locations, nullptr, locations_columns, std::size(locations_columns)},
    {"images", &tables::images, nullptr, images_columns, std::size(images_columns)},
    {"billcfg", &tables::billcfg, nullptr, billcfg_columns, std::size(billcfg_columns)},
    {"billdata", &tables::billdata, nullptr, billdata_columns, std::size(billdata_columns)},
    {"billcdr", nullptr, &tables::billcdr, billcdr_columns, std::size(billcdr_columns)},
    {"cdrt", nullptr, &tables::cdrt, cdrt_columns, std::size(cdrt_columns)},
    {"cdr", nullptr, &tables::cdr, cdr_columns, std::size(cdr_columns)},
    {"cdre", nullptr, &tables::cdre, cdre_columns, std::size(cdre_columns)},
    {"cdri", nullptr, &tables::cdri, cdri_columns, std::size(cdri_columns)},
    {"gstatm", nullptr, &tables::gstatm, gstatm_columns, std::size(gstatm_columns)},
    {"astatm", nullptr, &tables::astatm, astatm_columns, std::size(astatm_columns)},
    {"gstatw", nullptr, &tables::gstatw, gstatw_columns, std::size(gstatw_columns)},
    {"astatw", nullptr, &tables::astatw, astatw_columns, std::size(astatw_columns)},
    {"gstatd", nullptr, &tables::gstatd, gstatd_columns, std::size(gstatd_columns)},
    {"astatd", nullptr, &tables::astatd, astatd_columns, std::size(astatd_columns)},
    {"gstath", nullptr, &tables::gstath, gstath_columns, std::size(gstath_columns)},
    {"astath", nullptr, &tables::astath, astath_columns, std::size(astath_columns)},
    {"recs", nullptr, &tables::recs, recs_columns, std::size(recs_columns)},
    {"outbounds", nullptr, &tables::outbounds, outbounds_columns, std::size(outbounds_columns)},
};

// Call this once at start-up, with the settings readable and the data directory as the current
// one, since the journal is named without a directory. A second call would add every column again.
// The write_behind flags set here don't delay anything yet: until row_writer_start the writer puts
// files on disk at once.
void define_tables()
{
    // The rows the last run answered and had not yet written go to their
    // files before any table reads them.
    row_journal_recover(row_journal_file);
    // Tables are finished one at a time, in catalogue order. While domains is being loaded, the 64
    // tables after it have not been given their columns, so loading a table must not depend on one
    // that stands later in the catalogue.
    for (const table_definition& def : table_catalogue) {
        // This name is what load gets to tell the tables apart. Changing a string in the catalogue
        // therefore changes which stored data is asked for, even though the C++ object keeps its
        // name.
        shared_string name(def.name);
        if (def.plain) {
            // A reference, so that the flags and columns below land on the global object and not
            // on a copy that ends with this pass.
            table& t = *def.plain;
            // Tables are recognised by address, not by the name in the catalogue, so renaming an
            // entry doesn't change which flags it gets. This and the other flags are set ahead of
            // load, which comes last and so works with their final values.
            if (&t == &tables::btmpl || &t == &tables::syncedcontacts || &t == &tables::adrbook ||
                &t == &tables::webpages || &t == &tables::images || &t == &tables::billcfg)
                t.binary_rows = true;
            // A binding is made or refreshed by every REGISTER, an
            // extension's row at the end of each of its answered calls (its
            // "avail" stamp): their files go through the write-behind, not
            // past a waiting control thread.
            if (&t == &tables::registrations || &t == &tables::extensions)
                t.write_behind = true;
            // The two tables are handled alike but have a setting each, so either can be made
            // persistent without the other. create_missing is cleared whatever the setting says.
            if (&t == &tables::cobjs) {
                t.create_missing = false;
                // This has to come before load, so that the table is loaded with the flag it will
                // keep.
                persist_when_true(t, setting_write_cobjs_to_fs);
            } else if (&t == &tables::legs) {
                t.create_missing = false;
                persist_when_true(t, setting_write_legs_to_fs);
            }
            // Both flags are passed on, unlike on the indexed path. The count comes from the array
            // itself, so an added entry is picked up without another edit. For conferences the
            // third pass gives add_column("pin", true, true), the first add_column("name", false,
            // false).
            for (int32_t c = 0; c < def.column_count; ++c)
                t.add_column(shared_string(def.columns[c].name), def.columns[c].indexed, def.columns[c].encrypted);
            // Its rows are made afresh at every start, never read from files.
            if (&t != &tables::syncedcontacts)
                t.load(name);
        } else {
            // Reached only when the plain pointer is null; the entry's second pointer must then be
            // set. The steps match those above: flags first, then columns, then load.
            indexed_table& t = *def.indexed;
            // A call record is written at the end of every call, with the
            // rows of its trunk legs, extension legs and states.
            if (&t == &tables::cdr || &t == &tables::cdrt || &t == &tables::cdre || &t == &tables::cdri)
                t.write_behind = true;
            // For gstath this gives add_column for hour and for group, then add_plain_column for
            // content, then load("gstath"). The calls follow the order of the list.
            for (int32_t c = 0; c < def.column_count; ++c) {
                // The encryption flag is not looked at here. No list of an indexed_table sets it,
                // and one that did would need more than the flag to take effect.
                if (def.columns[c].indexed)
                    t.add_column(shared_string(def.columns[c].name), true);
                else
                    t.add_plain_column(shared_string(def.columns[c].name));
            }
            // No indexed table is left out: the exception made above for syncedcontacts has no
            // counterpart on this path.
            t.load(name);
        }
    }
    // The functions are matched to the record's fields by position, so their order has to follow
    // its declaration. They are installed after the loop, when the certificates table has its
    // columns and rows; the crypto code can't reach the table through these functions before that.
    crypto_services.certificates = {certificate_get,    certificate_set,   certificate_create,
                                    certificate_remove, certificate_count, certificate_next};
}

} // namespace pbx
