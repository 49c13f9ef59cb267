// Where a request comes from: the site of an Origin or a Referer against
// the Host header of the request. The input is a flag byte (bit 0: TLS),
// then the Host header's value and the site text, separated by a line
// feed; the site is also tried as the request's Origin, Sec-Fetch-Site and
// Referer.
//
// Checked: a site is the request's own whatever the case of its letters
// and whatever page path, query or fragment follows it; a site that is
// the request's own is a page of this system as an Origin and as a
// Referer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text_utils.h"
#include "web/http_request.h"
#include "web/request_origin.h"

#include "fuzz_check.h"

namespace request_origin_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

std::string upper(std::string text)
{
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    return text;
}

bool own_page(bool tls, const std::string& host, const std::string& header, const std::string& site)
{
    http_request c;
    c.tls = tls;
    const std::string headers = "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + header + ": " + site + "\r\n";
    c.headers = shared_string(headers.data(), int(headers.size()));
    return request_from_own_page(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    const bool tls = (data[0] & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t line = rest.find('\n');
    if (line == std::string::npos)
        return 0;
    const std::string host = rest.substr(0, line), site = rest.substr(line + 1);
    // Header values hold no line ends and no blanks at their ends.
    for (const std::string& value : {host, site})
        if (value.find_first_of("\r\n") != std::string::npos || (!value.empty() && (value.front() == ' ' ||
                                                                                  value.back() == ' ' ||
                                                                                  value.front() == '\t' ||
                                                                                  value.back() == '\t')))
            return 0;

    http_request c;
    c.tls = tls;
    const std::string headers = "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
    c.headers = shared_string(headers.data(), int(headers.size()));
    const bool own = origin_is_this_host(c, site);
    check(origin_is_this_host(c, upper(site)) == own);
    if (site.find_first_of("/?#", site.find("://") == std::string::npos ? 0 : site.find("://") + 3) ==
        std::string::npos) {
        check(origin_is_this_host(c, site + "/usr_index.htm?x=1#y") == own);
        check(origin_is_this_host(c, site + "?x") == own);
    }
    if (own && !site.empty()) {
        check(own_page(tls, host, "Referer", site));
        if (site.find_first_of("/?#", site.find("://") + 3) == std::string::npos)
            check(own_page(tls, host, "Origin", site));
    }
    own_page(tls, host, "Sec-Fetch-Site", site);
    return 0;
}

} // namespace request_origin_fuzz_cpp
