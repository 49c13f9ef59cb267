// The WBXML decoder of the ActiveSync answers: the client's own request
// bodies, the failure cases, empty elements and escaping, and the code-page
// tables against the published token lists.
#include "mail/groupware/wbxml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/text_utils.h"

namespace wbxml_test_cpp {

using pbx::shared_string;

shared_string wb_bytes(std::vector<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += char(b);
    return shared_string(s.data(), int(s.size()));
}

std::string wb_decode(std::vector<int> bytes)
{
    return std::string(pbx::view_of(pbx::wbxml_to_xml(wb_bytes(std::move(bytes)))));
}

TEST(wbxml, documents_decode_to_xml_text)
{
    const struct {
        std::vector<int> bytes;
        const char* xml;
    } cases[] = {
        // The client's FolderSync request.
        {{0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01},
         "<FolderSync><SyncKey>0</SyncKey></FolderSync>"},
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 0x61, 0x62, 0x63, 0x00, 0x01}, "<Sync>abc</Sync>"},
        // A tag without content is an empty element: the END that follows
        // closes Collection, the next one Sync.
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x14, 0x4F, 0x01, 0x01}, "<Sync><MoreAvailable/><Collection></Collection></Sync>"},
        // MoreAvailable before Commands stays beside it.
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x4F, 0x4E, 0x03, 0x31, 0x00, 0x01, 0x14, 0x56, 0x47, 0x01, 0x01, 0x01,
          0x01, 0x01},
         "<Sync><Collections><Collection><Status>1</Status><MoreAvailable/><Commands><Add></Add></Commands>"
         "</Collection></Collections></Sync>"},
        // Surplus END tokens after the root are ignored; names still open
        // at the end get no end tag.
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x01, 0x01, 0x01}, "<Sync></Sync>"},
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x4F}, "<Sync><Collection>"},
        // "<", ">" and "&" of an inline string are escaped.
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, '<', 'a', '&', 'b', '>', 0x00, 0x01}, "<Sync>&lt;a&amp;b&gt;</Sync>"},
        // Switching pages without a tag is harmless; an empty inline
        // string appends nothing; the terminator may be the last byte.
        {{0x03, 0x01, 0x6A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x45, 0x03, 0x00, 0x03, 'x', 0x00}, "<Sync>x"},
        // The same name on two pages.
        {{0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x4C, 0x03, '1', 0x00, 0x01, 0x00, 0x11, 0x5B, 0x01},
         "<Status>1</Status><Status></Status>"},
        // Failures give empty text.
        {{0x03, 0x01, 0x6A, 0x00}, ""},
        {{0x03, 0x01, 0x6A}, ""},
        {{}, ""},
        {{0x03, 0x01, 0x6A, 0x00, 0x01}, ""},
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x4C, 0x01, 0x01}, ""},         // page-0 token 0x0C
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x0C, 0x01}, ""},               // the same without content
        {{0x03, 0x01, 0x6A, 0x00, 0x00, 0x02, 0x45, 0x01}, ""},         // a tag on page 2
        {{0x03, 0x01, 0x6A, 0x00, 0xC5, 0x01}, ""},                     // attribute flag
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x01, 0x41, 0x01}, ""},   // OPAQUE
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x41, 0x01}, ""},         // ENTITY
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x43, 0x01}, ""},               // EXT_I_2 / PI range
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 'a', 'b'}, ""},           // STR_I without terminator
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x00}, ""},                     // SWITCH_PAGE last
        {{0x03, 0x01, 0x6A, 0x00, 0x45, 0x03}, ""},                     // STR_I last
    };
    for (const auto& c : cases) {
        std::ostringstream bytes;
        for (int b : c.bytes)
            bytes << std::hex << b << ' ';
        EXPECT_EQ(wb_decode(c.bytes), c.xml) << bytes.str();
    }
}

// The carried tokens of each page, as published; every other token of
// 0x05..0x3F has no name.
TEST(wbxml, every_carried_token_has_its_published_name)
{
    const struct {
        int page;
        const char* tokens;
    } pages[] = {
        {0,
         "05=Sync 06=Responses 07=Add 08=Change 09=Delete 0A=Fetch 0B=SyncKey 0D=ServerId 0E=Status "
         "0F=Collection 10=Class 12=CollectionId 13=GetChanges 14=MoreAvailable 15=WindowSize "
         "16=Commands 17=Options 18=FilterType 1B=Conflict 1C=Collections 1D=ApplicationData "
         "1E=DeletesAsMoves 20=Supported 21=SoftDelete 22=MIMESupport 23=MIMETruncation 24=Wait 25=Limit "
         "26=Partial 27=ConversationMode 28=MaxItems 29=HeartbeatInterval "},
        {1,
         "05=Anniversary 06=AssistantName 07=AssistantPhoneNumber 08=Birthday 0C=Business2PhoneNumber "
         "0D=BusinessAddressCity 0E=BusinessAddressCountry 0F=BusinessAddressPostalCode "
         "10=BusinessAddressState 11=BusinessAddressStreet 12=BusinessFaxNumber 13=BusinessPhoneNumber "
         "14=CarPhoneNumber 15=Categories 16=Category 17=Children 18=Child 19=CompanyName 1A=Department "
         "1B=Email1Address 1C=Email2Address 1D=Email3Address 1E=FileAs 1F=FirstName 20=Home2PhoneNumber "
         "21=HomeAddressCity 22=HomeAddressCountry 23=HomeAddressPostalCode 24=HomeAddressState "
         "25=HomeAddressStreet 26=HomeFaxNumber 27=HomePhoneNumber 28=JobTitle 29=LastName 2A=MiddleName "
         "2B=MobilePhoneNumber 2C=OfficeLocation 2D=OtherAddressCity 2E=OtherAddressCountry "
         "2F=OtherAddressPostalCode 30=OtherAddressState 31=OtherAddressStreet 32=PagerNumber "
         "33=RadioPhoneNumber 34=Spouse 35=Suffix 36=Title 37=WebPage 38=YomiCompanyName "
         "39=YomiFirstName 3A=YomiLastName 3C=Picture 3D=Alias 3E=WeightedRank "},
        {4,
         "05=TimeZone 06=AllDayEvent 07=Attendees 08=Attendee 09=Email 0A=Name 0D=BusyStatus "
         "0E=Categories 0F=Category 11=DtStamp 12=EndTime 13=Exception 14=Exceptions 15=Deleted "
         "16=ExceptionStartTime 17=Location 18=MeetingStatus 19=OrganizerEmail 1A=OrganizerName "
         "1B=Recurrence 1C=Type 1D=Until 1E=Occurrences 1F=Interval 20=DayOfWeek 21=DayOfMonth "
         "22=WeekOfMonth 23=MonthOfYear 24=Reminder 25=Sensitivity 26=Subject 27=StartTime 28=UID "
         "29=AttendeeStatus 2A=AttendeeType 33=DisallowNewTimeProposal 34=ResponseRequested "
         "35=AppointmentReplyTime 36=ResponseType 37=CalendarType 38=IsLeapMonth 39=FirstDayOfWeek "
         "3A=OnlineMeetingConfLink 3B=OnlineMeetingExternalLink "},
        {7,
         "07=DisplayName 08=ServerId 09=ParentId 0A=Type 0C=Status 0E=Changes 0F=Add 10=Delete 11=Update "
         "12=SyncKey 13=FolderCreate 14=FolderDelete 15=FolderUpdate 16=FolderSync 17=Count "},
        {12,
         "05=CustomerId 06=GovernmentId 07=IMAddress 08=IMAddress2 09=IMAddress3 0A=ManagerName "
         "0B=CompanyMainPhone 0C=AccountName 0D=NickName 0E=MMS "},
        {17,
         "06=Type 0A=Body 0B=Data 0C=EstimatedDataSize 0D=Truncated 16=NativeBodyType 1B=Status "},
    };
    int carried = 0;
    for (const auto& p : pages) {
        std::vector<std::string> names(0x40);
        std::istringstream in(p.tokens);
        std::string pair;
        while (in >> pair) {
            names[size_t(std::stoi(pair.substr(0, 2), nullptr, 16))] = pair.substr(3);
            ++carried;
        }
        for (int token = 0; token < 0x40; ++token)
            EXPECT_EQ(std::string(pbx::view_of(pbx::wbxml_tag_name(p.page, token))), names[size_t(token)])
                << "page " << p.page << " token " << token;
    }
    EXPECT_EQ(carried, 32 + 54 + 44 + 15 + 10 + 7);
    for (int page : {2, 3, 5, 6, 8, 16, 18, 255})
        for (int token = 0; token < 0x40; ++token)
            EXPECT_TRUE(pbx::wbxml_tag_name(page, token).empty()) << page << " " << token;
}

} // namespace wbxml_test_cpp
