#pragma once
// Lists and sets of strings split from and joined into settings texts: the
// forms of split_words and join (text_utils.h) for callers that keep the
// fields in a list or in string order without duplicates. Defined in
// text_utils.cpp next to the vector forms.

#include "core/shared_string.h"

#include <list>
#include <set>

namespace pbx {

using string_list = std::list<shared_string>;
using string_set = std::set<shared_string>;  // in the order of shared_string::less

// The non-empty fields of the text split at c; the set in string order
// without duplicates.
string_list split_list(const shared_string& text, char c);
string_set split_set(const shared_string& text, char c);

// The separator is written only once something has been written.
shared_string join_list(const string_list& elements, char c = ' ');
shared_string join_set(const string_set& elements, char c = ' ');

}  // namespace pbx
