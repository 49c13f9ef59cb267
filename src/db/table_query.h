#pragma once
// Helpers on id sets for the queries of the tables: the first id common to
// two or three sets, and their intersections. They know nothing of tables;
// the in-memory table and the indexed table both answer their multi-column
// queries with them.
#include "core/resultset.h"

namespace pbx {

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

} // namespace pbx
