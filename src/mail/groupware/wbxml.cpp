/*
 * Turns a WBXML byte stream into XML text, using per-page tables that map token numbers to tag
 * names. The tables start as plain arrays and are folded once, on first use, into a map of maps
 * that lookups then read without changing it. The decoder walks the bytes from left to right and
 * carries its position, the current code page and a stack of open element names from token to
 * token. Tag bytes are resolved by page and token, and one that has no name discards the whole
 * result instead of returning a part of it.
 */
#include "mail/groupware/wbxml.h"

#include <map>
#include <string>
#include <vector>

namespace pbx {

namespace {

// The token is the bare tag number, without the content bit 0x40 and the attribute bit 0x80,
// because wbxml_to_xml takes the content bit off before it looks up a name.
struct wbxml_token_name {
    int token;
    const char* name;
};

struct wbxml_page_table {
    int page;
    std::vector<wbxml_token_name> tokens;
};

// A token number has a meaning just within its page: Status is 0x0E on page 0, 0x0C on page 7 and
// 0x1B on page 17. Rows may stand in any order, but a token listed twice in one page would keep
// the later name. A number left out makes a document that uses it fail to decode.
const wbxml_page_table wbxml_pages[] = {
    {0,
     {{0x05, "Sync"},           {0x06, "Responses"},      {0x07, "Add"},
      {0x08, "Change"},         {0x09, "Delete"},         {0x0A, "Fetch"},
      {0x0B, "SyncKey"},        {0x0D, "ServerId"},       {0x0E, "Status"},
      {0x0F, "Collection"},     {0x10, "Class"},          {0x12, "CollectionId"},
      {0x13, "GetChanges"},     {0x14, "MoreAvailable"},  {0x15, "WindowSize"},
      {0x16, "Commands"},       {0x17, "Options"},        {0x18, "FilterType"},
      {0x1B, "Conflict"},       {0x1C, "Collections"},    {0x1D, "ApplicationData"},
      {0x1E, "DeletesAsMoves"}, {0x20, "Supported"},      {0x21, "SoftDelete"},
      {0x22, "MIMESupport"},    {0x23, "MIMETruncation"}, {0x24, "Wait"},
      {0x25, "Limit"},          {0x26, "Partial"},        {0x27, "ConversationMode"},
      {0x28, "MaxItems"},       {0x29, "HeartbeatInterval"}}},
    {1,
     {{0x05, "Anniversary"},
      {0x06, "AssistantName"},
      {0x07, "AssistantPhoneNumber"},
      {0x08, "Birthday"},
      {0x0C, "Business2PhoneNumber"},
      {0x0D, "BusinessAddressCity"},
      {0x0E, "BusinessAddressCountry"},
      {0x0F, "BusinessAddressPostalCode"},
      {0x10, "BusinessAddressState"},
      {0x11, "BusinessAddressStreet"},
      {0x12, "BusinessFaxNumber"},
      {0x13, "BusinessPhoneNumber"},
      {0x14, "CarPhoneNumber"},
      {0x15, "Categories"},
      {0x16, "Category"},
      {0x17, "Children"},
      {0x18, "Child"},
      {0x19, "CompanyName"},
      {0x1A, "Department"},
      {0x1B, "Email1Address"},
      {0x1C, "Email2Address"},
      {0x1D, "Email3Address"},
      {0x1E, "FileAs"},
      {0x1F, "FirstName"},
      {0x20, "Home2PhoneNumber"},
      {0x21, "HomeAddressCity"},
      {0x22, "HomeAddressCountry"},
      {0x23, "HomeAddressPostalCode"},
      {0x24, "HomeAddressState"},
      {0x25, "HomeAddressStreet"},
      {0x26, "HomeFaxNumber"},
      {0x27, "HomePhoneNumber"},
      {0x28, "JobTitle"},
      {0x29, "LastName"},
      {0x2A, "MiddleName"},
      {0x2B, "MobilePhoneNumber"},
      {0x2C, "OfficeLocation"},
      {0x2D, "OtherAddressCity"},
      {0x2E, "OtherAddressCountry"},
      {0x2F, "OtherAddressPostalCode"},
      {0x30, "OtherAddressState"},
      {0x31, "OtherAddressStreet"},
      {0x32, "PagerNumber"},
      {0x33, "RadioPhoneNumber"},
      {0x34, "Spouse"},
      {0x35, "Suffix"},
      {0x36, "Title"},
      {0x37, "WebPage"},
      {0x38, "YomiCompanyName"},
      {0x39, "YomiFirstName"},
      {0x3A, "YomiLastName"},
      {0x3C, "Picture"},
      {0x3D, "Alias"},
      {0x3E, "WeightedRank"}}},
    {4,
     {{0x05, "TimeZone"},
      {0x06, "AllDayEvent"},
      {0x07, "Attendees"},
      {0x08, "Attendee"},
      {0x09, "Email"},
      {0x0A, "Name"},
      {0x0D, "BusyStatus"},
      {0x0E, "Categories"},
      {0x0F, "Category"},
      {0x11, "DtStamp"},
      {0x12, "EndTime"},
      {0x13, "Exception"},
      {0x14, "Exceptions"},
      {0x15, "Deleted"},
      {0x16, "ExceptionStartTime"},
      {0x17, "Location"},
      {0x18, "MeetingStatus"},
      {0x19, "OrganizerEmail"},
      {0x1A, "OrganizerName"},
      {0x1B, "Recurrence"},
      {0x1C, "Type"},
      {0x1D, "Until"},
      {0x1E, "Occurrences"},
      {0x1F, "Interval"},
      {0x20, "DayOfWeek"},
      {0x21, "DayOfMonth"},
      {0x22, "WeekOfMonth"},
      {0x23, "MonthOfYear"},
      {0x24, "Reminder"},
      {0x25, "Sensitivity"},
      {0x26, "Subject"},
      {0x27, "StartTime"},
      {0x28, "UID"},
      {0x29, "AttendeeStatus"},
      {0x2A, "AttendeeType"},
      {0x33, "DisallowNewTimeProposal"},
      {0x34, "ResponseRequested"},
      {0x35, "AppointmentReplyTime"},
      {0x36, "ResponseType"},
      {0x37, "CalendarType"},
      {0x38, "IsLeapMonth"},
      {0x39, "FirstDayOfWeek"},
      {0x3A, "OnlineMeetingConfLink"},
      {0x3B, "OnlineMeetingExternalLink"}}},
    {7,
     {{0x07, "DisplayName"},
      {0x08, "ServerId"},
      {0x09, "ParentId"},
      {0x0A, "Type"},
      {0x0C, "Status"},
      {0x0E, "Changes"},
      {0x0F, "Add"},
      {0x10, "Delete"},
      {0x11, "Update"},
      {0x12, "SyncKey"},
      {0x13, "FolderCreate"},
      {0x14, "FolderDelete"},
      {0x15, "FolderUpdate"},
      {0x16, "FolderSync"},
      {0x17, "Count"}}},
    {12,
     {{0x05, "CustomerId"},
      {0x06, "GovernmentId"},
      {0x07, "IMAddress"},
      {0x08, "IMAddress2"},
      {0x09, "IMAddress3"},
      {0x0A, "ManagerName"},
      {0x0B, "CompanyMainPhone"},
      {0x0C, "AccountName"},
      {0x0D, "NickName"},
      {0x0E, "MMS"}}},
    {17,
     {{0x06, "Type"},
      {0x0A, "Body"},
      {0x0B, "Data"},
      {0x0C, "EstimatedDataSize"},
      {0x0D, "Truncated"},
      {0x16, "NativeBodyType"},
      {0x1B, "Status"}}},
};

using wbxml_code_page_map = std::map<int, std::map<int, shared_string>>;

// The initialiser of a local static runs once, in the first caller, while concurrent callers wait,
// so the build needs no lock of its own. The source array holds vectors that are filled during
// static initialisation, so the first call has to come after that.
const wbxml_code_page_map& wbxml_code_pages()
{
    static const wbxml_code_page_map pages = [] {
        wbxml_code_page_map out;
        for (const wbxml_page_table& p : wbxml_pages)
            for (const wbxml_token_name& t : p.tokens)
                out[p.page][t.token] = shared_string(t.name);
        return out;
    }();
    return pages;
}

// Escapes the characters that would be read as markup inside element text. Quotes stay as they
// are, since the decoder writes no attributes, and the bytes of UTF-8 sequences are copied
// unchanged.
void wbxml_append_escaped(std::string& out, const unsigned char* text, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        const char c = char(text[k]);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

} // namespace

void wbxml_tables()
{
    (void)wbxml_code_pages();
}

shared_string wbxml_tag_name(int page, int token)
{
    // The map is shared and constant, so both steps use find: an unknown page or token must not
    // leave an empty entry behind.
    const wbxml_code_page_map& pages = wbxml_code_pages();
    const auto p = pages.find(page);
    if (p == pages.end())
        return {};
    const auto t = p->second.find(token);
    return t == p->second.end() ? shared_string() : t->second;
}

// For example, after the header the bytes 45 4B 03 31 00 01 01 open Sync (0x45 - 0x40 = 0x05),
// open SyncKey (0x4B - 0x40 = 0x0B), write the text 1 and close both elements, the inner one
// first.
shared_string wbxml_to_xml(const shared_string& bytes)
{
    wbxml_tables();
    const size_t n = size_t(bytes.length());
    if (n <= 4)
        return {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int page = 0;
    std::string out;
    std::vector<shared_string> open;
    size_t at = 4;
    while (at < n) {
        const unsigned char b = data[at];
        if (b == 0x00) { // SWITCH_PAGE
            if (at + 1 >= n)
                return {};
            // The page stays in force until the next switch, across element ends too. An unknown
            // page number is accepted here and fails at the next tag that is looked up in it.
            page = data[at + 1];
            at += 2;
        } else if (b == 0x01) { // END
            // END carries no name, so the end tag is taken from the top of the stack.
            if (!open.empty()) {
                out += "</";
                out.append(open.back().data(), size_t(open.back().length()));
                out += '>';
                open.pop_back();
            }
            ++at;
        } else if (b == 0x03) { // STR_I
            if (at + 1 >= n)
                return {};
            size_t end = at + 1;
            // The search stops at the end of the buffer, so a missing terminator is noticed before
            // text is copied. An empty string adds nothing and still moves the position on by two
            // bytes.
            while (end < n && data[end] != 0x00)
                ++end;
            if (end >= n)
                return {};
            wbxml_append_escaped(out, data + at + 1, end - at - 1);
            at = end + 1;
        } else {
            // Attribute flag (0x80) and the global tokens at 0x40..0x44 and
            // 0x02, 0x04 have no name here, so they end the decode.
            if (b & 0x80)
                return {};
            // With the content bit 0x40 and 0x05 as the lowest tag number, 0x45 is the first byte
            // that opens an element with content. Lower bytes are looked up unchanged: 0x05 gives
            // an empty Sync, while 0x40 finds no name.
            const bool content = b >= 0x45;
            const int token = content ? b - 0x40 : b;
            const shared_string name = wbxml_tag_name(page, token);
            if (name.empty())
                return {};
            out += '<';
            out.append(name.data(), size_t(name.length()));
            if (content) {
                out += '>';
                // An element without content has no END of its own, so pushing it too would pair
                // later END tokens with the wrong names.
                open.push_back(name);
            } else {
                out += "/>";
            }
            ++at;
        }
    }
    return shared_string(out.data(), int(out.size()));
}

} // namespace pbx
