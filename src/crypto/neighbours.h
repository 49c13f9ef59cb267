#pragma once
// Services that the certificate code takes from subsystems built on top of
// it. Each has a documented default; the owner assigns its own function at
// start-up and tests assign fakes.
#include "core/shared_string.h"

namespace pbx {

// The table "certificates" of the table database: columns "private" (kept
// encrypted by the table), "public", "subject" (indexed) and "type"; rows
// addressed by integer ids. The caller holds the control mutex while it
// walks or changes the table.
struct certificate_table_service {
    // The text of a column of a row; empty when either does not exist.
    shared_string (*get)(int row, const char* column);
    // Sets one column of a row; with save the row file is written at once.
    void (*set)(int row, const char* column, const shared_string& value, bool save);
    // A new empty row under the next free id, which is returned.
    int (*create)(bool save);
    // Deletes the row.
    void (*remove)(int row);
    // The number of rows whose column equals value exactly.
    int (*count)(const char* column, const shared_string& value);
    // The next existing row id after row, 0 at the end; next(0) gives the
    // first row.
    int (*next)(int row);
};

struct crypto_neighbours {
    // Assigned by the table database when it loads its tables. Default: no
    // table: reads give empty texts, counts 0, walks end at once, create
    // gives 0 and nothing is written.
    certificate_table_service certificates;

    // The settings store of the table database (its ctrl_write_setting and
    // ctrl_save_settings): the table cipher stores the installation value
    // of its key when it makes one, then saves the settings file. Control
    // half. Assigned in wire_db. Defaults: nothing is stored or saved, so
    // that every use of the cipher makes a new key, as before the settings
    // load.
    void (*write_setting)(int index, const shared_string& value);
    void (*save_settings)();
};

extern crypto_neighbours crypto_services;

} // namespace pbx
