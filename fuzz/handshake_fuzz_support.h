#pragma once
// Material shared by the handshake fuzz targets: a throw-away RSA key (512
// bits, so that signing costs little) with a self-signed certificate
// (fuzz.test), the store filled with it, and the
// framing of handshake messages into records.
#include <cstddef>
#include <cstdint>

#include "crypto/certificate_store.h"
#include "crypto/tls/tls_connection.h"

namespace handshake_fuzz {

using namespace pbx;

inline const char* certificate_pem = R"pem(-----BEGIN CERTIFICATE-----
MIIBgTCCASugAwIBAgIUFAxVClC5lZqN9rARF49V9GHMm1IwDQYJKoZIhvcNAQEL
BQAwFDESMBAGA1UEAwwJZnV6ei50ZXN0MCAXDTI2MTIxNDE3NDAxMloYDzIxMjYx
MTIwMTc0MDEyWjAUMRIwEAYDVQQDDAlmdXp6LnRlc3QwXDANBgkqhkiG9w0BAQEF
AANLADBIAkEAwwMNUEIWY3GJ3U/mGCoh6y6kEhAU1O9DTQbNGYkgXrTylHBzGbm2
viARwfSeYjBSf47SNMfNuIYL4mzwClzTZQIDAQABo1MwUTAdBgNVHQ4EFgQU0f68
u9EwpxMSmruMjaKJNNUZdxIwHwYDVR0jBBgwFoAU0f68u9EwpxMSmruMjaKJNNUZ
dxIwDwYDVR0TAQH/BAUwAwEB/zANBgkqhkiG9w0BAQsFAANBAHdU14hFVaK3AJxw
z3PRkMJ8GroF8G6UebjXvMRDhlXZsbomQPHrB2frKUiJUxVklbqu3xXHuBKP8Oeq
javNGng=
-----END CERTIFICATE-----
)pem";
inline const char* key_pem = R"pem(-----BEGIN PRIVATE KEY-----
MIIBVAIBADANBgkqhkiG9w0BAQEFAASCAT4wggE6AgEAAkEAwwMNUEIWY3GJ3U/m
GCoh6y6kEhAU1O9DTQbNGYkgXrTylHBzGbm2viARwfSeYjBSf47SNMfNuIYL4mzw
ClzTZQIDAQABAkAIO8XBILkvQ6jtdiUh2g2Kj3KP7KvkfaGay/G25Uo/lVNV+ox7
beC5hdKtzpjIf/sxr9vELI8EN4vhyANUA0SBAiEA4wZGvwYth0JN0F4lPYkBlefO
HuLk6ASVDGShBLj5/OECIQDb5s6Hk6cv0RK49WjQDBb81OclfDrdfU2ZsLEUHcxD
BQIgcGtaOxvPDcyqhcUpAcjHbTkFm8vVeINUX3exOIp02GECIQCSDLZo91kX+g0s
SNoHK7Bs1d57WAokpx9ODztc9/l9HQIgFpVcQboqUUMJtfBW4JaWC0OZiljAh/KV
3MPHdLOLk7g=
-----END PRIVATE KEY-----
)pem";

// The store with the certificate as the default and as the domain
// fuzz.test; its DER for a Certificate message.
inline const shared_string& fill_store()
{
    static shared_string der = [] {
        certificate_record r;
        certificate_store_add(r, "default", "", certificate_pem, key_pem);
        certificate_store_add(r, "domain", "fuzz.test", certificate_pem, key_pem);
        return r.first_certificate();
    }();
    return der;
}

inline shared_string bytes(const uint8_t* data, size_t n) { return shared_string(reinterpret_cast<const char*>(data), int(n)); }

inline shared_string u16(int v)
{
    const char b[2] = {char(v >> 8), char(v)};
    return shared_string(b, 2);
}

inline shared_string message(int type, const shared_string& body)
{
    const char h[4] = {char(type), char(body.length() >> 16), char(body.length() >> 8), char(body.length())};
    return shared_string::concat(shared_string(h, 4), body);
}

// The handshake bytes as plain records of at most chunk bytes each.
inline shared_string records(const shared_string& handshake, int chunk)
{
    shared_string out;
    for (int at = 0; at < handshake.length(); at += chunk) {
        shared_string part = handshake.substr(at, chunk);
        const char h[5] = {22, 3, 3, char(part.length() >> 8), char(part.length())};
        out.append(shared_string(h, 5));
        out.append(part);
    }
    return out;
}

} // namespace handshake_fuzz
