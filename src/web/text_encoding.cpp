#include "web/text_encoding.h"

namespace pbx {

shared_string html_escape(const shared_string& text)
{
    shared_string out;
    const int n = text.length();
    bool line_start = true;
    for (int i = 0; i < n; ++i) {
        const char c = text.at(i);
        switch (c) {
        case '\r':
        case '\n':
            out.append("<br>\n");
            if (i + 1 < n && (text.at(i + 1) == '\n' || text.at(i + 1) == '\r'))
                ++i;
            line_start = true;
            break;
        case ' ':
            out.append(line_start ? "&nbsp;" : " ");
            break;
        case '<':
            out.append("&#60;");
            line_start = false;
            break;
        case '>':
            out.append("&#62;");
            line_start = false;
            break;
        case '&':
            out.append("&#38;");
            line_start = false;
            break;
        default:
            out.append(c);
            line_start = false;
            break;
        }
    }
    return out;
}


shared_string mime_type_of(const shared_string& name)
{
    struct ending {
        const char* text;
        const char* type;
    };
    static const ending endings[] = {
        {".gif", "image/gif"}, {".jpg", "image/jpeg"},   {".png", "image/png"},
        {".tif", "image/tiff"}, {".bmp", "image/bmp"},  {".ico", "image/x-icon"},
        {".css", "text/css"},  {".wav", "audio/wav"},   {".svg", "image/svg+xml"},
    };
    const shared_string four = name.length() < 5 ? name : name.right(4);
    for (const ending& e : endings)
        if (four.equals(e.text))
            return shared_string(e.type);
    const shared_string three = name.length() < 4 ? name : name.right(3);
    if (three.equals(".js"))
        return shared_string("application/javascript");
    return shared_string("application/octet-stream");
}

const char* web_session_type_name(int type)
{
    static const char* const names[] = {"administrator", "admin", "domain", "user", "login"};
    return type >= 0 && type <= 4 ? names[type] : "unknown";
}

} // namespace pbx
