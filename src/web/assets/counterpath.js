// CounterPath soft phones, provisioned through the maker's provisioning
// service: when the account setting "counterpath" of an extension is
// switched on ("true"), the account's SIP profile goes to the service, and
// the soft phone that logs in there with the account's name finds it;
// switched off, the account is taken out again. The system settings of the
// service: provpath7 its address, provuser7 and provpass7 the exchange's
// login there, provgroup7 the group the accounts join, provprefix7 what
// goes before their user names. Nothing happens while provuser7 is empty
// (the pages then hide the setting). Everything of ours lives in the one
// global CounterPath.
var CounterPath = (function () {
    function service() {
        return {
            address: SoftPhone.setting('provpath7').replace(/\/+$/, ''),
            user: SoftPhone.setting('provuser7'),
            password: SoftPhone.setting('provpass7'),
            group: SoftPhone.setting('provgroup7'),
            prefix: SoftPhone.setting('provprefix7')
        };
    }

    // The account's name at the service: the prefix, the extension and
    // the domain.
    function userName(s, p) { return s.prefix + p.extension + '@' + p.domain; }

    function request(s, method, name, body) {
        var options = {
            url: s.address + '/users/' + encodeURIComponent(name),
            method: method,
            body: body,
            header: [{ name: 'Authorization', value: 'Basic ' + Base64.encode(s.user + ':' + s.password), secret: true }],
            callback: function (code) {
                console.log(code >= 200 && code < 300 ? 7 : 3, 'CounterPath: ' + method + ' ' + name + ' answered ' + code);
            }
        };
        if (body) options.header.push({ name: 'Content-Type', value: 'application/json' });
        system.http(options);
    }

    function changed(event) {
        var s = service();
        if (s.user === '' || s.address === '' || !event) return;
        var p = SoftPhone.profile(event.domain, event.user);
        if (p.extension === '') return;
        if (event.data !== 'true') {
            request(s, 'DELETE', userName(s, p), '');
            return;
        }
        request(s, 'PUT', userName(s, p), JSON.stringify({
            group: s.group,
            display: p.name,
            sip: { user: p.extension, password: p.password, domain: p.domain, proxy: p.proxy }
        }));
    }

    return { changed: changed };
})();

system.on('counterpath', function (event) { CounterPath.changed(event); });
