// Requests of the applications on provisioned phones, under /app/ of the
// web server. The exchange has checked the phone (its MAC address and
// password) and calls system.app(request) with the request's method,
// path (the target, query included), body, content type, base address and
// the ids of the phone's account (user) and domain; the answer is {code,
// explanation, 'content-type', body}. The applications:
//   app/directory  the domain's extensions as the XML directory that the
//                  phones' remote phone books read; ?format=cisco or
//                  ?format=snom for those makers' root element
//   app/user       the phone's account as JSON: extension, name, domain
// Anything else is answered 404. Everything of ours lives in the one
// global App.
var App = (function () {
    function xml(text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    }

    // The path's application name and its query fields.
    function parse(target) {
        var text = String(target || '');
        var q = text.indexOf('?');
        var path = (q < 0 ? text : text.substring(0, q)).replace(/^\/+/, '').replace(/^app\//, '');
        var query = {};
        (q < 0 ? '' : text.substring(q + 1)).split('&').forEach(function (pair) {
            if (pair === '') return;
            var eq = pair.indexOf('=');
            var name = eq < 0 ? pair : pair.substring(0, eq);
            var value = eq < 0 ? '' : pair.substring(eq + 1);
            try { query[decodeURIComponent(name)] = decodeURIComponent(value.replace(/\+/g, ' ')); } catch (e) { }
        });
        return { name: path.replace(/\/+$/, ''), query: query };
    }

    // The extensions of the domain, by number.
    function extensions(domain) {
        return new Table('users').search('domain', String(domain), 'type', 'extensions').map(function (id) {
            return { number: system.accountGet(domain, id, 'alias-name'),
                     name: system.accountGet(domain, id, 'display-name') };
        }).filter(function (e) { return e.number !== ''; }).sort(function (a, b) {
            return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
        });
    }

    // The makers' remote phone books share one form and differ in the
    // name of the root element.
    var roots = { yealink: 'YealinkIPPhoneDirectory', cisco: 'CiscoIPPhoneDirectory', snom: 'SnomIPPhoneDirectory' };

    function directory(r, query) {
        var format = Object.prototype.hasOwnProperty.call(roots, query.format) ? query.format : 'yealink';
        var entries = extensions(r.domain).map(function (e) {
            return '<DirectoryEntry><Name>' + xml(e.name || e.number) + '</Name><Telephone>' + xml(e.number) +
                   '</Telephone></DirectoryEntry>';
        });
        var root = roots[format];
        return { code: 200, 'content-type': 'text/xml',
                 body: '<?xml version="1.0" encoding="UTF-8"?>\n<' + root + '>\n' + entries.join('\n') +
                       (entries.length ? '\n' : '') + '</' + root + '>\n' };
    }

    function user(r) {
        return { code: 200, 'content-type': 'application/json',
                 body: JSON.stringify({ extension: system.accountGet(r.domain, r.user, 'alias-name'),
                                        name: system.accountGet(r.domain, r.user, 'display-name'),
                                        domain: system.domainGet(r.domain, 'name') }) };
    }

    var applications = { directory: directory, user: user };

    function answer(r) {
        var target = parse(r && r.path);
        if (!Object.prototype.hasOwnProperty.call(applications, target.name))
            return { code: 404, 'content-type': 'text/plain', body: 'No such application\n' };
        if (r.method !== 'GET')
            return { code: 405, explanation: 'Method Not Allowed', 'content-type': 'text/plain', body: '' };
        return applications[target.name](r, target.query);
    }

    return { answer: answer };
})();

system.app = function (request) { return App.answer(request); };
