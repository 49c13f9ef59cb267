#pragma once
// Locations of accounts and domains: street addresses with coordinates in
// the locations table, shared by every account of a domain at the same
// place. An account links its location through its users column
// "location", a domain its default through "default_location"; each link
// holds the row id as decimal text, or the empty text.
//
// The script function setLocation and the account settings of the REST
// interface store locations through store_location. No engine here.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The ten texts of a location, in the order of the locations columns.
struct location_address {
    shared_string name, comment, street, apartment, city, state, zip, country, latitude, longitude;

    location_address() = default;
    // The record of a locations row (empty fields when it does not exist).
    explicit location_address(int32_t row) { load(row); }

    void load(int32_t row);
    // All ten fields equal byte for byte.
    bool equals(const location_address& other) const;
    bool is_empty() const;
    // The smallest locations row of the domain holding these ten fields; 0
    // when none.
    int32_t find(int32_t domain) const;
    // Writes the ten fields and the current time into the row, then its file.
    void store(int32_t row) const;
};

// The links that name the row: 1 for the domain's default location, plus
// one for every account of the domain whose location names it.
int32_t location_reference_count(int32_t domain, int32_t row);

// Links the account (0: the domain's default) to the location, sharing a
// row of the domain with equal fields; the row the link leaves is removed
// when nothing links it any more. An unchanged location only refreshes the
// row's timestamp; an empty record clears the link.
void store_location(int32_t domain, int32_t account, const location_address& address);

} // namespace pbx
