#!/usr/bin/python3
"""A generic SOAP client against the running exchange: python3-zeep reads
the WSDL of the test data (CreateDomain, CreateAccount, AddCredit in the
system's namespace), calls the three operations at the given port and
checks the answers it read.

  soap_zeep_peer.py WSDL PORT DOMAIN

Prints "ok <operation> <value>" per call and exits 0 when every answer
held what was expected, else prints "FAIL ..." and exits 1."""
import sys

import zeep

wsdl, port, domain = sys.argv[1], sys.argv[2], sys.argv[3]
client = zeep.Client(wsdl)
service = client.create_service("{http://telmond.invalid/pbx}ProvisioningBinding",
                                "http://127.0.0.1:%s/soap" % port)
failed = False


def check(what, ok, value):
    global failed
    print("%s %s %s" % ("ok" if ok else "FAIL", what, value), flush=True)
    failed = failed or not ok


index = service.CreateDomain(Name=domain)
check("CreateDomain", isinstance(index, int) and index > 0, index)
account = service.CreateAccount(Domain=domain, Type="extensions", Name="501", display_name="Zeep")
check("CreateAccount", isinstance(account, int) and account > 0, account)
credit = service.AddCredit(Extension="501", Domain=domain, Amount="2.5")
check("AddCredit", credit.Ok is True and credit.CreditBalance == "2.5", "%s %s" % (credit.Ok, credit.CreditBalance))
credit = service.AddCredit(Extension="501", Domain=domain, Amount="0.50")
check("AddCredit", credit.Ok is True and credit.CreditBalance == "3", "%s %s" % (credit.Ok, credit.CreditBalance))
credit = service.AddCredit(Extension="501", Domain=domain, Amount="abc")
check("AddCredit", credit.Ok is False and credit.CreditBalance is None, "%s %s" % (credit.Ok, credit.CreditBalance))
sys.exit(1 if failed else 0)
