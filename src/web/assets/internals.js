// Built-in helpers of the other scripts.
//
// The event emitter behind system.on and system.emit. A listener belongs
// to the script file that was loading when it was added (the global
// filename); before a changed file is loaded again, system.off() removes
// that file's listeners, so a reloaded script does not listen twice.
(function () {
    var listeners = {};

    function define(name, fn) {
        Object.defineProperty(system, name, {
            value: fn, writable: true, configurable: true, enumerable: false
        });
    }

    define('on', function (event, fn) {
        if (typeof fn !== 'function') return;
        var list = listeners[event] || (listeners[event] = []);
        list.push({ file: typeof filename === 'string' ? filename : '', fn: fn });
    });

    define('off', function (event, fn) {
        var name;
        if (arguments.length === 0) {
            for (name in listeners) {
                listeners[name] = listeners[name].filter(function (l) {
                    return l.file !== filename;
                });
            }
            return;
        }
        if (!listeners[event]) return;
        listeners[event] = listeners[event].filter(function (l) {
            return fn !== undefined && l.fn !== fn;
        });
    });

    function emit(event) {
        var list = listeners[event];
        if (!list || list.length === 0) return false;
        var args = Array.prototype.slice.call(arguments, 1);
        list = list.slice();
        for (var i = 0; i < list.length; i++) list[i].fn.apply(system, args);
        return true;
    }
    // Whether emit(event) would reach a listener: the exchange asks before
    // it makes an event's object (a call's legs and records), as nearly no
    // event of a busy exchange has one. Given the domain (its name), a
    // listener whose function has wants(domain) counts only when that
    // answers true: an event of a domain it has nothing to do for.
    Object.defineProperty(emit, 'listening', {
        value: function (event, domain) {
            var list = listeners[event];
            if (!list) return false;
            for (var i = 0; i < list.length; i++) {
                var wants = list[i].fn.wants;
                if (domain === undefined || typeof wants !== 'function' || wants(domain)) return true;
            }
            return false;
        }
    });
    define('emit', emit);
})();

// A handle of one table of the database: the table functions of system
// called as its methods.
function Table(name) {
    if (!(this instanceof Table)) return new Table(name);
    this.name = name;
}
Table.prototype.addRow = function (save) { return system.tableAddRow.call(this, save); };
Table.prototype.removeRow = function (row) { return system.tableRemoveRow.call(this, row); };
Table.prototype.get = function (row, column) { return system.tableGet.call(this, row, column); };
Table.prototype.has = function (row) { return system.tableHas.call(this, row); };
Table.prototype.set = function (row, column, value) { return system.tableSet.call(this, row, column, value); };
Table.prototype.setTemp = function (row, column, value) {
    return system.tableSetTemp.call(this, row, column, value);
};
Table.prototype.count = function () { return system.tableCount.apply(this, arguments); };
Table.prototype.search = function () { return system.tableSearch.apply(this, arguments); };

// A small XML reader over the exchange's SAX parser: a document becomes a
// tree of elements {name, attributes, children, text}. Xml.parse answers
// the root element, or null for a text without one; the text of an element
// is the text directly inside it, entities decoded.
var Xml = (function () {
    function element(name, attributes) {
        return { name: name, attributes: attributes, children: [], text: '' };
    }

    function parse(text) {
        var root = null;
        var open = [];
        var attributes = {};
        function emit(event, a, b) {
            var top = open.length > 0 ? open[open.length - 1] : null;
            if (event === 'onattribute') {
                attributes[a] = b;
            } else if (event === 'onopentag') {
                var e = element(a, attributes);
                attributes = {};
                if (top) top.children.push(e);
                else if (!root) root = e;
                open.push(e);
            } else if (event === 'onclosetag') {
                open.pop();
            } else if ((event === 'ontext' || event === 'oncdata') && top) {
                top.text += a;
            }
        }
        if (typeof text !== 'string' || text === '') return null;
        system.saxWrite({}, text, emit);
        return root;
    }

    // The children of e named name, in document order.
    function children(e, name) {
        var out = [];
        if (!e) return out;
        for (var i = 0; i < e.children.length; i++)
            if (e.children[i].name === name) out.push(e.children[i]);
        return out;
    }

    return { parse: parse, children: children };
})();

// Base64 of a text's UTF-8 bytes.
var Base64 = (function () {
    var alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    function encode(text) {
        var s = String(text), out = '';
        try { s = unescape(encodeURIComponent(s)); } catch (e) { }
        for (var i = 0; i < s.length; i += 3) {
            var a = s.charCodeAt(i) & 255, b = s.charCodeAt(i + 1) & 255, c = s.charCodeAt(i + 2) & 255;
            var n = (a << 16) | ((i + 1 < s.length ? b : 0) << 8) | (i + 2 < s.length ? c : 0);
            out += alphabet.charAt(n >> 18) + alphabet.charAt((n >> 12) & 63) +
                   (i + 1 < s.length ? alphabet.charAt((n >> 6) & 63) : '=') +
                   (i + 2 < s.length ? alphabet.charAt(n & 63) : '=');
        }
        return out;
    }
    return { encode: encode };
})();

// What a soft phone needs to register an account of a domain: its
// extension, name, SIP password, the domain and the exchange's address
// for it. Used by the scripts that hand accounts to the soft phones'
// provisioning services.
var SoftPhone = (function () {
    function profile(domain, account) {
        var name = system.domainGet(domain, 'name');
        return {
            extension: system.accountGet(domain, account, 'alias-name'),
            name: system.accountGet(domain, account, 'display-name'),
            password: system.accountGet(domain, account, 'password'),
            domain: name,
            proxy: system.pbxAddress({ domain: name })
        };
    }
    // The setting, or the empty text for one that does not exist.
    function setting(name) {
        try { return String(system.setting(name) || ''); } catch (e) { return ''; }
    }
    return { profile: profile, setting: setting };
})();
