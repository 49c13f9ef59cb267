/*
 * Fills the global service table with functions that do nothing at static initialisation, so every
 * pointer in it can be called before an owner assigns its own, without null tests.
 */
#include "crypto/neighbours.h"

namespace pbx {

namespace {

shared_string no_get(int, const char*) { return shared_string(); }
void no_set(int, const char*, const shared_string&, bool) {}
int no_create(bool) { return 0; }
void no_remove(int) {}
int no_count(const char*, const shared_string&) { return 0; }
int no_next(int) { return 0; }
void no_write_setting(int, const shared_string&) {}
void no_save_settings() {}

} // namespace

crypto_neighbours crypto_services = {
    {no_get, no_set, no_create, no_remove, no_count, no_next},
    no_write_setting,
    no_save_settings,
};

} // namespace pbx
