// OAuth 2.0 (RFC 6749) for the outside services an account links: the
// user pages get an authorization code from the provider and store it as a
// user setting; the exchange then emits
//   'zoho-oauth-code', 'google-oauth-code' or 'google-calendar-code'
// with {user, domain, authdata}. Here the code becomes tokens at the
// provider's token endpoint (the client id and secret are the domain's),
// and OAuth.token() hands the other scripts a current access token,
// refreshing it when it has run out.
//
// The tokens of an account live in its users column oauth_list, a JSON
// array of {vendor, access_token, refresh_token, expires, ...}, one entry
// per linked service; the user settings page shows which are linked.
//
// authdata is the code itself, or a JSON object {code, redirect_uri,
// accounts_server} when the page needs to say more.
//
// Everything of ours lives in the one global OAuth.
var OAuth = (function () {
    // The providers: token endpoint, the domain columns of the client id
    // and secret, the redirect URI the code was obtained with (when the
    // page does not say), and whether the endpoint wants a JSON body.
    var providers = {
        zoho: { token: 'https://accounts.zoho.com/oauth/v2/token', id: 'crm_public', secret: 'crm_secret',
                redirect: '' },
        google: { token: 'https://oauth2.googleapis.com/token', id: 'google_client_id',
                  secret: 'google_client_secret',
                  // Codes of Google's JavaScript sign-in popup are bound
                  // to the redirect URI "postmessage".
                  redirect: 'postmessage' },
        freshbooks: { token: 'https://api.freshbooks.com/auth/oauth/token', id: 'crm_public',
                      secret: 'crm_secret', redirect: '', json: true }
    };
    // Tokens are taken as run out this long before the provider says.
    var marginMs = 60 * 1000;

    function log(level, domain, text) {
        console.trace('CRM', level, domain || '', 'OAuth: ' + text);
    }

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    function domainName(domain) { return typeof domain === 'number' ? system.domainGet(domain, 'name') : domain; }

    // ---- the account's entries ----

    function entries(user) {
        var list = parse(new Table('users').get(user, 'oauth_list'));
        return Object.prototype.toString.call(list) === '[object Array]' ? list : [];
    }

    function entry(user, vendor) {
        var list = entries(user);
        for (var i = 0; i < list.length; i++)
            if (list[i] && String(list[i].vendor).toLowerCase() === vendor) return list[i];
        return null;
    }

    // Replaces (or with null removes) the account's entry of the vendor.
    function store(user, vendor, value) {
        var list = entries(user).filter(function (e) { return !e || String(e.vendor).toLowerCase() !== vendor; });
        if (value) {
            value.vendor = vendor;
            list.push(value);
        }
        new Table('users').set(user, 'oauth_list', JSON.stringify(list));
    }

    // ---- the token endpoint ----

    function form(fields) {
        var out = [];
        for (var name in fields)
            out.push(encodeURIComponent(name) + '=' + encodeURIComponent(fields[name]));
        return out.join('&');
    }

    // POSTs the grant with the client's id and secret; done(answer) with
    // the endpoint's JSON, or null on any failure (logged).
    function grant(provider, domain, url, fields, done) {
        var p = providers[provider];
        fields.client_id = system.domainGet(domain, p.id);
        fields.client_secret = system.domainGet(domain, p.secret);
        if (!fields.client_id || !fields.client_secret) {
            log(3, domainName(domain), 'the domain has no client id and secret for ' + provider);
            return done(null);
        }
        var type = p.json ? 'application/json' : 'application/x-www-form-urlencoded';
        system.http({
            url: url, method: 'POST', body: p.json ? JSON.stringify(fields) : form(fields),
            header: [{ name: 'Content-Type', value: type }, { name: 'Accept', value: 'application/json' }],
            callback: function (code, body) {
                var answer = parse(body);
                if (code !== 200 || !answer || !answer.access_token) {
                    log(3, domainName(domain), provider + ' refused the ' + fields.grant_type + ' grant (' + code +
                        (answer && answer.error ? ': ' + answer.error : '') + ')');
                    return done(null);
                }
                done(answer);
            }
        });
    }

    // The entry of an answer: the tokens, when the access token runs out
    // and what else the provider said of the account (Zoho's api_domain).
    function tokens(answer, before) {
        var out = before || {};
        out.access_token = answer.access_token;
        if (answer.refresh_token) out.refresh_token = answer.refresh_token;
        var seconds = parseInt(answer.expires_in, 10);
        out.expires = seconds > 0 ? Date.now() + seconds * 1000 : 0;
        if (answer.api_domain) out.api_domain = answer.api_domain;
        if (answer.scope) out.scope = answer.scope;
        return out;
    }

    // Zoho keeps an account in one of its data centres: the code is
    // changed at that centre's accounts server, which the page may pass.
    function zohoTokenUrl(server) {
        if (/^https:\/\/accounts\.zoho\.(com|eu|in|com\.au|jp|com\.cn|ca|sa|uk)$/.test(server || ''))
            return server + '/oauth/v2/token';
        return providers.zoho.token;
    }

    // The code of an account becomes its entry of the vendor; done(true)
    // once stored.
    function link(vendor, provider, user, domain, authdata, done) {
        done = done || function () {};
        var given = parse(authdata);
        var code = given && typeof given === 'object' ? String(given.code || '') : String(authdata || '');
        if (!code) return done(false);
        var p = providers[provider];
        var redirect = given && given.redirect_uri ? String(given.redirect_uri) : p.redirect;
        var url = provider === 'zoho' ? zohoTokenUrl(given && given.accounts_server) : p.token;
        var fields = { grant_type: 'authorization_code', code: code };
        if (redirect) fields.redirect_uri = redirect;
        grant(provider, domain, url, fields, function (answer) {
            if (!answer) return done(false);
            var value = tokens(answer, { token_url: url });
            store(user, vendor, value);
            log(5, domainName(domain), 'account ' + user + ' linked to ' + vendor);
            done(true, value);
        });
    }

    // done(access token, entry) with a token that is still good, '' when
    // the account is not linked or the refresh failed.
    function token(vendor, provider, user, domain, done) {
        var e = entry(user, vendor);
        if (!e || !e.access_token) return done('', null);
        if (!e.expires || e.expires - marginMs > Date.now()) return done(e.access_token, e);
        if (!e.refresh_token) return done('', e);
        grant(provider, domain, e.token_url || providers[provider].token,
              { grant_type: 'refresh_token', refresh_token: e.refresh_token }, function (answer) {
            if (!answer) return done('', e);
            var value = tokens(answer, e);
            store(user, vendor, value);
            done(value.access_token, value);
        });
    }

    return { providers: providers, entry: entry, store: store, link: link, token: token };
})();

// The domain's CRM links its users through this event: Zoho, or FreshBooks
// when that is the domain's CRM.
system.on('zoho-oauth-code', function (e) {
    var vendor = system.domainGet(e.domain, 'crm_system') === 'freshbooks' ? 'freshbooks' : 'zoho';
    OAuth.link(vendor, vendor, e.user, e.domain, e.authdata);
});
