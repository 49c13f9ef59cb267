/*
 * Cuts a received upload body into form fields purely by searching for the boundary text.
 * read_multipart_form finds the closing delimiter, drops it and what follows, then walks from
 * delimiter to delimiter and hands each piece to add_part, which takes the name from the part's
 * headers and writes the field into the map. parse_multipart_form runs this on the request's own
 * variables and passes the request on only when the body was accepted.
 */
#include "web/forms/multipart_form.h"

#include <string_view>

#include "core/format_text.h"
#include "core/message_framing.h"
#include "sip/name_addr.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

const shared_string& header_blanks()
{
    static const shared_string set(" \t\r\n");
    return set;
}

const shared_string& value_blanks()
{
    static const shared_string set(" \t");
    return set;
}

const shared_string& disposition_name()
{
    static const shared_string name("content-disposition");
    return name;
}

bool ends_in_brackets(const shared_string& name)
{
    const int n = name.length();
    // The length test comes first so that neither index goes below 0. The bare name "[]" passes
    // too and yields a list with the empty name.
    return n >= 2 && name.at(n - 2) == '[' && name.at(n - 1) == ']';
}

// One part (its leading CR LF included) into the form.
void add_part(std::map<shared_string, shared_string>& form, const shared_string& part, int32_t domain)
{
    // Without a positive header end the part has no content, but its name is still looked up and
    // stored with an empty value.
    const int header_end = find_header_end(part);
    const shared_string content = header_end > 0 ? part.substr_from(header_end) : shared_string();
    const shared_string disposition =
        message_headers(part).get_parameter(disposition_name(), ':', header_blanks());
    const int semicolon = disposition.find(";");
    // From form-data; name="a" this keeps name="a". Without a semicolon nothing is left to search,
    // and the name stays empty.
    const shared_string parameters =
        semicolon < 0 ? shared_string() : disposition.substr_from(semicolon + 1).trim_set(header_blanks());
    // The name as a view of the body (unquoted in place where it can be).
    static constexpr std::string_view name_parameter = "name";
    shared_string name;
    get_list_parameters(parameters, &name_parameter, &name, 1, ';');

    const shared_string value = content.trim_set(value_blanks());
    // Only the name and the sizes are logged: the content may be a password
    // or a key.
    if (value.length() != content.length() && webserver_log_on(domain, 6)) {
        shared_string line;
        format_text(line, "Removing whitespace in field name %s (%d bytes, %d kept)", 3, format_arg_string(name),
                    format_arg_int(content.length()), format_arg_int(value.length()));
        webserver_log(domain, 6, line);
    }

    if (ends_in_brackets(name)) {
        const shared_string list_name = name.left(name.length() - 2);
        // Refers to the map's own entry, created empty on first use and extended if it already
        // exists: the values "a" and "b" give " a", then " a b".
        shared_string& list = form[list_name];
        shared_string joined;
        format_text(joined, "%s %s", 2, format_arg_string(list), format_arg_string(value));
        list = joined;
    } else {
        // When a plain name occurs twice, the later part wins.
        form[name] = value;
    }
}

} // namespace

bool read_multipart_form(std::map<shared_string, shared_string>& form, const shared_string& body,
                         const shared_string& boundary, int32_t domain)
{
    shared_string delimiter("\r\n--");
    delimiter.append(boundary);
    shared_string closing = delimiter;
    closing.append("--");

    // This search must come before the split, because the closing delimiter begins with the
    // ordinary one and would otherwise be taken for the start of another part.
    const int end = body.find(closing);
    if (end < 0) {
        if (webserver_log_on(domain, 3)) {
            shared_string line;
            format_text(line, "multipart/form-data: Could not find end %s in body", 1, format_arg_string(boundary));
            webserver_log(domain, 3, line);
        }
        return false;
    }

    // Whatever stands before the first delimiter is ignored; behind it the
    // delimiter's line end is skipped. Without a first delimiter there is
    // no part.
    shared_string rest = body.left(end);
    // The first delimiter may open the body with no line end before it, so the search leaves out
    // the leading CR LF.
    const int first = rest.find(delimiter.substr_from(2));
    // The 4 counts the two dashes before the boundary and the CR LF behind it: with boundary "XY"
    // at position 0, the rest starts at 6. Later parts keep that CR LF at their front.
    rest = first < 0 ? shared_string() : rest.substr_from(first + boundary.length() + 4);

    while (!rest.empty()) {
        const int next = rest.find(delimiter);
        if (next < 0) {
            add_part(form, rest, domain);
            break;
        }
        add_part(form, rest.left(next), domain);
        rest = rest.substr_from(next + delimiter.length());
    }
    return true;
}

void parse_multipart_form(http_request& request, const shared_string& page, const shared_string& body,
                          const shared_string& boundary)
{
    if (read_multipart_form(request.vars, body, boundary, request.domain))
        post_file(request, page);
}

} // namespace pbx
