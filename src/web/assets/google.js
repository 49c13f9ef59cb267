// Google accounts of the users: the user page links one with an
// authorization code of the domain's Google application (columns
// google_client_id and google_client_secret):
//   'google-oauth-code'     the account itself (vendor "google")
//   'google-calendar-code'  its calendar (vendor "google-calendar")
// oauth.js turns the code into tokens; the address of the linked account
// is then read from Google's OpenID Connect userinfo and kept with them.
// Google.request() makes an authorized call of a Google API for a user,
// and Google.identity() checks a Google ID token (sign-in with Google) as
// Google's tokeninfo endpoint answers for it.
//
// Everything of ours lives in the one global Google.
var Google = (function () {
    var urls = {
        userinfo: 'https://openidconnect.googleapis.com/v1/userinfo',
        tokeninfo: 'https://oauth2.googleapis.com/tokeninfo'
    };

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    // An API call with the user's current token of the vendor: done(code,
    // answer object or null); code 401 without any request when the user
    // has no usable token.
    function request(vendor, user, domain, options, done) {
        OAuth.token(vendor, 'google', user, domain, function (token) {
            if (!token) return done(401, null);
            var header = (options.header || []).concat([{ name: 'Authorization', value: 'Bearer ' + token,
                                                          secret: true }]);
            system.http({
                url: options.url, method: options.method || 'GET', body: options.body || '', header: header,
                callback: function (code, body) { done(code, parse(body)); }
            });
        });
    }

    // The address of the Google account just linked, kept in its entry.
    function remember(vendor, user, domain) {
        request(vendor, user, domain, { url: urls.userinfo }, function (code, info) {
            var entry = OAuth.entry(user, vendor);
            if (code !== 200 || !info || !entry) return;
            entry.email = String(info.email || '');
            OAuth.store(user, vendor, entry);
        });
    }

    function link(vendor) {
        return function (e) {
            OAuth.link(vendor, 'google', e.user, e.domain, e.authdata, function (ok) {
                if (ok) remember(vendor, e.user, e.domain);
            });
        };
    }

    // done({email, name, picture}) for an ID token that Google issued for
    // the audience (a client id) to a verified address, else done(null).
    function identity(idToken, audience, done) {
        if (!idToken || !audience) return done(null);
        system.http({
            url: urls.tokeninfo + '?id_token=' + encodeURIComponent(idToken),
            callback: function (code, body) {
                var info = parse(body);
                // tokeninfo answers the claims as texts: "true", "1700000000".
                var good = code === 200 && info && info.aud === audience && info.email &&
                           (info.email_verified === true || info.email_verified === 'true') &&
                           parseInt(info.exp, 10) * 1000 > Date.now();
                done(good ? { email: String(info.email), name: String(info.name || ''),
                              picture: String(info.picture || '') } : null);
            }
        });
    }

    return { urls: urls, request: request, identity: identity, link: link };
})();

system.on('google-oauth-code', Google.link('google'));
system.on('google-calendar-code', Google.link('google-calendar'));
