#pragma once
// The WBXML reader of the ActiveSync client: the tag tables of the six code
// pages the client reads (AirSync 0, Contacts 1, Calendar 4,
// FolderHierarchy 7, Contacts2 12, AirSyncBase 17) and the decoder that
// turns an answer body into XML text for the XML element reader.
//
// The output carries no namespaces: a name used on two pages gives the same
// element name. Inline strings are escaped (& < >), so a field value reads
// back with xml_unescape. A tag without the content flag is an empty
// element "<X/>". Attributes, opaque data, entities, literals and string
// tables are not supported: a document that uses them does not decode.
// Any thread; the tables are constant.
#include "core/shared_string.h"

namespace pbx {

// Builds the tables when they do not exist yet.
void wbxml_tables();

// The tag name of the token (0x05..0x3F) in that code page; empty when the
// page or the token is not carried.
shared_string wbxml_tag_name(int page, int token);

// The XML text of the WBXML document; empty when it cannot be decoded
// (four bytes or fewer, a SWITCH_PAGE or STR_I as the last byte, an inline
// string without terminator, a token without a name in its page). The
// four header bytes are skipped unread; surplus END tokens are ignored and
// elements still open at the end get no end tag.
shared_string wbxml_to_xml(const shared_string& bytes);

} // namespace pbx
