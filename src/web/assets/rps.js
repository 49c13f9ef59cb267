// The phone makers' redirect services: a new phone asks its maker's service
// where to fetch its configuration, so the exchange tells the service of
// every phone it provisions. The exchange calls
//   system.rps(operation, mac, domain, httpPort, httpsPort)
// with "add" (the phone's MAC, the name of its domain, the exchange's
// ports), "sub" (the MAC of a phone that went) or "reset" (before all
// phones are added again).
//
// An account of a service is a set of settings: provuserN and provpassN
// (the account, sent as HTTP Basic credentials), provpathN (the service's
// address; the maker's own when empty) and provprefixN (put before the
// domain's name where the service names the exchange, and after the
// address where it keeps the phone's link). N is empty for the first
// set, else 2 to 6 or 9.
//   1  Yealink's RPS (XML-RPC), for Yealink phones
//   2  Snom's redirect service (XML-RPC), for Snom phones
//   3 to 6 and 9: a service that speaks the interface of Yealink's RPS, at
//      the address of provpathN, for phones of any maker
//
// Everything of ours lives in the one global Rps.
var Rps = (function () {
    var services = {
        '': { dialect: 'yealink', url: 'https://rps.yealink.com/xmlrpc',
              ouis: ['001565', '249AD8', '805EC0', '805E0C', '44DBD2'] },
        '2': { dialect: 'snom', url: 'https://secure-provisioning.snom.com:8083/xmlrpc/', ouis: ['000413'] },
        '3': { dialect: 'yealink', url: '' },
        '4': { dialect: 'yealink', url: '' },
        '5': { dialect: 'yealink', url: '' },
        '6': { dialect: 'yealink', url: '' },
        '9': { dialect: 'yealink', url: '' }
    };
    // The server entries made at a service this run, by set and name:
    // Yealink's RPS keeps them, a phone is then tied to one by its name.
    var servers = {};

    // In the provisioning category (its name in console.trace is TFTP).
    function log(level, text) { console.trace('TFTP', level, '', 'RPS: ' + text); }

    // ---- XML-RPC ----

    function xmlText(text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    }

    function value(v) {
        if (typeof v === 'boolean') return '<value><boolean>' + (v ? 1 : 0) + '</boolean></value>';
        if (typeof v === 'number') return '<value><int>' + Math.floor(v) + '</int></value>';
        return '<value><string>' + xmlText(v) + '</string></value>';
    }

    function methodCall(method, params) {
        return '<?xml version="1.0"?><methodCall><methodName>' + method + '</methodName><params>' +
               params.map(function (p) { return '<param>' + value(p) + '</param>'; }).join('') +
               '</params></methodCall>';
    }

    // done(fault text) after the call: '' when the service did it. A
    // methodResponse is a fault, or a boolean (alone or first in an array)
    // that says whether it worked.
    function call(set, method, params, done) {
        var account = set.user + ':' + set.password;
        system.http({
            url: set.url, method: 'POST', body: methodCall(method, params),
            header: [{ name: 'Content-Type', value: 'text/xml' },
                     { name: 'Authorization', value: 'Basic ' + base64(account), secret: true }],
            callback: function (code, body) {
                if (code !== 200) return done('HTTP ' + code);
                var fault = /<fault>[\s\S]*?<name>faultString<\/name>\s*<value>(?:<string>)?([^<]*)/.exec(body);
                if (fault || /<fault>/.test(body)) return done(fault ? fault[1] : 'fault');
                var flag = /<boolean>\s*([01])\s*<\/boolean>/.exec(body);
                done(flag && flag[1] === '0' ? 'refused' : '');
            }
        });
    }

    var b64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    function base64(text) {
        var s = unescape(encodeURIComponent(text)), out = '';
        for (var i = 0; i < s.length; i += 3) {
            var n = s.charCodeAt(i) << 16 | (i + 1 < s.length ? s.charCodeAt(i + 1) << 8 : 0) |
                    (i + 2 < s.length ? s.charCodeAt(i + 2) : 0);
            out += b64.charAt(n >> 18 & 63) + b64.charAt(n >> 12 & 63) +
                   (i + 1 < s.length ? b64.charAt(n >> 6 & 63) : '=') + (i + 2 < s.length ? b64.charAt(n & 63) : '=');
        }
        return out;
    }

    // ---- the services' ways ----

    // Where the phones of the domain fetch their files.
    function provisioningUrl(domain, httpPort, httpsPort) {
        if (httpsPort > 0) return 'https://' + domain + (httpsPort === 443 ? '' : ':' + httpsPort) + '/';
        return 'http://' + domain + (httpPort === 80 || !httpPort ? '' : ':' + httpPort) + '/';
    }

    function report(set, what, mac) {
        return function (fault) {
            if (fault) log(3, set.name + ' refused ' + what + ' of ' + mac + ': ' + fault);
            else log(6, set.name + ': ' + what + ' of ' + mac);
        };
    }

    // Yealink: a named server entry holds the address; a phone is tied to
    // the entry by name, replacing an earlier tie (the third argument).
    var yealink = {
        add: function (set, mac, domain, url) {
            var name = set.prefix + domain;
            var key = set.key + ' ' + name + ' ' + url;
            function device() { call(set, 'redirect.registerDevice', [mac, name, true], report(set, 'add', mac)); }
            if (servers[key]) return device();
            call(set, 'redirect.registerServer', [name, url], function (fault) {
                if (fault) return report(set, 'the server of', mac)(fault);
                servers[key] = true;
                device();
            });
        },
        sub: function (set, mac) { call(set, 'redirect.deRegisterDevice', [mac], report(set, 'sub', mac)); }
    };

    // Snom: a phone is tied to the address of its settings directly.
    var snom = {
        add: function (set, mac, domain, url) {
            call(set, 'redirect.registerPhone', [mac, url + set.prefix], report(set, 'add', mac));
        },
        sub: function (set, mac) { call(set, 'redirect.deregisterPhone', [mac], report(set, 'sub', mac)); }
    };

    var dialects = { yealink: yealink, snom: snom };

    // The configured sets: those with an account and an address.
    function sets() {
        var out = [];
        for (var key in services) {
            var user = system.setting('provuser' + key);
            if (!user) continue;
            var url = system.setting('provpath' + key) || services[key].url;
            if (!url) continue;
            out.push({ key: key, name: 'set ' + (key || '1') + ' (' + url + ')', user: user, url: url,
                       password: system.setting('provpass' + key), prefix: system.setting('provprefix' + key),
                       dialect: dialects[services[key].dialect], ouis: services[key].ouis });
        }
        return out;
    }

    // Whether the phone is one of the service's maker (any phone for a set
    // without a list of the maker's MAC prefixes).
    function serves(set, mac) {
        return !set.ouis || set.ouis.indexOf(mac.substring(0, 6)) >= 0;
    }

    function rps(operation, mac, domain, httpPort, httpsPort) {
        mac = String(mac || '').replace(/[^0-9a-fA-F]/g, '').toUpperCase();
        var list = sets();
        if (operation === 'reset') {
            servers = {};
            return;
        }
        if (mac.length !== 12) return;
        for (var i = 0; i < list.length; i++) {
            var set = list[i];
            if (!serves(set, mac)) continue;
            if (operation === 'add' && domain) set.dialect.add(set, mac, domain, provisioningUrl(domain, httpPort, httpsPort));
            else if (operation === 'sub') set.dialect.sub(set, mac);
        }
    }

    return { rps: rps, services: services };
})();

system.rps = function (operation, mac, domain, httpPort, httpsPort) {
    Rps.rps(operation, mac, domain, httpPort, httpsPort);
};
