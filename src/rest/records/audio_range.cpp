#include "rest/records/audio_range.h"

#include <algorithm>

#include "core/files.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "media/wav_files.h"
#include "rest/file_paths.h"
#include "web/http_request.h"
#include "web/http_response.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

shared_string audio_range_header(const http_request& request)
{
    return request.headers.get_parameter(shared_string("range"), ':', shared_string(" \t\r\n"));
}

// The modification time as the page store writes it.
shared_string audio_range_modified_text(uint32_t seconds)
{
    if (web_dispatch.format_gmt_month_date)
        return web_dispatch.format_gmt_month_date(seconds);
    return http_date_at(time_ms(uint64_t(seconds) * 1000u));
}

void audio_range_send_unsatisfiable(http_request& request, uint32_t size)
{
    shared_string head;
    format_text(head,
                "%s 416 Range Not Satisfiable\r\nDate: %s\r\nServer: %s\r\nContent-Range: bytes */%u\r\n", 4,
                format_arg_string(request.version), format_arg_string(http_date()),
                format_arg_text(http_server_name), format_arg_unsigned(size));
    head.append(request.common_headers());
    head.append("Content-Length: 0\r\n\r\n");
    request.send(head);
}

} // namespace

bool parse_audio_range(const shared_string& value, audio_range_spec& out)
{
    if (value.left(6).not_equals("bytes="))
        return false;
    // Fields at "-", empty ones kept: "-500" is "" and "500".
    const shared_string spec = value.substr_from(6);
    const int dash = spec.find("-");
    if (dash < 0)
        return false;
    out.first = spec.left(dash).to_int();
    const shared_string after = spec.substr_from(dash + 1);
    const int next = after.find("-");
    const shared_string last = next < 0 ? after : after.left(next);
    out.length = last.empty() ? audio_range_open_length : int64_t(last.to_int()) + 1 - out.first;
    return true;
}

bool send_audio_range(http_request& request, const shared_string& file)
{
    return send_audio_range_by(request, file, audio_range_rules());
}

bool send_audio_range_by(http_request& request, const shared_string& file, const audio_range_rules& rules)
{
    audio_range_spec range;
    if (!parse_audio_range(audio_range_header(request), range))
        return false;
    // A number too large for the parser wraps to a negative start, and a
    // last byte before the first leaves nothing: neither is a range that can
    // be answered, so the whole file goes as without a Range header.
    if (range.first < 0 || range.length <= 0)
        return false;
    const shared_string path = usable_audio_path(file);
    if (path.empty())
        return false;
    uint32_t size = 0;
    uint32_t modified = 0;
    shared_string content;
    // Nothing is read for a start past the end; only the size is needed then.
    const int64_t count = std::min<int64_t>(range.length, 0x7fffffff);
    if (!load_file_part(path, range.first, int32_t(count), size, modified, content))
        return false;
    if (range.first >= int64_t(size) && !rules.empty_past_end) {
        audio_range_send_unsatisfiable(request, size);
        return true;
    }
    if (rules.header_test && range.first == 0 && !check_wav_header(content))
        return false;
    const int64_t last = range.first + content.length() - 1;
    shared_string head;
    format_text(head,
                "%s 206 Partial Content\r\nDate: %s\r\nLast-Modified: %s\r\nServer: %s\r\n"
                "Content-Range: bytes %d-%d/%u\r\nContent-Type: audio/wav\r\n",
                7, format_arg_string(request.version), format_arg_string(http_date()),
                format_arg_string(audio_range_modified_text(modified)), format_arg_text(http_server_name),
                format_arg_int64(range.first), format_arg_int64(last), format_arg_unsigned(size));
    head.append(request.common_headers());
    shared_string length;
    head.append(format_text(length, "Content-Length: %d\r\n\r\n", 1, format_arg_int(content.length())));
    // The bytes go as read, behind the header block: no copy of the range.
    request.send(head);
    request.send(content);
    return true;
}

} // namespace pbx
