#pragma once
// Helpers on id sets for the queries of the tables: the first id common to
// two or three sets, and their intersections. They know nothing of tables;
// the in-memory table and the indexed table both answer their multi-column
// queries with them.
#include "core/resultset.h"
#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

class table;

// Walks the set with fewer ids (b when the sizes are equal) upwards and
// inserts into out the first id that the other set also holds; out gets
// nothing when the sets are disjoint.
void first_common_id(resultset& out, const resultset& a, const resultset& b);
// The same for three sets: the walked set is a when it is smaller than both
// others, else b when it is smaller than both others, else c.
void first_common_id3(resultset& out, const resultset& a, const resultset& b, const resultset& c);
// out becomes a ∩ b; its previous content is released.
void intersect_sets(resultset& out, const resultset& a, const resultset& b);
// out becomes a ∩ b ∩ c: the two smallest sets are intersected first.
void intersect_sets3(resultset& out, const resultset& a, const resultset& b, const resultset& c);

// Lookups bound to particular tables, with fixed column names; the account
// code hands in its tables.
// Lowest id of an "images" row holding all four values; 0 when none.
int32_t find_image(const table& images, const shared_string& domain, const shared_string& user,
                   const shared_string& category, const shared_string& resolution);
// Whether a "user_alias" row of the domain has a "name" that begins with
// the digits (empty digits: any alias of the domain).
bool alias_name_exists(const table& user_alias, const shared_string& domain, const shared_string& digits);
// The categories of the user's "adrbook" entries in the domain, once each,
// in byte order (the empty category first when an entry has none). Empty
// when "category" has no value index.
void adrbook_categories(const table& adrbook, const shared_string& domain, const shared_string& user,
                        string_vector& out);

} // namespace pbx
