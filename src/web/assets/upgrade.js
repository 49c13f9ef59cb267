// Button lists of earlier versions. Those versions kept a phone's function
// keys in lists of their own: per account, or per domain under the name of
// the phone model, with keys numbered by their position on the phone and a
// key that watched an account typed only as "blf" (or as an extension,
// whatever the account was). The exchange asks
//   system.oldModelName(vendor, model): the name such a list had for a model
//   system.upgradeButtons(vendor, model, buttons, accounts): the list in
//     today's form, {"buttons": [...]} as JSON text
// where buttons maps each old key number to {type, parameter, pickup,
// label, identity, mode} and accounts maps each account name of the domain
// to its type. The key names of today's writers come from model.js, which
// the exchange loads just before the conversion. Everything of ours lives
// in the one global Upgrade.
var Upgrade = (function () {
    // Old lists were named after the model in lower case, without blanks
    // or hyphens ("t46s", "spa504g").
    function oldName(vendor, model) {
        return String(model || '').toLowerCase().replace(/[\s-]+/g, '');
    }

    // Today's key type for an account of each type.
    var accountKeys = {
        extensions: 'extension', attendants: 'attendant', hunts: 'hunt', acds: 'queue',
        conferences: 'conference', srvflags: 'flag', orbits: 'park', ivrnodes: 'ivrnode',
        colines: 'coline', hoots: 'page'
    };
    // Old type words and the word that stands for them today.
    var oldTypes = {
        line: 'private', account: 'private', speeddial: 'speed', sd: 'speed', voicemail: 'vm',
        mailbox: 'vm', pickup: 'group', agent: 'login', directory: 'ldap', phonebook: 'ldap',
        forward: 'redirect', xml: 'url'
    };
    // Types that watch an account: the account's own type decides.
    var watching = ['blf', 'extension', 'attendant', 'hunt', 'queue', 'conference', 'flag', 'park',
                    'ivrnode', 'coline', 'page'];

    function newType(old, parameter, accounts) {
        var type = String(old || '').toLowerCase();
        if (watching.indexOf(type) >= 0) {
            var kind = Object.prototype.hasOwnProperty.call(accounts, parameter) ? accounts[parameter] : '';
            if (accountKeys[kind]) return accountKeys[kind];
            // A watched number that is no account of the domain: a speed dial.
            return type === 'blf' ? 'speed' : type;
        }
        return oldTypes[type] || type;
    }

    // The key's name on the phone: an old position ("3", or "3-1" for key
    // 3 of expansion unit 1) becomes the writer's key name; anything else
    // was already a key name and stays.
    function newNumber(vendor, model, number) {
        var m = /^([0-9]+)(?:-([0-9]+))?$/.exec(number);
        if (!m || typeof Model !== 'object') return number;
        return Model.keyName(vendor, model, parseInt(m[1], 10), m[2] ? parseInt(m[2], 10) : 0) || number;
    }

    function text(value) { return typeof value === 'string' ? value : ''; }

    // Old keys in the order of their positions, the phone's own before
    // those of its expansion units, key names last.
    function position(number) {
        var m = /^([0-9]+)(?:-([0-9]+))?$/.exec(number);
        return m ? [m[2] ? parseInt(m[2], 10) : 0, parseInt(m[1], 10)] : null;
    }
    function byPosition(a, b) {
        var x = position(a), y = position(b);
        if (x && y && (x[0] !== y[0] || x[1] !== y[1])) return x[0] - y[0] || x[1] - y[1];
        if (!x !== !y) return x ? -1 : 1;
        return a < b ? -1 : a > b ? 1 : 0;
    }

    function convert(vendor, model, buttons, accounts) {
        buttons = buttons && typeof buttons === 'object' ? buttons : {};
        accounts = accounts && typeof accounts === 'object' ? accounts : {};
        var list = Object.keys(buttons).sort(byPosition).map(function (number) {
            var old = buttons[number] || {};
            var parameter = text(old.parameter);
            return {
                number: newNumber(vendor, model, number),
                type: newType(old.type, parameter, accounts),
                parameter: parameter,
                pickup: text(old.pickup),
                label: text(old.label),
                identity: text(old.identity),
                mode: text(old.mode)
            };
        });
        return JSON.stringify({ buttons: list });
    }

    return { oldName: oldName, convert: convert };
})();

system.oldModelName = function (vendor, model) { return Upgrade.oldName(vendor, model); };
system.upgradeButtons = function (vendor, model, buttons, accounts) {
    return Upgrade.convert(vendor, model, buttons, accounts);
};
