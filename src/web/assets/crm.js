// The CRMs that scripts reach (the exchange's own CRM client speaks
// Salesforce and SugarCRM per extension): every finished call of a domain
// whose column crm_system names one of them is logged there.
//   "hubspot"     a call object with the other party's contact, through the
//                 domain's private-app token (column hubspot_api_key)
//   "zoho"        a Calls record of each user in the call who linked a
//                 Zoho account (oauth.js)
//   "freshbooks"  a time entry of each such user (freshbooks.js)
// The exchange emits 'cdr' with the call's record at its end; Crm.callOf
// turns it into the call as the CRMs see it.
//
// Everything of ours lives in the one global Crm.
var Crm = (function () {
    var urls = { hubspot: 'https://api.hubapi.com', zoho: 'https://www.zohoapis.com' };

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    function log(level, domain, text) { console.trace('CRM', level, domain, 'CRM: ' + text); }

    // The user part of a SIP name-address ("Ann" <sip:41@pbx.test>), the
    // text itself when it has none.
    function number(address) {
        var m = /sips?:([^@;>]+)/.exec(String(address || ''));
        if (!m) return String(address || '');
        try { return decodeURIComponent(m[1]); } catch (e) { return m[1]; }
    }

    // The call of a record: who called whom, when (the record's times are
    // in seconds; here in milliseconds, as Date takes them) and for how
    // long (seconds), and the users (account names) of the exchange who
    // took part.
    function callOf(cdr) {
        var c = {
            domain: cdr.domain, id: cdr.callid, from: number(cdr.from), to: number(cdr.to),
            start: cdr.start * 1000, connect: cdr.connect * 1000, end: cdr.end * 1000, users: []
        };
        c.answered = cdr.connect > 0;
        c.duration = c.answered ? Math.max(0, cdr.end - cdr.connect) : 0;
        var legs = cdr.extensionlegs || [];
        for (var i = 0; i < legs.length; i++)
            if (legs[i].extension && c.users.indexOf(legs[i].extension) < 0) c.users.push(legs[i].extension);
        // A call from one of the users goes out; anything else came in.
        c.outbound = c.users.indexOf(c.from) >= 0;
        c.party = c.outbound ? c.to : c.from;
        c.title = (c.outbound ? 'Call to ' : 'Call from ') + c.party;
        return c;
    }

    function duration(seconds) {
        var m = Math.floor(seconds / 60), s = seconds % 60;
        return (m < 10 ? '0' : '') + m + ':' + (s < 10 ? '0' : '') + s;
    }

    // ---- HubSpot (CRM API v3) ----

    function hubspot(c) {
        var token = system.domainGet(c.domain, 'hubspot_api_key');
        if (!token) return;
        function post(path, body, done) {
            system.http({
                url: urls.hubspot + path, method: 'POST', body: JSON.stringify(body),
                header: [{ name: 'Authorization', value: 'Bearer ' + token, secret: true },
                         { name: 'Content-Type', value: 'application/json' }],
                callback: function (code, text) { done(code, parse(text)); }
            });
        }
        var search = { filterGroups: [{ filters: [{ propertyName: 'phone', operator: 'EQ', value: c.party }] }],
                       properties: ['firstname', 'lastname'], limit: 1 };
        post('/crm/v3/objects/contacts/search', search, function (code, found) {
            var contact = code === 200 && found && found.results && found.results[0] ? found.results[0].id : '';
            var call = { properties: {
                hs_timestamp: new Date(c.start).toISOString(), hs_call_title: c.title,
                hs_call_direction: c.outbound ? 'OUTBOUND' : 'INBOUND',
                hs_call_duration: String(c.duration * 1000), hs_call_from_number: c.from,
                hs_call_to_number: c.to, hs_call_status: c.answered ? 'COMPLETED' : 'NO_ANSWER'
            } };
            // 194: HubSpot's own association type of a call with a contact.
            if (contact)
                call.associations = [{ to: { id: contact },
                                       types: [{ associationCategory: 'HUBSPOT_DEFINED', associationTypeId: 194 }] }];
            post('/crm/v3/objects/calls', call, function (made) {
                if (made !== 201 && made !== 200) log(3, c.domain, 'HubSpot refused the call (' + made + ')');
            });
        });
    }

    // ---- Zoho CRM (API v2) ----

    function zohoCall(c, user) {
        OAuth.token('zoho', 'zoho', user, c.domain, function (token, entry) {
            if (!token) return;
            // Zoho's API lives in the data centre of the account
            // (api_domain of the token answer) and takes its token in a
            // scheme of its own.
            var record = { Subject: c.title, Description: 'Call ' + c.id,
                           Call_Type: !c.answered ? 'Missed' : c.outbound ? 'Outbound' : 'Inbound',
                           Call_Start_Time: new Date(c.start).toISOString().replace(/\.[0-9]{3}Z$/, '+00:00'),
                           Call_Duration: duration(c.duration) };
            system.http({
                url: (entry.api_domain || urls.zoho) + '/crm/v2/Calls', method: 'POST',
                body: JSON.stringify({ data: [record] }),
                header: [{ name: 'Authorization', value: 'Zoho-oauthtoken ' + token, secret: true },
                         { name: 'Content-Type', value: 'application/json' }],
                callback: function (code) {
                    if (code !== 201 && code !== 200) log(3, c.domain, 'Zoho refused the call (' + code + ')');
                }
            });
        });
    }

    // ---- dispatch ----

    // Each user of the call with an account of the domain, by account id.
    function eachUser(c, fn) {
        var domain = parseInt(system.domainGet(c.domain, '*'), 10) || 0;
        for (var i = 0; i < c.users.length; i++) {
            var user = system.findUser(domain, c.users[i]);
            if (user > 0) fn(user);
        }
    }

    function reported(kind) { return kind === 'hubspot' || kind === 'zoho' || kind === 'freshbooks'; }

    function report(cdr) {
        if (!cdr || !cdr.domain) return;
        var kind = system.domainGet(cdr.domain, 'crm_system');
        if (!reported(kind)) return;
        var c = callOf(cdr);
        if (kind === 'hubspot') return hubspot(c);
        eachUser(c, function (user) {
            if (kind === 'zoho') zohoCall(c, user);
            else FreshBooks.logCall(c, user);
        });
    }

    // Only the calls of a domain that reports to a CRM: the exchange makes
    // no record's object for the others.
    report.wants = function (domain) { return !!domain && reported(system.domainGet(domain, 'crm_system')); };

    return { urls: urls, callOf: callOf, report: report };
})();

system.on('cdr', Crm.report);
