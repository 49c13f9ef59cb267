/*
 * Splits the XML content of a SOAP request into elements, builds the small pieces of an answer and
 * writes the log lines of the SOAP category. soap_elements reads one level and leaves each content
 * raw, so a nested level is read by calling it again on an element's content. The masking walks
 * the same text recursively and copies it piece by piece, putting a fixed text where
 * soap_is_secret_name accepts the element's name or where a sibling names a secret. The logging of
 * invalid requests goes through this masking.
 */
#include "cti/soap/soap_request.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/xml_element.h"
#include "cti/soap/envelope.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// The length is the same for every secret, so the log does not show how long the real value is.
const char* const soap_mask_text = "********";

void soap_mask_into(const shared_string& content, shared_string& out, int depth);

// One element written again with its content masked or walked.
void soap_mask_element(const shared_string& piece, const shared_string& masked_content, shared_string& out)
{
    // The piece has to begin with the "<" of its start tag, since the offsets below count from
    // there.
    const xml_element element(piece);
    const int open_end = piece.find(">");
    if (open_end < 0 || element.name.empty()) {
        out.append(piece);
        return;
    }
    // The start tag and the end tag stay as written; the content between them
    // is replaced.
    const int content_start = open_end + 1;
    // Works because element.content is the raw text, as long as it stands in the piece. In
    // "<Pin>1234</Pin>" the ">" is at 4, the content starts at 5 and the end tag at 9, which gives
    // "<Pin>********</Pin>".
    const int end_tag = content_start + element.content.length();
    // An element closed in its own start tag, such as "<Pin/>", has no content to replace and is
    // copied unchanged.
    if (end_tag > piece.length() || piece.at(open_end - 1) == '/') {
        out.append(piece);
        return;
    }
    out.append(piece.left(content_start));
    out.append(masked_content);
    out.append(piece.substr_from(end_tag));
}

void soap_mask_into(const shared_string& content, shared_string& out, int depth)
{
    // The "Name" or "Parameter" of this level names a secret: its "Value"
    // is masked too.
    bool secret_value = false;
    // A pass of its own over the level, because "Value" may stand before the "Name" that makes it
    // secret. The flag holds for this level only, so a secret in one group does not mask the
    // values of its neighbours.
    for (const soap_element& e : soap_elements(content))
        if ((e.is("Name") || e.is("Parameter")) && soap_is_secret_name(e.value().to_lower()))
            secret_value = true;
    shared_string rest = content;
    while (!rest.empty()) {
        // Takes the piece off the front of rest, which is what brings the loop to its end.
        const shared_string piece = xml_take_element(rest);
        const int start = piece.find("<");
        if (start < 0) {
            out.append(piece);
            continue;
        }
        // Text ahead of the tag is copied first, so that the tag begins at offset 0 as
        // soap_mask_element expects.
        out.append(piece.left(start));
        const shared_string tag = piece.substr_from(start);
        const xml_element element(tag);
        const shared_string name = soap_local_name(element.name).to_lower();
        // End tags, processing instructions, comments and declarations hold no value of their own
        // and are copied as they are.
        if (element.name.empty() || tag.at(1) == '/' || tag.at(1) == '?' || tag.at(1) == '!') {
            out.append(tag);
        } else if (soap_is_secret_name(name) || (secret_value && name.equals("value"))) {
            // The whole content is replaced, nested elements included, so there is no descent into
            // it.
            soap_mask_element(tag, shared_string(soap_mask_text), out);
        } else if (depth < 8 && element.content.find("<") >= 0) {
            // The inner level is collected in a text of its own, because soap_mask_element needs
            // it complete to set it between the two tags.
            shared_string inner;
            soap_mask_into(element.content, inner, depth + 1);
            soap_mask_element(tag, inner, out);
        } else {
            out.append(tag);
        }
    }
}

} // namespace

shared_string soap_local_name(const shared_string& name)
{
    // The second field of the name split at runs of colons, leading colons
    // skipped; the whole name when there is none.
    const int length = name.length();
    int at = 0;
    while (at < length && name.at(at) == ':')
        ++at;
    while (at < length && name.at(at) != ':')
        ++at;
    while (at < length && name.at(at) == ':')
        ++at;
    int end = at;
    while (end < length && name.at(end) != ':')
        ++end;
    // For "a:b:c" at is 2 and end is 3, which gives "b". For "Name" or "Name:" at has run to the
    // length, nothing follows, and the name is returned unchanged.
    return end > at ? name.substr(at, end - at) : name;
}

bool soap_element::is(const char* expected) const { return name.equals_nocase(shared_string(expected)); }

// Decoding waits until a value is asked for: done before the split into elements, it would turn an
// escaped "&lt;" into markup.
shared_string soap_element::value() const { return xml_unescape(content); }

std::vector<soap_element> soap_elements(const shared_string& content)
{
    std::vector<soap_element> out;
    shared_string rest = content;
    while (!rest.empty()) {
        const shared_string piece = xml_take_element(rest);
        const int start = piece.find("<");
        // A piece without any "<" is text between elements, often just line breaks and
        // indentation.
        if (start < 0)
            continue;
        const xml_element element(piece.substr_from(start));
        if (element.name.empty())
            continue;
        // The prefix is gone but the case is kept, so callers choose between is(), a lower-case
        // copy and an exact comparison.
        out.push_back(soap_element{soap_local_name(element.name), element.content});
    }
    return out;
}

int32_t soap_number(const shared_string& value) { return value.to_int(); }

void soap_append_element(shared_string& out, const char* name, const shared_string& value)
{
    out.append("<");
    out.append(name);
    out.append(">");
    out.append(value);
    out.append("</");
    out.append(name);
    out.append(">");
}

shared_string soap_response(const char* name, const shared_string& children)
{
    // The name is given without a prefix, and the children are inserted as finished markup.
    // "DeletePagingResponse" with soap_ok(true) gives
    // "<sns:DeletePagingResponse><Ok>true</Ok></sns:DeletePagingResponse>" inside the envelope.
    shared_string body("<sns:");
    body.append(name);
    body.append(">");
    body.append(children);
    body.append("</sns:");
    body.append(name);
    body.append(">");
    return soap_wrap_envelope(body);
}

shared_string soap_ok(bool ok)
{
    shared_string out;
    soap_append_element(out, "Ok", shared_string(ok ? "true" : "false"));
    return out;
}

bool soap_is_secret_name(const shared_string& name)
{
    if (name.empty())
        return false;
    // Every table of accounts, domains and trunks that SOAP requests write.
    static table* const soap_secret_tables[] = {
        &tables::users,    &tables::extensions, &tables::acds,         &tables::hunts,
        &tables::hoots,    &tables::attendants, &tables::callingcards, &tables::srvflags,
        &tables::ivrnodes, &tables::alerts,     &tables::conferences,  &tables::orbits,
        &tables::domains,  &tables::trunks,     &tables::dial_plan_entry};
    // Only the name is known here, not the table it is meant for, so a column encrypted in one of
    // these tables counts as secret for all of them. The name is passed on as given, which is why
    // callers lower its case first.
    for (table* t : soap_secret_tables)
        if (t->is_encrypted(name))
            return true;
    // Catches request elements that are no encrypted column. "pin" counts only at the end of a
    // name: "voicepin" is a secret, "shipping" is not.
    const shared_string lower = name.to_lower();
    return lower.find("pass") >= 0 || lower.find("secret") >= 0 ||
           (lower.length() >= 3 && lower.right(3).equals("pin"));
}

shared_string soap_mask_secrets(const shared_string& content)
{
    shared_string out;
    soap_mask_into(content, out, 0);
    return out;
}

bool soap_log_on(int level) { return log_enabled(log_category_soap, level); }

void soap_log(int level, const shared_string& text, const shared_string& extra)
{
    if (soap_log_on(level))
        log_add_message_global(0, text, extra, log_category_soap, level);
}

void soap_log1(int level, const char* pattern, const shared_string& argument, const shared_string& extra)
{
    // The pattern needs exactly one "%s", matching the count of 1 given to format_text.
    if (!soap_log_on(level))
        return;
    shared_string line;
    log_add_message_global(0, format_text(line, pattern, 1, format_arg_string(argument)), extra, log_category_soap,
                           level);
}

void soap_log2(int level, const char* pattern, const shared_string& first, const shared_string& second)
{
    // Here the pattern takes two "%s", filled in the order of the arguments.
    if (!soap_log_on(level))
        return;
    shared_string line;
    log_add_message_global(0, format_text(line, pattern, 2, format_arg_string(first), format_arg_string(second)),
                           shared_string(), log_category_soap, level);
}

void soap_log_invalid(const shared_string& content)
{
    // The level is asked before masking, because the masking parses the whole request.
    if (soap_log_on(5))
        log_add_message_global(0, shared_string("Invalid SOAP message"), soap_mask_secrets(content),
                               log_category_soap, 5);
}

} // namespace pbx
