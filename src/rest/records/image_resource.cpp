#include "rest/records/image_resource.h"

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "db/table_query.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/http_response.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

struct image_query {
    shared_string category, resolution, type, ext;
};

shared_string image_id_text(int32_t id) { return id == 0 ? shared_string() : shared_string(id); }

bool image_has_control(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(text.at(i));
        if (ch < 0x20 || ch == 0x7f)
            return true;
    }
    return false;
}

// Types a browser shows as a picture and never runs.
bool image_inline_type(const shared_string& mime)
{
    for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/webp"})
        if (mime.equals(type))
            return true;
    return false;
}

const char* image_builtin_picture(const shared_string& type)
{
    static const struct {
        const char* type;
        const char* file;
    } pictures[] = {{"attendants", "img/attendant.png"}, {"conferences", "img/conference.png"},
                    {"acds", "img/acd.png"},             {"hunts", "img/hunt.png"},
                    {"orbits", "img/park.png"},          {"ivrnodes", "img/ivrnode.png"},
                    {"hoots", "img/paging.png"}};
    for (const auto& p : pictures)
        if (type.equals(p.type))
            return p.file;
    return "img/nophoto.png";
}

bool image_allowed(http_request& c, int32_t& domain, int32_t& account, const shared_string& method,
                   const image_query& q)
{
    if (method.equals("GET") && q.category.equals("logo")) {
        if (account != 0 && !is_user(c, account))
            account = 0;
        if (domain != 0 && !is_domain_admin(c, domain))
            domain = 0;
        return true;
    }
    if (domain == 0 && !is_system_admin(c))
        return false;
    // The rights over an account count in its own domain only: "ext" picks
    // any account of the domain named by the path.
    if (account != 0 && account_domain(account) != domain)
        return false;
    // Without an account the domain's administrators decide alone.
    return account != 0 ? is_user(c, account) : is_domain_admin(c, domain);
}

void image_download(http_request& c, int32_t domain, int32_t account, const image_query& q)
{
    if (domain == 0 && account == 0)
        domain = find_domain(c.host.to_lower());
    if (!q.ext.empty())
        account = find_account(domain, q.ext);
    table& images = tables::images;
    const shared_string d(domain);
    int32_t row = find_image(images, d, shared_string(account), q.category, q.resolution);
    if (row <= 0)
        row = find_image(images, d, shared_string(), q.category, q.resolution);
    if (row <= 0)
        row = find_image(images, shared_string(), shared_string(), q.category, q.resolution);
    const shared_string since =
        c.headers.get_parameter(shared_string("If-Modified-Since"), ':', shared_string(" \t\r\n"));
    if (row > 0) {
        const shared_string modified = images.get(row, shared_string("modified"));
        shared_string answer;
        if (!modified.empty() && modified.equals(since)) {
            format_text(answer, "%s 304 Not Modified\r\nDate: %s\r\nContent-Length: 0\r\nServer: %s\r\n\r\n", 3,
                        format_arg_string(c.version), format_arg_string(modified), format_arg_text(http_server_name));
            c.send(answer);
            return;
        }
        const shared_string mime = images.get(row, shared_string("mime"));
        const shared_string content = images.get(row, shared_string("content"));
        format_text(answer, "%s 200 Ok\r\nLast-Modified: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n", 4,
                    format_arg_string(c.version), format_arg_string(modified), format_arg_string(mime),
                    format_arg_int(content.length()));
        answer.append("X-Content-Type-Options: nosniff\r\n");
        if (!image_inline_type(mime))
            answer.append("Content-Disposition: attachment\r\nContent-Security-Policy: sandbox\r\n");
        answer.append(c.common_headers());
        answer.append("\r\n");
        answer.append(content);
        c.send(answer);
        return;
    }
    if (q.category.equals("logo")) {
        c.serve_file(shared_string("img/logo.svg"), since, domain, account);
    } else if (q.category.equals("picture") && q.resolution.equals("150x150")) {
        const int32_t named = find_account(domain, q.ext);
        const shared_string type = named > 0 ? tables::users.get(named, shared_string("type")) : shared_string();
        c.serve_file(shared_string(image_builtin_picture(type)), since, domain, account);
    } else {
        send_unsupported_call(c, "REST: Unsupported call for image");
    }
}

void image_ok(http_request& c, bool ok)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"),
                         shared_string(ok ? "true" : "false"));
}

void image_upload(http_request& c, int32_t domain, int32_t account, const image_query& q, const shared_string& body)
{
    if (image_has_control(q.type)) {
        image_ok(c, false);
        return;
    }
    table& images = tables::images;
    const shared_string d = image_id_text(domain), u = image_id_text(account);
    int32_t row = find_image(images, d, u, q.category, q.resolution);
    if (row <= 0) {
        row = images.create(false);
        if (row <= 0) {
            image_ok(c, false);
            return;
        }
        if (domain != 0)
            images.set(row, shared_string("domain"), d, false, false);
        if (account != 0)
            images.set(row, shared_string("user"), u, false, false);
        images.set(row, shared_string("category"), q.category, false, false);
        images.set(row, shared_string("resolution"), q.resolution, false, false);
    }
    images.set(row, shared_string("modified"), http_date(), false, false);
    images.set(row, shared_string("mime"), q.type, false, false);
    images.set(row, shared_string("content"), body, false, false);
    images.set(row, shared_string("version"), shared_string(images.get(row, shared_string("version")).to_int() + 1),
               false, false);
    images.write_row(row, true);
    image_ok(c, true);
    image_etag(body);
}

void image_delete(http_request& c, int32_t domain, int32_t account, const image_query& q)
{
    const shared_string d = domain != 0 || account != 0 ? shared_string(domain) : shared_string();
    const shared_string u = account != 0 ? shared_string(account) : shared_string();
    tables::images.remove_where4(shared_string("domain"), d, shared_string("user"), u, shared_string("category"),
                                 q.category, shared_string("resolution"), q.resolution);
    image_ok(c, true);
    image_etag(shared_string::concat(q.category, q.resolution));
}

} // namespace

void image_etag(const shared_string& text)
{
    web_pages_version = web_pages_version_of(shared_string::concat(web_pages_version, text));
}

void rest_image(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                const shared_string& body, const shared_string& query)
{
    image_query q;
    get_form_fields4(query, "category", q.category, "resolution", q.resolution, "type", q.type, "ext", q.ext);
    if (!image_allowed(c, domain, account, method, q)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        image_download(c, domain, account, q);
    else if (method.equals("POST") || method.equals("PUT"))
        image_upload(c, domain, account, q, body);
    else if (method.equals("DELETE"))
        image_delete(c, domain, account, q);
    else
        send_unsupported_call(c, "REST: Unsupported call for image");
}

} // namespace pbx
