#include "call/dialplan/phone_dialplans.h"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "call/call_log.h"
#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/xml_element.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

struct phone_plan {
    // (vendor as written in the file, dial-plan text), in file order.
    std::vector<std::pair<shared_string, shared_string>> vendors;
    // 1 "nanpa", 2 "row", 3 "aus", 0 none. Kept for the file's sake; no
    // lookup depends on it.
    int style = 0;
};

std::map<shared_string, phone_plan> phone_dial_plans;
shared_string default_phone_dial_plan;

std::map<shared_string, area_prefix_set> area_prefixes;
std::map<shared_string, shared_string> area_descriptions;

// A copy with its own bytes: the tables outlive the file's text, which may
// be large, and a view would keep all of it.
shared_string own(const shared_string& text)
{
    const std::string_view v = view_of(text);
    return shared_string(v.data(), int(v.size()));
}

// Cuts the root's children off one at a time; calls f with each element.
template <class F>
void for_each_child(const xml_element& parent, F f)
{
    shared_string rest = parent.content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        if (!child.name.empty())
            f(child);
    }
}

int style_code(const shared_string& style)
{
    if (style.equals("nanpa"))
        return 1;
    if (style.equals("row"))
        return 2;
    if (style.equals("aus"))
        return 3;
    return 0;
}

bool is_blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

void load_dialplans(const shared_string& text)
{
    const xml_element root(text, true);
    if (!root.name.equals("dialplans"))
        return;
    default_phone_dial_plan = own(root.attribute(shared_string("default")));
    for_each_child(root, [](const xml_element& element) {
        if (!element.name.equals("plan"))
            return;
        const shared_string name = element.attribute(shared_string("name")).to_lower();
        if (name.empty())
            return;
        const int style = style_code(element.attribute(shared_string("style")).to_lower());
        phone_plan& plan = phone_dial_plans[own(name)];
        plan.vendors.clear();
        if (style != 0)
            plan.style = style;
        for_each_child(element, [&plan](const xml_element& vendor) {
            if (vendor.name.equals("vendor"))
                plan.vendors.emplace_back(own(vendor.attribute(shared_string("pattern"))),
                                          own(vendor.decoded_text()));
        });
    });
}

shared_string get_dialplan(int32_t domain, const shared_string& plan_name, const shared_string& vendor)
{
    auto plan = phone_dial_plans.find(plan_name);
    if (plan == phone_dial_plans.end())
        plan = phone_dial_plans.find(default_phone_dial_plan);
    if (plan == phone_dial_plans.end())
        return shared_string();
    const shared_string wanted = vendor.to_lower();
    for (const auto& [name, dial_plan] : plan->second.vendors) {
        if (!name.to_lower().equals(wanted))
            continue;
        log_call_global(log_category_general, 8, "get_dialplan: Vendor %s, plan name %s, string %s", wanted,
                        plan_name, dial_plan);
        const variable_list variables = {
            {shared_string("prefix"), tables::domains.get(domain, shared_string("mb_prefix"))}};
        return call_neighbours.substitute_variables(dial_plan, variables);
    }
    log_call_global(log_category_prov, 7, "Could not find a dial plan for vendor %s", wanted);
    return shared_string();
}

void list_pnp_dialplans(string_vector& list, const shared_string& language)
{
    const shared_string file("dialplans.xml");
    for (const auto& entry : phone_dial_plans) {
        shared_string shown = call_neighbours.dict_get(file, entry.first, language);
        if (shown.empty())
            shown = entry.first;
        shared_string line;
        list.push_back(format_text(line, "{\"id\":%j,\"name\":%j}", 2, format_arg_string(entry.first),
                                   format_arg_string(shown)));
    }
}

void load_area_codes(const shared_string& text)
{
    const xml_element root(text, true);
    if (!root.name.equals("codes"))
        return;
    for_each_child(root, [](const xml_element& element) {
        if (!element.name.equals("area"))
            return;
        const shared_string name = own(element.attribute(shared_string("name")).to_lower());
        const shared_string description = own(element.attribute(shared_string("description")));
        if (name.empty() || description.empty()) {
            log_call_global(log_category_app, 1, "Unrecognized area code %s", name);
            return;
        }
        // Only a blank separates prefixes; tabs and line breaks are trimmed
        // off the ends of each piece but split nothing.
        const shared_string decoded = element.decoded_text();
        const std::string_view all = view_of(decoded);
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(' ', start);
            if (end == std::string_view::npos)
                end = all.size();
            size_t from = start, to = end;
            while (from < to && is_blank_or_break(all[from]))
                ++from;
            while (to > from && is_blank_or_break(all[to - 1]))
                --to;
            if (to > from)
                area_prefixes[name].insert(shared_string(all.data() + from, int(to - from)));
            start = end + 1;
        }
        area_descriptions[name] = description;
    });
}

const area_prefix_set* find_area_prefixes(const shared_string& name)
{
    const auto found = area_prefixes.find(name);
    return found == area_prefixes.end() ? nullptr : &found->second;
}

bool area_has_prefix(const shared_string& name, const shared_string& text)
{
    const area_prefix_set* prefixes = find_area_prefixes(name);
    return prefixes != nullptr && prefixes->count(text) != 0;
}

void list_area_codes(string_vector& list)
{
    for (const auto& [name, description] : area_descriptions) {
        shared_string line;
        list.push_back(format_text(line, "{\"name\":%j,\"description\":%j}", 2, format_arg_string(name),
                                   format_arg_string(description)));
    }
}

void clear_phone_dialplans()
{
    phone_dial_plans.clear();
    default_phone_dial_plan = shared_string();
    area_prefixes.clear();
    area_descriptions.clear();
}

} // namespace pbx
