#pragma once
// The cipher of secret stored values (encrypted table columns and the
// secret system settings): AES-128 in CFB mode with 128-bit segments under
// the installation's table key, a fresh random IV per value. The stored form
// of n bytes is the 16-byte IV followed by n bytes of ciphertext; there is
// no padding and no integrity check. In memory values are always clear.
//
// Control half only, under its mutex: the AES context is one object for the
// whole process and the key may be created (and the settings saved) on
// first use.
#include "core/shared_string.h"

namespace pbx {

// The 16-byte key: the base64-decoded setting "random" (116) XOR the
// program constant, missing bytes 0. When the setting is empty, 16 random
// bytes are made and stored as its base64 text through the settings store
// (crypto_services), which passes it to the server half, and the settings
// file is saved.
shared_string table_key();
// IV followed by the ciphertext of value.
shared_string table_encrypt(const shared_string& value);
// Inverse of table_encrypt; a stored form of 16 bytes or fewer gives "".
shared_string table_decrypt(const shared_string& stored);

// Replaces the program constant of the key (the start-up passes the value of
// its command-line option or key file, which lives outside the data
// directory). The first 16 bytes count, missing ones are 0; the empty text
// restores the built-in constant. Data stored
// under one constant cannot be read under another, so the built-in one
// stays the default.
void set_table_key_constant(const shared_string& constant);

// Where the IVs come from. Default: the secure random source. Tests inject
// fixed IVs to compare with other implementations.
using table_iv_function = shared_string (*)(int n);
extern table_iv_function table_iv_source;

} // namespace pbx
