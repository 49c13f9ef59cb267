// FreshBooks as a domain's CRM (column crm_system "freshbooks"): the
// answered calls of a user who linked a FreshBooks account (oauth.js,
// vendor "freshbooks", with the domain's crm_public and crm_secret as the
// application's client id and secret) become logged time entries of the
// user's business, with the other party in the note. crm.js hands each
// finished call here.
//
// Everything of ours lives in the one global FreshBooks.
var FreshBooks = (function () {
    var urls = { api: 'https://api.freshbooks.com' };

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    function log(level, domain, text) { console.trace('CRM', level, domain, 'FreshBooks: ' + text); }

    function call(token, method, path, body, done) {
        system.http({
            url: urls.api + path, method: method, body: body ? JSON.stringify(body) : '',
            header: [{ name: 'Authorization', value: 'Bearer ' + token, secret: true },
                     { name: 'Content-Type', value: 'application/json' }],
            callback: function (code, text) { done(code, parse(text)); }
        });
    }

    // The id of the user's business: the first membership of the identity
    // that the token belongs to, kept in the user's entry.
    function business(token, entry, user, done) {
        if (entry.business_id) return done(entry.business_id);
        call(token, 'GET', '/auth/api/v1/users/me', null, function (code, me) {
            var list = code === 200 && me && me.response && me.response.business_memberships;
            var id = list && list.length > 0 && list[0].business ? list[0].business.id : 0;
            if (id) {
                entry.business_id = id;
                OAuth.store(user, 'freshbooks', entry);
            }
            done(id);
        });
    }

    // One finished call of the user (crm.js's call object): a time entry
    // for a call that was answered.
    function logCall(c, user) {
        if (!c.answered) return;
        OAuth.token('freshbooks', 'freshbooks', user, c.domain, function (token, entry) {
            if (!token) return;
            business(token, entry, user, function (id) {
                if (!id) return log(3, c.domain, 'no business for account ' + user);
                var entryBody = { time_entry: { is_logged: true, duration: c.duration,
                                                started_at: new Date(c.connect).toISOString(),
                                                note: c.title } };
                call(token, 'POST', '/timetracking/business/' + id + '/time_entries', entryBody, function (code) {
                    if (code !== 200 && code !== 201) log(3, c.domain, 'the time entry was refused (' + code + ')');
                });
            });
        });
    }

    return { urls: urls, logCall: logCall };
})();
