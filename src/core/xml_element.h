#pragma once
// The light XML reader and writer. An element keeps its tag name, its
// attributes as written in the start tag and its content as raw text;
// children are not stored but cut out of the content on demand, one element
// at a time. Malformed input gives an element with an empty name or partial
// attributes and content; nothing is reported.

#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

class xml_element {
public:
    shared_string name;
    string_vector attributes;  // each as written, e.g. id="7"
    shared_string content;     // raw: entities are not decoded
    // Output only: children appended with to_indented_text go on lines of
    // their own, two blanks deeper, when indent is set.
    bool indent = false;
    bool has_children = false;

    xml_element() = default;
    // Parses one element. With the document flag, declarations, processing
    // instructions and comments in front of the root are passed over.
    explicit xml_element(const shared_string& text, bool document = false);
    // An element for output: that name and the escaped text as content.
    xml_element(const shared_string& name, const shared_string& text);
    xml_element(const shared_string& name, const char* text);

    // Reads the name, attributes and content of the first element of text.
    void parse(const shared_string& text);

    const shared_string& text() const { return content; }
    shared_string decoded_text() const;
    // Value of the first attribute of that name, without its quotes.
    shared_string attribute(const shared_string& attribute_name) const;

    // Contents of named children (case matters; the last of several
    // same-named children wins; an unmatched out text is left alone).
    // child_text and the five-name child_texts decode entities, the others
    // give the raw content.
    void child_text(const shared_string& n, shared_string& out) const;
    void child(const shared_string& n, shared_string& out) const;
    void child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2) const;
    void child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2,
                     const shared_string& n3, shared_string& o3) const;
    void child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2,
                     const shared_string& n3, shared_string& o3, const shared_string& n4, shared_string& o4) const;
    void child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2,
                     const shared_string& n3, shared_string& o3, const shared_string& n4, shared_string& o4,
                     const shared_string& n5, shared_string& o5) const;

    // Appends name="true".
    void add_true_attribute(const shared_string& attribute_name);
    // Appends the child's text to the content, directly behind what is there.
    void add_child(const xml_element& child);
    // Appends the child's text and marks this element as having children;
    // with indent set, each line of the child goes on a line of its own.
    void to_indented_text(const xml_element& child);

    // The element as text, with the declaration in front when asked;
    // empty for an element without name.
    shared_string to_text(bool declaration = false) const;

private:
    void walk_children(int count, const shared_string* names, shared_string* const* outs, bool decoded) const;
};

// Cuts the first complete element (with any text before it) off the front of
// the buffer by counting depth; without a complete element the whole buffer
// is returned and emptied.
shared_string xml_take_element(shared_string& buffer);
// Cuts the first element whose start tag has no attributes, up to the first
// end tag of the same name; leading text comes off one byte per call. Empties
// the buffer and gives the empty string when no end tag matches.
shared_string xml_take_element_by_name(shared_string& buffer);

// The five entities (and the misspelt "&aquot;") decoded; other '&' stay.
shared_string xml_unescape(const shared_string& text);
// Removes one pair of surrounding quotation marks or apostrophes and then
// decodes entities.
shared_string strip_quotes(const shared_string& text);
// Lower-cased content of the first element of that (lower-case) tag name,
// found by plain text search in the lower-cased text.
shared_string xml_tag_content(const shared_string& tag_name, const shared_string& text);

}  // namespace pbx
