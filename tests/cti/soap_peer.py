#!/usr/bin/env python3
"""A SOAP client over HTTP on loopback: posts SOAP 1.1 envelopes for DBSet,
DBGet, DBSearch, CreateExtension, CreateDialplan, GetRegistrations, makecall
and setforwarding, then for the tenant, account, credit, conference and
transfer operations, with http.client, parses every answer with
xml.etree.ElementTree and checks its envelope and answer element.

  soap_peer.py PORT OUTDIR

Writes each answer body to OUTDIR/<n>.xml, prints one line per answer
("ok <operation> <status>") and exits 0 when every check held, else prints
"FAIL ..." and exits 1."""
import http.client
import sys
import xml.etree.ElementTree as ET

ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SNS = "http://telmond.invalid/pbx"
CSTA = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"


def post(port, operation, content, prefix="sns"):
    envelope = ('<?xml version="1.0" encoding="UTF-8"?>'
                '<soap:Envelope xmlns:soap="%s" xmlns:%s="%s"><soap:Body>'
                '<%s:%s>%s</%s:%s></soap:Body></soap:Envelope>'
                % (ENV, prefix, SNS, prefix, operation, content, prefix, operation))
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.request("POST", "/soap", body=envelope.encode(),
                 headers={"Content-Type": "text/xml; charset=utf-8", "Host": "dom.example",
                          "SOAPAction": '"%s"' % operation})
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, response.getheader("Content-Type", ""), body


def answer_element(body):
    root = ET.fromstring(body)
    if root.tag != "{%s}Envelope" % ENV:
        raise ValueError("root is %s" % root.tag)
    bodies = root.findall("{%s}Body" % ENV)
    if len(bodies) != 1 or len(bodies[0]) != 1:
        raise ValueError("no single answer element in the Body")
    return bodies[0][0]


def main():
    port = int(sys.argv[1])
    out = sys.argv[2]
    n = 0
    failures = []

    def ask(operation, content, expect_tag, expect_status=200, prefix="sns"):
        nonlocal n
        status, ctype, body = post(port, operation, content, prefix)
        n += 1
        with open("%s/%d.xml" % (out, n), "wb") as f:
            f.write(body)
        try:
            element = answer_element(body)
        except Exception as e:  # noqa: BLE001 - any parse failure is a finding
            failures.append("%s: %s: %r" % (operation, e, body[:200]))
            return None
        if expect_tag.startswith("{%s}" % SNS) and ('xmlns:sns="%s"' % SNS).encode() not in body:
            failures.append("%s: the sns prefix is not bound: %r" % (operation, body[:200]))
            return None
        if status != expect_status or element.tag != expect_tag or "xml" not in ctype:
            failures.append("%s: status %d, type %s, element %s" % (operation, status, ctype, element.tag))
            return None
        print("ok %s %d" % (operation, status))
        return element

    made = ask("DBSet", "<Table>extensions</Table><Index>0</Index><Column><Name>display_name</Name>"
               "<Value>Peer &amp; Co &lt;1&gt;</Value></Column>", "{%s}DBSetResponse" % SNS)
    row = made.findtext("Index") if made is not None else "0"
    got = ask("DBGet", "<Table>extensions</Table><Index>%s</Index><Column><Name>display_name</Name></Column>" % row,
              "{%s}DBGetResponse" % SNS)
    if got is not None and got.findtext("Column/Value") != "Peer & Co <1>":
        failures.append("DBGet gave %r" % got.findtext("Column/Value"))
    found = ask("DBSearch", "<Table>extensions</Table><Column><Name>display_name</Name>"
                "<Value>Peer &amp; Co &lt;1&gt;</Value></Column>", "{%s}DBSearchResponse" % SNS)
    if found is not None and [e.text for e in found.findall("Index")] != [row]:
        failures.append("DBSearch gave %r" % [e.text for e in found.findall("Index")])
    created = ask("CreateExtension", "<Extension>301</Extension><Domain>dom.example</Domain>"
                  "<first_name>Pat</first_name>", "{%s}CreateExtensionResponse" % SNS)
    if created is not None and int(created.findtext("Index") or "0") <= 0:
        failures.append("CreateExtension made nothing")
    ask("CreateDialplan", "<Name>peer-plan</Name><Domain>dom.example</Domain><Entry><pattern>9*</pattern>"
        "<trunk>*</trunk></Entry>", "{%s}CreateDialplanResponse" % SNS)
    regs = ask("GetRegistrations", "<Extension>41</Extension><Domain>dom.example</Domain>",
               "{%s}GetRegResponse" % SNS)
    if regs is not None and regs.findtext("Registration/Contact") != "<sip:41@127.0.0.1;a=\"b&c\">":
        failures.append("GetRegistrations gave %r" % regs.findtext("Registration/Contact"))
    ask("makecall", "<callingDevice>41@dom.example</callingDevice><calledDirectoryNumber>200</calledDirectoryNumber>",
        "{%s}MakeCallResponse" % CSTA, prefix="csta")
    ask("setforwarding", "<device>41</device><forwardingType>forwardBusy</forwardingType>"
        "<activateForward>true</activateForward><forwardDN>200</forwardDN>",
        "{%s}SetForwardingResponse" % CSTA, prefix="csta")
    fault = ask("setforwarding", "<device>41</device><forwardingType>nonsense</forwardingType>",
                "{%s}Fault" % ENV, expect_status=500, prefix="csta")
    if fault is not None and fault.findtext("{%s}detail/{%s}CSTAErrorCode/{%s}operation" % (ENV, CSTA, CSTA)) \
            != "invalidForwardingType":
        failures.append("fault without its error value")

    # The tenant, account, conference and transfer operations.
    def index_of(operation, content, minimum=1):
        element = ask(operation, content, "{%s}%sResponse" % (SNS, operation))
        value = int(element.findtext("Index") or "0") if element is not None else 0
        if element is not None and value < minimum:
            failures.append("%s answered Index %d" % (operation, value))
        return value

    def oks_of(operation, content, expected):
        element = ask(operation, content, "{%s}%sResponse" % (SNS, operation))
        if element is not None and [e.text for e in element.findall("Ok")] != expected:
            failures.append("%s answered %r" % (operation, [e.text for e in element.findall("Ok")]))
        return element

    index_of("CreateDomain", "<Name>peer.example</Name><alias>alias.peer.example</alias>")
    index_of("DeleteDomain", "<Name>alias.peer.example</Name><alias>true</alias>")
    index_of("CreateTrunk", "<Name>Peer trunk</Name><Domain>dom.example</Domain>")
    oks_of("DeleteTrunk", "<Name>Peer trunk</Name><Domain>dom.example</Domain>", ["true"])
    oks_of("DeleteDialplan", "<Name>peer-plan</Name><Domain>dom.example</Domain>", ["true"])
    index_of("CreateAccount", "<Domain>dom.example</Domain><Type>conferences</Type><Name>850</Name>")
    index_of("ModifyAccount", "<Domain>dom.example</Domain><Type>extensions</Type><Name>41</Name>"
             "<display_name>Peer &lt;41&gt;</display_name>")
    credit = oks_of("AddCredit", "<Extension>41</Extension><Domain>dom.example</Domain><Amount>1.25</Amount>",
                    ["true"])
    if credit is not None and credit.findtext("CreditBalance") != "1.25":
        failures.append("AddCredit balance %r" % credit.findtext("CreditBalance"))
    counted = ask("CountRegistrations", "<Domain>dom.example</Domain>", "{%s}CountRegistrationsResponse" % SNS)
    if counted is not None and counted.findtext("Result") != "1":
        failures.append("CountRegistrations gave %r" % counted.findtext("Result"))
    conference = index_of("ScheduleConference", "<Extension>41</Extension><Domain>dom.example</Domain>"
                          "<Room>850</Room><Date>1/2/2031</Date><StartTime>9:00</StartTime>"
                          "<EndTime>10:00</EndTime><Participants>peer@x.example</Participants>")
    index_of("ModifyConference", "<Id>%d</Id><Extension>41</Extension><Domain>dom.example</Domain>"
             "<Name>Peer</Name>" % conference)
    index_of("DeleteConference", "<Id>%d</Id><Extension>41</Extension><Domain>dom.example</Domain>" % conference)
    ask("ReferCallRequest", "<User>41@dom.example</User><Destination>sip:200@dom.example</Destination>",
        "{%s}ReferCallResponse" % SNS)
    index_of("DeleteAccount", "<Domain>dom.example</Domain><Type>conferences</Type><Name>850</Name>")

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
