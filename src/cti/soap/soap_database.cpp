#include "cti/soap/soap_database.h"

#include <map>
#include <set>
#include <vector>

#include "core/text_escape.h"
#include "cti/soap/envelope.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "presence/reg_policy.h"

namespace pbx {

namespace {

using soap_pairs = std::map<shared_string, shared_string>;

// The Name and Value of a Column element.
void read_column(const shared_string& content, shared_string& name, shared_string& value)
{
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Name"))
            name = e.value();
        else if (e.is("Value"))
            value = e.value();
    }
}

// The elements the database operations share.
struct db_request {
    shared_string table_name;
    int32_t index = 0;
    shared_string skip;
    shared_string back;
    shared_string max;
    // Column name -> value; columns without a name are left out.
    soap_pairs columns;
};

db_request read_db_request(const shared_string& content)
{
    db_request r;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Table")) {
            r.table_name = e.value();
        } else if (e.is("Index")) {
            r.index = soap_number(e.value());
        } else if (e.is("Skip")) {
            r.skip = e.value();
        } else if (e.is("Back")) {
            r.back = e.value();
        } else if (e.is("Max")) {
            r.max = e.value();
        } else if (e.is("Column")) {
            shared_string name, value;
            read_column(e.content, name, value);
            if (!name.empty())
                r.columns[name] = value;
        }
    }
    return r;
}

// The scan of DBSearch: the first candidate and the next one after an id.
struct db_scan {
    const table& t;
    const std::vector<shared_string>& names;
    const std::vector<shared_string>& values;
    bool back;
    // Every row, backward: taken from the list of all ids.
    std::vector<int32_t> all;
    size_t at = 0;

    int32_t first()
    {
        switch (names.size()) {
        case 0:
            if (!back)
                return t.first();
            for (int32_t id : t.list_all())
                all.push_back(id);
            at = all.size();
            return next(0);
        case 1:
            return back ? t.find_last(names[0], values[0]) : t.find(names[0], values[0]);
        case 2:
            return back ? t.find_last2(names[0], values[0], names[1], values[1])
                        : t.find2(names[0], values[0], names[1], values[1]);
        case 3:
            return back ? t.find_last3(names[0], values[0], names[1], values[1], names[2], values[2])
                        : t.find3(names[0], values[0], names[1], values[1], names[2], values[2]);
        default:
            return 0;
        }
    }

    int32_t next(int32_t id)
    {
        switch (names.size()) {
        case 0:
            if (!back)
                return t.next(id);
            return at == 0 ? 0 : all[--at];
        case 1:
            return back ? t.prev_same(id, names[0]) : t.next_same(id, names[0]);
        case 2:
            return back ? t.prev_same2(id, names[0], names[1]) : t.next_same2(id, names[0], names[1]);
        case 3:
            return back ? t.prev_same3(id, names[0], names[1], names[2])
                        : t.next_same3(id, names[0], names[1], names[2]);
        default:
            return 0;
        }
    }
};

} // namespace

shared_string soap_db_set(const shared_string& content)
{
    const db_request r = read_db_request(content);
    int32_t index = r.index;
    if (is_table_name(r.table_name)) {
        table& t = find_table(r.table_name);
        if (!r.columns.empty()) {
            if (index == 0)
                index = t.create(false);
            int32_t owner = 0;
            const bool extensions = r.table_name.equals("extensions");
            for (const auto& [name, value] : r.columns) {
                t.set(index, name, value, false, false);
                if (extensions && name.equals("password"))
                    owner = tables::users.find2(shared_string("id"), shared_string(index), shared_string("type"),
                                                shared_string("extensions"));
            }
            t.write_row(index, true);
            if (owner > 0)
                push_registration_credentials(owner);
        } else if (index != 0) {
            t.remove(index);
        }
    }
    shared_string children;
    soap_append_element(children, "Index", shared_string(index));
    return soap_response("DBSetResponse", children);
}

shared_string soap_db_get(const shared_string& content)
{
    shared_string table_name;
    int32_t index = 0;
    std::set<shared_string> names;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Table")) {
            table_name = e.value();
        } else if (e.is("Index")) {
            index = soap_number(e.value());
        } else if (e.is("Column")) {
            shared_string name, value;
            read_column(e.content, name, value);
            names.insert(name);
        }
    }
    shared_string children;
    if (is_table_name(table_name)) {
        table& t = find_table(table_name);
        if (index != 0) {
            row_values row;
            t.get_row(index, row);
            for (const shared_string& name : names) {
                auto it = row.find(name);
                if (it == row.end())
                    continue;
                children.append("<Column>");
                soap_append_element(children, "Name", xml_escape(name));
                soap_append_element(children, "Value", xml_escape(it->second));
                children.append("</Column>");
            }
            // A read writes the row again and runs its change notification.
            t.write_row(index, true);
        }
    }
    return soap_response("DBGetResponse", children);
}

shared_string soap_db_index(const shared_string& content)
{
    shared_string table_name;
    for (const soap_element& e : soap_elements(content))
        if (e.is("Table"))
            table_name = e.value();
    shared_string children;
    if (is_table_name(table_name)) {
        const table& t = find_table(table_name);
        soap_append_element(children, "Index", shared_string(t.next_id < 1 ? 1 : t.next_id));
    }
    return soap_response("DBIndexResponse", children);
}

shared_string soap_db_search(const shared_string& content)
{
    const db_request r = read_db_request(content);
    shared_string children;
    if (is_table_name(r.table_name) && r.columns.size() <= 3) {
        const table& t = find_table(r.table_name);
        std::vector<shared_string> names, values;
        for (const auto& [name, value] : r.columns) {
            names.push_back(name);
            values.push_back(value);
        }
        const int32_t skip = r.skip.empty() ? 0 : soap_number(r.skip);
        const int32_t max = r.max.empty() ? 2147483647 : soap_number(r.max);
        db_scan scan{t, names, values, r.back.equals("true"), {}, 0};
        std::set<int32_t> found;
        int32_t passed = 0;
        for (int32_t id = scan.first(); id > 0; id = scan.next(id)) {
            if (int32_t(found.size()) >= max)
                break;
            if (passed < skip) {
                ++passed;
                continue;
            }
            found.insert(id);
        }
        for (int32_t id : found)
            soap_append_element(children, "Index", shared_string(id));
    }
    return soap_response("DBSearchResponse", children);
}

} // namespace pbx
