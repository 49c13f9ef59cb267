#include "db/table_query.h"

namespace pbx {

void first_common_id(resultset& out, const resultset& a, const resultset& b)
{
    const resultset& walked = a.size() < b.size() ? a : b;
    const resultset& other = a.size() < b.size() ? b : a;
    for (resultset::iterator it = walked.begin(); *it >= 0; it.next()) {
        if (*other.find(*it) >= 0) {
            out.insert(*it);
            return;
        }
    }
}

void first_common_id3(resultset& out, const resultset& a, const resultset& b, const resultset& c)
{
    const resultset* walked = &c;
    const resultset* other1 = &a;
    const resultset* other2 = &b;
    if (a.size() < b.size() && a.size() < c.size()) {
        walked = &a;
        other1 = &b;
        other2 = &c;
    } else if (b.size() < a.size() && b.size() < c.size()) {
        walked = &b;
        other1 = &a;
        other2 = &c;
    }
    for (resultset::iterator it = walked->begin(); *it >= 0; it.next()) {
        if (*other1->find(*it) >= 0 && *other2->find(*it) >= 0) {
            out.insert(*it);
            return;
        }
    }
}

void intersect_sets(resultset& out, const resultset& a, const resultset& b)
{
    out = resultset::intersection_of(a, b);
}

void intersect_sets3(resultset& out, const resultset& a, const resultset& b, const resultset& c)
{
    // The largest set joins last.
    if (a.size() >= b.size() && a.size() >= c.size())
        out = resultset::intersection_of(resultset::intersection_of(b, c), a);
    else if (b.size() >= a.size() && b.size() >= c.size())
        out = resultset::intersection_of(resultset::intersection_of(a, c), b);
    else
        out = resultset::intersection_of(resultset::intersection_of(a, b), c);
}

} // namespace pbx
