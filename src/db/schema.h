#pragma once
// The schema of the database: the 65 tables, one object of static lifetime
// each (44 in-memory tables, 21 indexed tables), their columns with the
// indexed and encrypted flags, and define_tables, which gives every table
// its columns and flags and loads it from its directory (the table's name,
// relative to the data root).
#include <cstdint>

#include "db/indexed_table.h"
#include "db/table.h"

namespace pbx {

namespace tables {

extern table domains;
extern table domain_alias;
extern table users;
extern table user_alias;
extern table admins;
extern table extensions;
extern indexed_table emails;
extern indexed_table extlog;
extern indexed_table login;
extern indexed_table weblogin;
extern table macs;
extern table btmpl;
extern table cells;
extern table attendants;
extern table autocallback;
extern table callingcards;
extern table hunts;
extern table hoots;
extern table srvflags;
extern table ivrnodes;
extern table alerts;
extern table acds;
extern table conferences;
extern table orbits;
extern table schedules;
extern table wipers;
extern table registrations;
extern table regidx;
extern table fcmregs;
extern table dial_plan;
extern table dial_plan_entry;
extern table cobjs;
extern table legs;
extern table syncedcontacts;
extern table adrbook;
extern indexed_table chat;
extern indexed_table chist;
extern table messages;
extern table trunks;
extern table colines;
extern table mohs;
extern table audiofiles;
extern table pnp_parms;
extern table accesslist;
extern table webpages;
extern table certificates;
extern table locations;
extern table images;
extern table billcfg;
extern table billdata;
extern indexed_table billcdr;
extern indexed_table cdrt;
extern indexed_table cdr;
extern indexed_table cdre;
extern indexed_table cdri;
extern indexed_table gstatm;
extern indexed_table astatm;
extern indexed_table gstatw;
extern indexed_table astatw;
extern indexed_table gstatd;
extern indexed_table astatd;
extern indexed_table gstath;
extern indexed_table astath;
extern indexed_table recs;
extern indexed_table outbounds;
} // namespace tables

// One column: its name and flags.
struct column_definition {
    const char* name;
    bool indexed;
    bool encrypted;
};

// One table of the catalogue. Exactly one of plain and indexed is set.
struct table_definition {
    const char* name;
    table* plain;
    indexed_table* indexed;
    const column_definition* columns;
    int32_t column_count;
};

// The catalogue in definition (and load) order.
constexpr int table_catalogue_size = 65;
extern const table_definition table_catalogue[table_catalogue_size];

// Settings read by define_tables: "true" (exactly) keeps the rows of cobjs
// and legs in files.
constexpr int setting_write_cobjs_to_fs = 311;
constexpr int setting_write_legs_to_fs = 312;

// The words the "extensions" column "euse" is compared with.
constexpr const char* euse_class = "class";
constexpr const char* euse_mailbox = "mailbox";
constexpr const char* euse_teams = "teams";
constexpr const char* euse_noreg = "noreg";
constexpr const char* euse_hotel = "hotel";
constexpr const char* euse_resident = "resident";
constexpr const char* euse_app = "app";

// Gives every table its flags and columns (an existing column keeps its
// index) and loads it, in catalogue order; "syncedcontacts" is never
// loaded. Runs at every database load (start-up, failover take-over,
// configuration restore). Wires the certificate code to "certificates".
void define_tables();

} // namespace pbx
