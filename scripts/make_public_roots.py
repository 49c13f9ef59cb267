#!/usr/bin/env python3
"""Writes the compiled-in public root authorities as a C++ include file.

Usage: make_public_roots.py <folder of .crt files> <output file>

Every PEM certificate of the folder (Debian's ca-certificates, the current
Mozilla set) becomes one raw string literal followed by a comma. The roots
come in the order of PREFERRED where their names (first commonName, else last
organizationalUnitName, as the certificate code derives them) match, then
the others by name, so that among roots of the same name the preferred one is
the one taken.
"""
import base64
import os
import sys

PREFERRED = [
    "ACCVRAIZ1", "ACEDICOM Root", "AC RAIZ FNMT-RCM", "Actalis Authentication Root CA",
    "AddTrust External CA Root", "AddTrust Class 1 CA Root", "AddTrust Public CA Root",
    "AddTrust Qualified CA Root", "AffirmTrust Commercial", "AffirmTrust Networking",
    "AffirmTrust Premium", "AffirmTrust Premium ECC", "Amazon Root CA 1", "Amazon Root CA 2",
    "Amazon Root CA 3", "Amazon Root CA 4", "Atos TrustedRoot 2011",
    "Autoridad de Certificacion Firmaprofesional CIF A62634068", "Baltimore CyberTrust Root",
    "Buypass Class 2 Root CA", "Buypass Class 3 Root CA", "CA Disig Root R1", "CA Disig Root R2",
    "CFCA EV ROOT", "CNNIC ROOT", "COMODO Certification Authority", "COMODO ECC Certification Authority",
    "COMODO RSA Certification Authority", "Chambers of Commerce Root", "Global Chambersign Root",
    "Certigna", "Certinomis - Autorité Racine", "Certinomis - Root CA", "Class 2 Primary CA",
    "Certplus Root CA G1", "Certplus Root CA G2", "Certum CA", "Certum Trusted Network CA",
    "Certum Trusted Network CA 2", "Chambers of Commerce Root - 2008",
    "China Internet Network Information Center EV Certificates Root", "AAA Certificate Services",
    "Secure Certificate Services", "Trusted Certificate Services", "Cybertrust Global Root",
    "D-TRUST Root Class 3 CA 2 2009", "D-TRUST Root Class 3 CA 2 EV 2009", "DST ACES CA X6",
    "DST Root CA X3", "Deutsche Telekom Root CA 2", "DigiCert Assured ID Root CA",
    "DigiCert Assured ID Root G2", "DigiCert Assured ID Root G3", "DigiCert Global Root CA",
    "DigiCert Global Root G2", "DigiCert Global Root G3", "DigiCert High Assurance EV Root CA",
    "DigiCert Trusted Root G4", "E-Tugra Certification Authority", "EC-ACC",
    "EE Certification Centre Root CA", "Entrust.net Certification Authority (2048)",
    "Entrust Root Certification Authority", "Entrust Root Certification Authority - EC1",
    "Entrust Root Certification Authority - G2", "GeoTrust Global CA", "GeoTrust Global CA 2",
    "GeoTrust Primary Certification Authority", "GeoTrust Primary Certification Authority - G2",
    "GeoTrust Primary Certification Authority - G3", "GeoTrust Universal CA", "GeoTrust Universal CA 2",
    "GlobalSign", "GlobalSign Root CA", "Global Chambersign Root - 2008",
    "Go Daddy Class 2 Certification Authority", "Go Daddy Root Certificate Authority - G2",
    "Hellenic Academic and Research Institutions ECC RootCA 2015",
    "Hellenic Academic and Research Institutions RootCA 2011",
    "Hellenic Academic and Research Institutions RootCA 2015", "Hongkong Post Root CA 1", "ISRG Root X1",
    "IdenTrust Commercial Root CA 1", "IdenTrust Public Sector Root CA 1", "Izenpe.com",
    "LuxTrust Global Root 2", "Microsec e-Szigno Root CA 2009", "NetLock Arany (Class Gold) Főtanúsítvány",
    "Network Solutions Certificate Authority", "OISTE WISeKey Global Root GA CA",
    "OISTE WISeKey Global Root GB CA", "OpenTrust Root CA G1", "OpenTrust Root CA G2",
    "OpenTrust Root CA G3", "PSCProcert", "QuoVadis Root Certification Authority", "QuoVadis Root CA 1 G3",
    "QuoVadis Root CA 2", "QuoVadis Root CA 2 G3", "QuoVadis Root CA 3", "QuoVadis Root CA 3 G3",
    "SZAFIR ROOT CA2", "SecureSign RootCA11", "SecureTrust CA", "Secure Global CA",
    "Security Communication EV RootCA1", "Security Communication RootCA2", "Security Communication RootCA1",
    "Sonera Class2 CA", "Staat der Nederlanden EV Root CA", "Staat der Nederlanden Root CA - G2",
    "Staat der Nederlanden Root CA - G3", "Starfield Class 2 Certification Authority",
    "Starfield Root Certificate Authority - G2", "Starfield Services Root Certificate Authority - G2",
    "SwissSign Gold CA - G2", "SwissSign Silver CA - G2", "Swisscom Root CA 1", "Swisscom Root CA 2",
    "Swisscom Root EV CA 2", "T-TeleSec GlobalRoot Class 2", "T-TeleSec GlobalRoot Class 3",
    "TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1", "TÜRKTRUST Elektronik Sertifika Hizmet Sağlayıcısı",
    "TWCA Global Root CA", "TWCA Root Certification Authority", "TeliaSonera Root CA v1", "Trustis FPS Root CA",
    "TÜBİTAK UEKAE Kök Sertifika Hizmet Sağlayıcısı - Sürüm 3",
    "TÜRKTRUST Elektronik Sertifika Hizmet Sağlayıcısı H5", "USERTrust ECC Certification Authority",
    "USERTrust RSA Certification Authority", "UTN-USERFirst-Hardware",
    "VeriSign Class 3 Public Primary Certification Authority - G4",
    "VeriSign Class 3 Public Primary Certification Authority - G5",
    "VeriSign Universal Root Certification Authority",
    "VeriSign Class 3 Public Primary Certification Authority - G3", "Visa eCommerce Root",
    "XRamp Global Certification Authority", "certSIGN ROOT CA", "ePKI Root Certification Authority",
    "thawte Primary Root CA", "thawte Primary Root CA - G2", "thawte Primary Root CA - G3",
    "Shared Business CA 4",
]


def element(data, pos):
    """(tag, content start, content end, next position) of the element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + length, pos + length


def children(data, start, end):
    pos = start
    while pos < end:
        tag, cs, ce, pos = element(data, pos)
        yield tag, cs, ce


def row_name(der):
    """First commonName, else the last organizationalUnitName, else ''."""
    _, cs, ce, _ = element(der, 0)
    tbs = next(children(der, cs, ce))
    fields = list(children(der, tbs[1], tbs[2]))
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    subject = fields[4]
    common, unit = None, None
    for tag, s, e in children(der, subject[1], subject[2]):
        if tag != 0x31:
            break
        attribute = next(children(der, s, e))
        parts = list(children(der, attribute[1], attribute[2]))
        if len(parts) < 2 or parts[1][0] not in (0x0C, 0x13, 0x14):
            continue
        oid = der[parts[0][1]:parts[0][2]]
        value = der[parts[1][1]:parts[1][2]].decode("utf-8", "replace")
        if oid == b"\x55\x04\x03" and common is None:
            common = value
        elif oid == b"\x55\x04\x0b":
            unit = value
    return common if common is not None else (unit or "")


def main():
    folder, output = sys.argv[1], sys.argv[2]
    roots = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".crt"):
            continue
        with open(os.path.join(folder, name), encoding="ascii") as f:
            text = f.read()
        body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
        der = base64.b64decode("".join(body.split()))
        pem = "-----BEGIN CERTIFICATE-----\n" + body.strip() + "\n-----END CERTIFICATE-----\n"
        roots.append((row_name(der), name, pem))
    rank = {n: i for i, n in enumerate(PREFERRED)}
    roots.sort(key=lambda r: (rank.get(r[0], len(PREFERRED)), r[0], r[1]))
    lines = ["// Generated from " + folder + " by make_public_roots.py: do not edit.\n"]
    for row, name, pem in roots:
        lines.append("// " + row.encode("ascii", "replace").decode() + " (" + name + ")\n")
        lines.append('R"pem(' + pem + ')pem",\n')
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
