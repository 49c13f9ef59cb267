// The REST reference (docs/rest.md) against the router's own tables: every
// route has one section, headed by its path ("### `/rest/system/session`"),
// whose required segments are the ones the route needs, and no section
// names a route that does not exist.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rest/router.h"

namespace rest_reference_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string> segments_of(const std::string& path)
{
    std::vector<std::string> out;
    std::stringstream in(path);
    for (std::string s; std::getline(in, s, '/');)
        if (!s.empty())
            out.push_back(s);
    return out;
}

// A section's path: the required segments (outside "[...]") and all of them.
struct documented {
    std::string heading;
    std::vector<std::string> required;
};

// The sections of the reference: lines "### `<path>`".
std::vector<documented> sections_of(const std::string& text)
{
    std::vector<documented> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("### `/rest/", 0) != 0)
            continue;
        const size_t end = line.find('`', 5);
        const std::string path = line.substr(5, end == std::string::npos ? std::string::npos : end - 5);
        std::string required;
        int depth = 0;
        for (const char ch : path) {
            if (ch == '[')
                ++depth;
            else if (ch == ']')
                --depth;
            else if (depth == 0)
                required += ch;
        }
        out.push_back(documented{path, segments_of(required)});
    }
    return out;
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i])
            return false;
    return true;
}

std::string reference_text()
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/docs/rest.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(rest_routes, every_route_has_one_section_with_the_segments_it_needs)
{
    const std::vector<documented> sections = sections_of(reference_text());
    ASSERT_FALSE(sections.empty()) << "docs/rest.md has no route sections";
    const std::vector<rest_route> routes = rest_routes();
    for (const rest_route& route : routes) {
        const std::vector<std::string> prefix = segments_of(route.path);
        std::vector<const documented*> found;
        for (const documented& d : sections)
            if (starts_with(d.required, prefix))
                found.push_back(&d);
        ASSERT_EQ(found.size(), 1u) << route.path << " needs one section in docs/rest.md";
        EXPECT_EQ(int(found[0]->required.size()), route.min_segments)
            << found[0]->heading << ": the route needs " << route.min_segments << " segments";
    }
}

TEST(rest_routes, every_section_names_a_route_of_the_router)
{
    const std::vector<rest_route> routes = rest_routes();
    for (const documented& d : sections_of(reference_text())) {
        bool known = false;
        for (const rest_route& route : routes)
            known = known || starts_with(d.required, segments_of(route.path));
        EXPECT_TRUE(known) << d.heading << " is in docs/rest.md, but the router has no such route";
    }
}

// The check itself: a reference that misses a route or names one too many
// is caught, so that the two tests above can fail.
TEST(rest_routes, a_missing_or_invented_route_is_seen)
{
    const std::vector<documented> sections = sections_of("intro\n### `/rest/system/session`\n"
                                                         "### `/rest/system/dict[/<x>[/<y>[/<z>]]]`\n"
                                                         "### `/rest/system/nosuch`\n");
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[1].required, (std::vector<std::string>{"rest", "system", "dict"}));
    std::map<std::string, bool> known;
    for (const documented& d : sections)
        for (const rest_route& route : rest_routes())
            known[d.heading] = known[d.heading] || starts_with(d.required, segments_of(route.path));
    EXPECT_TRUE(known["/rest/system/session"]);
    EXPECT_FALSE(known["/rest/system/nosuch"]);
    int documented_routes = 0;
    for (const rest_route& route : rest_routes())
        for (const documented& d : sections)
            documented_routes += starts_with(d.required, segments_of(route.path)) ? 1 : 0;
    EXPECT_EQ(documented_routes, 2);
}

} // namespace rest_reference_test_cpp
