// The XML writers' output, wrapped in a root element, read by python3's
// XML parser: labels, parameters, key numbers and contexts that hold every
// character XML gives a meaning to come back as they were set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prov/buttons/ale_buttons.h"
#include "prov/buttons/drux_buttons.h"
#include "prov/buttons/fanvil_buttons.h"
#include "prov/buttons/grandstream_buttons.h"
#include "prov/buttons/htek_buttons.h"
#include "prov/buttons/maxwell_buttons.h"
#include "prov/buttons/panasonic_buttons.h"
#include "prov/buttons/polycom_buttons.h"
#include "prov/buttons/spa_buttons.h"
#include "prov/button_writers.h"
#include "support/run_peer.h"

namespace button_writers_peer_test_cpp {

using namespace pbx;
using button_writers_test::key;
using button_writers_test::str;

namespace {

// Every element of the document as [tag, attributes, text], as JSON.
const char* const xml_reader =
    "python3 -c \"import sys, json, xml.etree.ElementTree as E; "
    "r = E.fromstring(sys.stdin.read()); "
    "print(json.dumps([[e.tag, e.attrib, e.text] for e in r.iter()]))\"";

// The hostile texts, and how they stand in the reader's JSON (only the
// double quote is escaped there).
const char* const label = "L&<>\"'";
// Each text starts with a letter of its own, so a label found in the output cannot be mistaken for
// a parameter, number or context. The five characters after it are the ones XML has predefined
// entities for.
const char* const parameter = "P&<>\"'";
const char* const number = "N&<>\"'";
const char* const context = "C&<>\"'";
// Writes a text as json.dumps would, without the surrounding quotes: L&<>"' becomes L&<>\"'. This
// holds for the texts used here; a backslash, a control character or a non-ASCII letter would be
// escaped by Python as well and would need handling here first.
std::string in_json(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}

class button_writers_peer : public button_writers_test::writer_fixture {
protected:
    // The JSON of the parsed output; a parse failure fails the test.
    std::string parsed(const shared_string& text)
    {
        // A writer may return several elements side by side, which is no XML document by itself,
        // hence the root element around them. The check below is an EXPECT because a method that
        // returns a value cannot use ASSERT; after a failed parse the test goes on, and the
        // message shows the text that was refused.
        const peer::result r = peer::run(xml_reader, "<root>" + str(text) + "</root>");
        EXPECT_TRUE(r.ok) << str(text);
        return r.out;
    }
};

TEST_F(button_writers_peer, hostile_values_come_back_from_every_xml_writer)
{
    struct case_ {
        const char* writer;
        std::vector<phone_button> keys;
        std::vector<std::string> back;  // texts that must be found in the parsed document
    };
    const std::string n = number;
    const std::string p = parameter;
    // The texts listed last in a row are looked up in the whole document, not tied to a key or a
    // position. For spa, the same speed parameter has to come back both as a plain function text
    // and as one with the label appended after ";nme=".
    const case_ cases[] = {
        {"spa",
         {key("1", "speed", parameter, label), key("2-1", "speed", parameter, label),
          key("3", "private", "", label, parameter)},
         {label, "fnc=sd;ext=" + p + "@$PROXY", "fnc=sd;ext=" + p + "@$PROXY;nme=" + label, p}},
        {"ale", {key(number, "speed", parameter, label)}, {"PhoneProgKey" + n + "Number", p, label}},
        {"htek", {key((n + ",100").c_str(), "speed", parameter, label)}, {n + ".Value", p, label, n + ".PickupCode"}},
        {"drux",
         {key(number, "speed", parameter, label, context), key("2", "drux", parameter, label)},
         {n, context, label, "speed " + p, p}},
        {"maxwell", {key("1", "speed", parameter, label)}, {label, p}},
    };
    // Each round overwrites the phone's keys before its writer runs, so a row cannot pass on
    // values left by the row before it.
    for (const case_& c : cases) {
        keys(c.keys);
        const std::string w = c.writer;
        // The last branch takes any name not listed above it, so a new row without a branch of its
        // own would be run through maxwell_buttons.
        const shared_string text = w == "spa"    ? spa_buttons(account_, mac_)
                                   : w == "ale"  ? ale_buttons(account_, mac_)
                                   : w == "htek" ? htek_buttons(account_, mac_)
                                   : w == "drux" ? drux_buttons(account_, mac_)
                                                 : maxwell_buttons(account_, mac_);
        // The search includes the surrounding JSON quotes, so a text has to be a complete tag,
        // attribute value or element text. A value cut short, or one escaped twice such as
        // L&amp;..., is not found.
        const std::string json = parsed(text);
        for (const std::string& back : c.back)
            EXPECT_NE(json.find("\"" + in_json(back) + "\""), std::string::npos)
                << w << ": " << back << " not in " << json;
    }
}

// The same for the Fanvil, Grandstream, Panasonic and Polycom writers; the
// Polycom attributes stand in an element of their own.
TEST_F(button_writers_peer, hostile_values_come_back_from_the_other_xml_writers)
{
    const std::string n = number;
    const std::string p = parameter;
    // The phone's password carries XML characters too, since the minibrowser key of the fanvil2
    // row is expected to give a URL with the address and password in front of the host.
    tables::macs.set(phone_, "pass", "&<\"'", true, false);
    struct case_ {
        const char* writer;
        std::vector<phone_button> keys;
        std::vector<std::string> back;
    };
    // Some numbers and parameters are built around the hostile text: "Fkey N... 1" and "FlexN..."
    // have to come back as the bare N... part, and "type=M&<>'" as M&<>' alone. The grandstream
    // and polycom rows look for the label and nothing else.
    const case_ cases[] = {
        {"fanvil2",
         {key(("Fkey " + n + " 1").c_str(), "speed", parameter, label), key("Fkey 2 1", "minibrowser", "", label)},
         {n, p + "@1/f", label, "https://" + std::string(mac_) + ":&<\"'@pbx.example/app/fanvil"}},
        {"grandstream", {key("323", "speed", parameter, label)}, {label}},
        {"grandstream2",
         {key(number, "speed", parameter, label), key("2", "grandstream", "type=M&<>'", label)},
         {"pks." + n, p, label, "M&<>'"}},
        {"panasonic Flex", {key(("Flex" + n).c_str(), "speed", parameter, label)}, {n, p, label}},
        {"panasonic", {key(number, "speed", parameter, label)}, {n, p, label}},
        {"polycom", {key("1", "extension", "40", label), key("2", "speed", parameter, label)}, {label}},
        {"polycom-adrbook", {key("1", "speed", parameter, label)}, {label}},
    };
    for (const case_& c : cases) {
        keys(c.keys);
        const std::string w = c.writer;
        // Polycom is the fallback branch. Its writer returns attributes without an element, so
        // they are put between "<reg " and "/>" here, and parsed() then adds the root element as
        // for the others.
        const shared_string text =
            w == "fanvil2" ? fanvil2_buttons(account_, mac_, shared_string("1"), shared_string("https://pbx.example/"))
            : w == "grandstream"     ? grandstream_buttons(account_, mac_)
            : w == "grandstream2"    ? grandstream2_buttons(account_, mac_)
            : w == "panasonic Flex"  ? panasonic_buttons(account_, mac_, shared_string("Flex"))
            : w == "panasonic"       ? panasonic_buttons(account_, mac_, shared_string())
            : w == "polycom-adrbook" ? polycom_adrbook(account_, mac_)
                                     : shared_string::concat(shared_string("<reg "),
                                                             shared_string::concat(polycom_buttons(account_, mac_),
                                                                                   shared_string("/>")));
        const std::string json = parsed(text);
        for (const std::string& back : c.back)
            EXPECT_NE(json.find("\"" + in_json(back) + "\""), std::string::npos)
                << w << ": " << back << " not in " << json;
    }
}

} // namespace

} // namespace button_writers_peer_test_cpp
