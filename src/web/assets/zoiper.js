// Zoiper soft phones, provisioned through the maker's provisioning
// service: when the account setting "zoiper" of an extension is switched on
// ("true"), the account's SIP profile goes to the service, and the app that
// signs in there with the account's name finds it; switched off, the
// account is taken out again. The system settings: provenabled8 "true"
// turns the service on, provdeskenabled8 "true" lets the desktop apps have
// the profile as well as the mobile ones, provpath8 is the service's
// address with the exchange's key in it. Everything of ours lives in the
// one global Zoiper.
var Zoiper = (function () {
    function request(address, method, name, body) {
        var options = {
            url: address + '/users/' + encodeURIComponent(name),
            method: method,
            body: body,
            callback: function (code) {
                console.log(code >= 200 && code < 300 ? 7 : 3, 'Zoiper: ' + method + ' ' + name + ' answered ' + code);
            }
        };
        if (body) options.header = [{ name: 'Content-Type', value: 'application/json' }];
        system.http(options);
    }

    function changed(event) {
        var address = SoftPhone.setting('provpath8').replace(/\/+$/, '');
        if (SoftPhone.setting('provenabled8') !== 'true' || address === '' || !event) return;
        var p = SoftPhone.profile(event.domain, event.user);
        if (p.extension === '') return;
        var name = p.extension + '@' + p.domain;
        if (event.data !== 'true') {
            request(address, 'DELETE', name, '');
            return;
        }
        request(address, 'PUT', name, JSON.stringify({
            display: p.name,
            desktop: SoftPhone.setting('provdeskenabled8') === 'true',
            sip: { user: p.extension, password: p.password, domain: p.domain, proxy: p.proxy }
        }));
    }

    return { changed: changed };
})();

system.on('zoiper', function (event) { Zoiper.changed(event); });
