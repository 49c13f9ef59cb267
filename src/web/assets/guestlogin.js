// Guests of a domain, who have no account of their own, make themselves
// known with Google: the guest page posts to /rest/system/guestlogin
//   {"domain": "<domain name>", "credential": "<Google ID token>"}
// and the exchange emits 'guest-login' with {id, data}: the waiting
// request's id and that body. The token must be one that Google issued for
// the domain's sign-in client (column google_signin_id) to a verified
// address; the request is then answered
//   {"result": true, "domain": ..., "email": ..., "name": ..., "picture": ...}
// and otherwise {"result": false}. A domain without a sign-in client takes
// no guests.
//
// Everything of ours lives in the one global GuestLogin.
var GuestLogin = (function () {
    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    function answer(id, value) { system.guestLoginCallback(id, JSON.stringify(value)); }

    // The domain's id by one of its names, 0 for a name of no domain (the
    // exchange's own lookup falls back to a default domain).
    function domainOf(name) {
        var aliases = new Table('domain_alias');
        var rows = aliases.search('name', String(name || '').toLowerCase());
        return rows.length > 0 ? parseInt(aliases.get(rows[0], 'domain'), 10) || 0 : 0;
    }

    function login(e) {
        var id = e.id;
        var body = parse(e.data);
        var domain = body && typeof body === 'object' ? domainOf(body.domain) : 0;
        var audience = domain > 0 ? system.domainGet(domain, 'google_signin_id') : '';
        var credential = body && typeof body.credential === 'string' ? body.credential : '';
        if (!audience || !credential) return answer(id, { result: false });
        var name = system.domainGet(domain, 'name');
        Google.identity(credential, audience, function (guest) {
            if (!guest) {
                console.trace('WEBSERVER', 4, name, 'Guest login refused: the Google token does not hold');
                return answer(id, { result: false });
            }
            console.trace('WEBSERVER', 5, name, 'Guest login of ' + guest.email);
            answer(id, { result: true, domain: name, email: guest.email, name: guest.name, picture: guest.picture });
        });
    }

    return { login: login };
})();

system.on('guest-login', GuestLogin.login);
