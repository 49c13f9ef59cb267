// Plug-and-play: which maker, model and firmware a desk phone is, from what
// it says of itself while it boots. The exchange asks
//   system.getVendorModelDhcp(mac, vendor class, host name, address)
//   system.getVendorModelHttp(mac, User-Agent)
//   system.getVendorModelTftp(file name, FTP user)
//   system.getVendorModelSip(vendor, model, version)   (ua-profile SUBSCRIBE)
// and each answers {vendor, model, version} (TFTP and SIP with more, see
// below) or null when the phone is not one we know. The button-template
// pages ask system.getButtons(vendor, model) and system.getVendorAndModels().
//
// Vendors and models are written as the makers write them in their product
// names ("Yealink" "T46S", "Polycom" "VVX410", "Cisco" "SPA504G"): the
// provisioning templates and the per-model key defaults compare these texts.
// Everything of ours lives in the one global Model.
var Model = (function () {
    // A vendor: its name, the first six hex digits of its MAC addresses,
    // the User-Agent forms of its HTTP and SIP requests ({re, model,
    // version, vendor}: group numbers of the regular expression), its DHCP
    // vendor classes, the file names it asks for over TFTP, whether it
    // takes a provisioning address from a plug-and-play SUBSCRIBE, and how
    // its key writer names the keys.
    var vendors = [];

    // Model names the makers' User-Agents carry with separators the
    // product names do not have.
    function plain(model) { return model; }
    function upper(model) { return model.toUpperCase(); }
    function noUnderscore(model) { return model.replace(/_/g, ''); }

    // Yealink: "Yealink SIP-T46S 66.85.0.5 00:15:65:12:34:56"; DECT bases
    // without the SIP- prefix ("Yealink W60B 77.83.0.85 80:5e:c0:12:34:56"),
    // video phones as "Yealink SIP VP-T49G 51.80.0.130". A phone asks over
    // TFTP for the model file "y0000000000NN.cfg" (NN names the model), its
    // own "<mac>.cfg" and, on newer firmware, "<mac>.boot" first.
    var yealinkModelFiles = {
        '28': 'T46G', '29': 'T42G', '35': 'T48G', '36': 'T41P', '44': 'T23G', '45': 'T27P', '46': 'T29G',
        '52': 'T21P E2', '53': 'T19P E2', '54': 'T40P', '58': 'T58', '65': 'T48S', '66': 'T46S', '67': 'T42S',
        '68': 'T41S', '69': 'T27G', '70': 'T54S', '73': 'CP960', '74': 'T52S', '76': 'T40G', '77': 'W60B',
        '95': 'T53W', '96': 'T54W', '97': 'T57W'
    };
    vendors.push({
        name: 'Yealink',
        ouis: ['001565', '249AD8', '805EC0', '805E0C', '44DBD2'],
        agents: [{ re: /^Yealink\s+(?:SIP[- ])?(\S+)\s+([0-9][0-9.]*)/i, model: 1, version: 2 }],
        dhcp: [/^yealink\b/i],
        files: [{ re: /^y0000000000([0-9]{2})\.(?:cfg|boot)$/i, model: function (m) { return yealinkModelFiles[m[1]] || ''; } }],
        sip: true,
        keys: { count: 10, name: function (key, unit) {
            return unit ? 'expansion_module.' + unit + '.key.' + key : 'linekey.' + key;
        } },
        models: { 'T41S': 6, 'T42S': 6, 'T46S': 10, 'T48S': 29, 'T53W': 8, 'T54W': 10, 'T57W': 29, 'T27G': 6 }
    });

    // Fanvil: "Fanvil X4U 2.12.1 0c383e123456".
    vendors.push({
        name: 'Fanvil',
        ouis: ['0C383E'],
        agents: [{ re: /^Fanvil\s+(\S+)\s+([0-9][0-9.]*)/i, model: 1, version: 2 }],
        dhcp: [/^fanvil[\s_-]*([A-Z][0-9]\w*)?/i],
        sip: true,
        // The text key syntax: key name, index and group ("Fkey 3 1").
        keys: { count: 6, name: function (key) { return 'Fkey ' + key + ' 1'; } },
        models: { 'X3S': 2, 'X4U': 12, 'X5U': 16, 'X6U': 20, 'X7': 30 }
    });

    // Grandstream: "Grandstream Model HW GXP2170 SW 1.0.9.135 DevId
    // 000b82123456" over HTTP (newer hardware adds its revision after the
    // model: "HW GRP2614 V1.0A SW 1.0.5.15"), "Grandstream GXP2170
    // 1.0.9.135" in SIP; DHCP "Grandstream GXP2170 dslforum.org"; TFTP
    // "cfg000b82123456" and "cfg000b82123456.xml".
    vendors.push({
        name: 'Grandstream',
        ouis: ['000B82', 'C074AD', 'EC74D7'],
        agents: [
            { re: /^Grandstream\s+Model\s+HW\s+(\S+)(?:\s+V\S+)?\s+SW\s+([0-9][0-9.]*)/i, model: 1, version: 2 },
            { re: /^Grandstream\s+(?!Model\b)(\S+)\s+([0-9][0-9.]*)/i, model: 1, version: 2 }
        ],
        dhcp: [/^Grandstream\s+(\S+)/i],
        files: [{ re: /^cfg([0-9a-f]{12})(?:\.xml)?$/i, mac: 1 }],
        sip: true,
        // The XML item syntax names a key by its index ("pks.3").
        keys: { count: 6, name: function (key) { return String(key); } },
        models: { 'GXP2130': 8, 'GXP2140': 4, 'GXP2160': 6, 'GXP2170': 12, 'GRP2614': 16, 'GRP2616': 24 }
    });

    // Panasonic: "Panasonic_KX-HDV230/02.000 (0080f0123456)" over HTTP,
    // a hyphen instead of the underscore in some SIP User-Agents; TFTP
    // "Config0080F0123456.cfg" and the model file "KX-HDV230.cfg".
    vendors.push({
        name: 'Panasonic',
        ouis: ['0080F0', '080023'],
        agents: [{ re: /^Panasonic[_-](KX-[A-Z0-9]+)\/(\S+)/i, model: 1, version: 2 }],
        dhcp: [/^Panasonic[\s_-]*(KX-[A-Z0-9]+)?/i],
        files: [{ re: /^Config([0-9A-F]{12})\.cfg$/i, mac: 1 }, { re: /^(KX-[A-Z0-9]+)\.cfg$/i, model: 1 }],
        sip: true,
        normalise: upper,
        keys: { count: 12, name: function (key) { return 'Flex' + key; } },
        models: { 'KX-HDV130': 2, 'KX-HDV230': 24, 'KX-HDV330': 24, 'KX-HDV430': 24, 'KX-UT136': 24 }
    });

    // Polycom: "FileTransport PolycomVVX-VVX_410-UA/5.9.5.0614
    // Type/Application" when it fetches files, "PolycomVVX-VVX_410-UA/5.9.5"
    // in SIP, older SoundPoint phones as "PolycomSoundPointIP-SPIP_650-UA".
    // The product names have no underscore (VVX410, SPIP650). Its TFTP
    // files: "000000000000.cfg", "<mac>.cfg" (the maker of which only the
    // MAC address tells), "<mac>-phone.cfg", "<mac>-directory.xml".
    vendors.push({
        name: 'Polycom',
        ouis: ['0004F2', '64167F', '482567'],
        agents: [{ re: /Polycom[A-Za-z]*-([A-Za-z]+_?[0-9]+\w*)-UA\/([0-9][0-9.]*)/, model: 1, version: 2 }],
        dhcp: [/^Polycom[\s_-]*(?:[A-Za-z]+IP-|VVX-)?([A-Za-z]+_?[0-9]+)?/i],
        files: [
            { re: /^0{12}\.cfg$/ },
            { re: /^([0-9a-f]{12})-(?:phone|license|directory|calls|boot)\.(?:cfg|xml)$/i, mac: 1 }
        ],
        normalise: noUnderscore,
        keys: { count: 12, name: function (key) { return String(key); } },
        models: { 'VVX150': 2, 'VVX250': 4, 'VVX300': 6, 'VVX350': 6, 'VVX400': 12, 'VVX410': 12, 'VVX450': 12,
                  'VVX500': 12, 'VVX600': 16 }
    });

    // The SPA phones: "Cisco/SPA504G-7.5.5 (00562B123456)(CCQ16090JJ5)",
    // earlier ones "Linksys/SPA942-6.1.5(a) (4FS00F102374)". Their default
    // profile rule asks for "spa<model>.cfg" (spa504G.cfg).
    vendors.push({
        name: 'Cisco',
        ouis: ['000E08'],
        agents: [{ re: /^(Cisco|Linksys)\/(SPA\w+)-([0-9]\S*)/i, vendor: 1, model: 2, version: 3 }],
        dhcp: [/^(?:Cisco|Linksys)[\s_-]*(SPA[-\w]+)/i],
        files: [{ re: /^spa([0-9]{3}\w*)\.(?:cfg|xml)$/i, model: function (m) { return 'SPA' + m[1]; } }],
        normalise: function (model) { return model.replace(/-/g, '').toUpperCase(); },
        // Keys by number, keys of an expansion unit as key-unit.
        keys: { count: 4, name: function (key, unit) { return unit ? key + '-' + unit : String(key); } },
        models: { 'SPA303': 3, 'SPA504G': 4, 'SPA508G': 8, 'SPA509G': 12, 'SPA525G2': 5, 'SPA942': 4 }
    });

    // ALE DeskPhones: "ALE M7 1.50.30.2021 (3c28a6123456)"; earlier phones
    // of the maker give "Alcatel-Lucent" as their name.
    vendors.push({
        name: 'ALE',
        ouis: ['00809F', '3C28A6'],
        agents: [{ re: /^(?:ALE|Alcatel-Lucent)[\s_/-]+(\w+)[\s/]+v?([0-9][0-9.]*)/i, model: 1, version: 2 }],
        dhcp: [/^(?:ALE|Alcatel)[\s_-]*([A-Z]*[0-9]\w*)?/i],
        keys: { count: 6, name: function (key) { return String(key); } },
        models: { 'M3': 4, 'M5': 6, 'M7': 8, 'M8': 8, 'H3P': 4, 'H6': 6 }
    });

    // Aastra: "Aastra6757i MAC:00-08-5D-23-73-01 V:3.3.1.4322-SIP" when it
    // fetches files, "Aastra 6757i/3.3.1.4322" in SIP, DHCP vendor class
    // "AastraIPPhone6757i"; Mitel's later phones the same with "Mitel". Its
    // TFTP files: "aastra.cfg", "<model>.cfg" (6757i.cfg) and "<MAC>.cfg".
    vendors.push({
        name: 'Aastra',
        ouis: ['00085D'],
        agents: [
            { re: /^(Aastra|Mitel)\s?(\w+)\s+MAC:[0-9A-F-]+\s+V:([0-9][0-9.]*)/i, vendor: 1, model: 2, version: 3 },
            { re: /^(Aastra|Mitel)\s+(\w+)\/([0-9][0-9.]*)/i, vendor: 1, model: 2, version: 3 }
        ],
        dhcp: [/^(?:Aastra|Mitel)IPPhone(\w+)/i],
        files: [{ re: /^aastra\.cfg$/i }, { re: /^(6[0-9]{3}i?)\.cfg$/i, model: 1 }],
        // 67xx phones have soft keys, 68xx top soft keys; expansion keys
        // are named by module and key.
        keys: { count: 6, name: function (key, unit, model) {
            if (unit) return 'expmod' + unit + ' key' + key;
            return (/^68/.test(model || '') ? 'topsoftkey' : 'softkey') + key;
        } },
        models: { '6731i': 8, '6737i': 6, '6739i': 6, '6753i': 6, '6755i': 6, '6757i': 6, '6865i': 8,
                  '6867i': 10, '6869i': 12 }
    });

    // Htek: "Htek UC926 2.0.4.4.49 00:1f:c1:12:34:56".
    vendors.push({
        name: 'Htek',
        ouis: ['001FC1'],
        agents: [{ re: /^Htek\s+(\S+)\s+([0-9][0-9.]*)/i, model: 1, version: 2 }],
        dhcp: [/^Htek[\s_-]*(\w+)?/i],
        sip: true,
        models: { 'UC902': 2, 'UC912': 4, 'UC923': 6, 'UC924': 8, 'UC926': 10 }
    });

    // VTech: "VTech VSP736 1.1.4.0-0 0011a0123456".
    vendors.push({
        name: 'VTech',
        ouis: ['0011A0'],
        agents: [{ re: /^VTech\s+(\S+)\s+([0-9][0-9.\-]*)/i, model: 1, version: 2 }],
        dhcp: [/^VTech[\s_-]*(\w+)?/i],
        keys: { count: 6, name: function (key) { return String(key); } },
        models: { 'VSP715': 2, 'VSP725': 4, 'VSP735': 6, 'VSP736': 6 }
    });

    // The makers whose phones name themselves plainly, "<maker> <model>
    // <version>" or with slashes.
    ['drux', 'Maxwell', 'shandong'].forEach(function (name) {
        vendors.push({
            name: name,
            ouis: [],
            agents: [{ re: new RegExp('^' + name + '[\\s_/-]+(\\w[\\w-]*)[\\s/]+v?([0-9][0-9.]*)', 'i'),
                       model: 1, version: 2 }],
            dhcp: [new RegExp('^' + name + '[\\s_-]*(\\w+)?', 'i')],
            keys: { count: 8, name: function (key) { return String(key); } },
            models: {}
        });
    });

    function byName(name) {
        var wanted = String(name || '').toLowerCase();
        for (var i = 0; i < vendors.length; i++) {
            if (vendors[i].name.toLowerCase() === wanted) return vendors[i];
            // The SPA phones also go by their first maker's name, Aastra's
            // later phones by Mitel.
            if (vendors[i].name === 'Cisco' && wanted === 'linksys') return vendors[i];
            if (vendors[i].name === 'Aastra' && wanted === 'mitel') return vendors[i];
        }
        return null;
    }

    function byMac(mac) {
        var oui = String(mac || '').replace(/[^0-9A-Fa-f]/g, '').substring(0, 6).toUpperCase();
        if (oui.length < 6) return null;
        for (var i = 0; i < vendors.length; i++)
            if (vendors[i].ouis.indexOf(oui) >= 0) return vendors[i];
        return null;
    }

    // The vendor's name as the phone gave it where it differs (Linksys,
    // Mitel), else ours.
    function vendorName(vendor, said) {
        if (said && said.toLowerCase() !== vendor.name.toLowerCase()) {
            var other = said.charAt(0).toUpperCase() + said.substring(1).toLowerCase();
            return other;
        }
        return vendor.name;
    }

    function modelName(vendor, model) {
        return model ? (vendor.normalise || plain)(model) : '';
    }

    function answer(vendor, said, model, version) {
        return { vendor: vendorName(vendor, said), model: modelName(vendor, model || ''), version: version || '' };
    }

    // The phone behind a User-Agent (HTTP or SIP), or null.
    function fromAgent(text) {
        text = String(text || '');
        for (var i = 0; i < vendors.length; i++) {
            var agents = vendors[i].agents || [];
            for (var j = 0; j < agents.length; j++) {
                var m = agents[j].re.exec(text);
                if (m)
                    return answer(vendors[i], agents[j].vendor ? m[agents[j].vendor] : '', m[agents[j].model],
                                  m[agents[j].version]);
            }
        }
        return null;
    }

    // The phone behind a DHCP vendor class (option 60) or, failing that,
    // its host name; then the maker of its MAC address.
    function fromDhcp(mac, vendorClass, hostName) {
        var texts = [String(vendorClass || ''), String(hostName || '')];
        for (var t = 0; t < texts.length; t++) {
            if (texts[t] === '') continue;
            for (var i = 0; i < vendors.length; i++) {
                var forms = vendors[i].dhcp || [];
                for (var j = 0; j < forms.length; j++) {
                    var m = forms[j].exec(texts[t]);
                    if (m) return answer(vendors[i], '', m[1], '');
                }
            }
        }
        var vendor = byMac(mac);
        return vendor ? answer(vendor, '', '', '') : null;
    }

    // The twelve hex digits of a MAC address in a file name, when they
    // stand alone (not inside a longer run of hex digits).
    function macIn(name) {
        var m = /(?:^|[^0-9A-Fa-f])([0-9A-Fa-f]{12})(?![0-9A-Fa-f])/.exec(name);
        return m ? m[1].toUpperCase() : '';
    }

    // The phone behind a TFTP file name: {vendor, model, mac}, or null.
    function fromFile(name) {
        var base = String(name || '').replace(/^.*\//, '');
        for (var i = 0; i < vendors.length; i++) {
            var files = vendors[i].files || [];
            for (var j = 0; j < files.length; j++) {
                var m = files[j].re.exec(base);
                if (!m) continue;
                var model = typeof files[j].model === 'function' ? files[j].model(m)
                          : files[j].model ? m[files[j].model] : '';
                var mac = files[j].mac ? m[files[j].mac].toUpperCase() : '';
                // Another maker's MAC address in a name of this form: the
                // address tells the maker.
                var owner = byMac(mac);
                var found = owner && owner !== vendors[i] ? answer(owner, '', '', '') : answer(vendors[i], '', model, '');
                found.mac = mac;
                return found;
            }
        }
        // Any other name with a MAC address of a maker we know.
        var mac = macIn(base);
        var vendor = mac && mac !== '000000000000' ? byMac(mac) : null;
        if (!vendor) return null;
        var other = answer(vendor, '', '', '');
        other.mac = mac;
        return other;
    }

    // The rules of the provisioning rules file (and the files it
    // includes) that TFTP may serve, in the order the exchange tries them:
    // by rule name, and within a rule by pattern. A rule that wants a
    // User-Agent is left out: a TFTP request has none.
    function tftpRules() {
        var rules = {};
        function read(name, depth) {
            var root = Xml.parse(system.getPage(name, 0, ''));
            if (!root || root.name !== 'plug-and-play' || depth > 8) return;
            root.children.forEach(function (child) {
                if (child.name === 'include') read(child.text, depth + 1);
                else if (child.name === 'file' && child.attributes.name) rules[child.attributes.name] = readRule(child);
            });
        }
        var file = 'pnp.xml';
        try { file = system.setting('pnp_description') || file; } catch (e) { }
        read(file, 0);
        return Object.keys(rules).sort().map(function (name) {
            rules[name].name = name;
            return rules[name];
        }).filter(function (rule) { return rule.tftp && rule.agent === ''; });
    }

    function readRule(e) {
        var rule = { encoding: e.attributes.encoding || '', patterns: {}, tftp: true, agent: '' };
        e.children.forEach(function (c) {
            if (c.name === 'pattern' && c.text !== '') {
                var at = c.attributes.mac;
                rule.patterns[c.text] = at !== undefined && at !== '' ? parseInt(at, 10) || 0 : -1;
            } else if (c.name === 'macpos') {
                for (var p in rule.patterns) rule.patterns[p] = parseInt(c.text, 10) || 0;
            } else if (c.name === 'protocol') {
                rule.tftp = c.text.split(',').some(function (item) { return item.trim().toLowerCase() === 'tftp'; });
            } else if (c.name === 'user-agent') {
                rule.agent = c.text;
            }
        });
        return rule;
    }

    // A pattern of the rules file: '?' is any character, '#' a hex digit,
    // anything else itself in either case; both end together.
    function patternMatches(text, pattern) {
        if (text.length !== pattern.length) return false;
        for (var i = 0; i < pattern.length; i++) {
            var p = pattern.charAt(i), c = text.charAt(i);
            if (p === '?') continue;
            if (p === '#') { if (!/[0-9A-Fa-f]/.test(c)) return false; continue; }
            if (p.toLowerCase() !== c.toLowerCase()) return false;
        }
        return true;
    }

    // The tail of the name a pattern is compared with: as many segments
    // as the pattern has.
    function tail(name, pattern) {
        var parts = name.split('/');
        var n = pattern.split('/').length;
        return parts.length <= n ? name : parts.slice(parts.length - n).join('/');
    }

    // The template the rules file names for a file that TFTP may serve:
    // {template, encoding, mac}, or null.
    function ruleFor(name) {
        var rules = tftpRules();
        for (var i = 0; i < rules.length; i++) {
            var patterns = Object.keys(rules[i].patterns).sort();
            for (var j = 0; j < patterns.length; j++) {
                var candidate = tail(name, patterns[j]);
                if (!patternMatches(candidate, patterns[j])) continue;
                var at = rules[i].patterns[patterns[j]];
                var mac = at >= 0 ? candidate.substring(at, at + 12).toUpperCase() : '';
                var usable = /^[0-9A-F]{12}$/.test(mac) && mac !== '000000000000';
                return { template: rules[i].name, encoding: rules[i].encoding, mac: usable ? mac : '' };
            }
        }
        return null;
    }

    // getVendorModelTftp: the phone behind the file name, and what to send:
    // the template that the rules file names for the file when one of its
    // rules lets TFTP serve it. A phone with a MAC address is listed among
    // the new phones.
    function tftp(file) {
        var name = String(file || '');
        var phone = fromFile(name);
        var rule = ruleFor(name);
        if (!phone && !rule) return null;
        var out = phone || { vendor: '', model: '', version: '', mac: '' };
        out.response = '';
        out.encoding = '';
        if (rule) {
            out.response = system.getPage(rule.template, 0, '');
            out.encoding = rule.encoding;
            if (!out.mac) out.mac = rule.mac;
        }
        out.show = out.mac !== '';
        return out;
    }

    // getVendorModelSip: the parameters of a ua-profile SUBSCRIBE. Phones
    // that take their provisioning address from the final NOTIFY get the
    // exchange's web address; they then ask for their usual file names
    // there.
    function sip(vendorText, model, version) {
        var vendor = byName(vendorText);
        if (!vendor) return null;
        var out = answer(vendor, String(vendorText), String(model || '').replace(/^SIP-/i, ''), String(version || ''));
        out.url = vendor.sip ? 'http://{http}/' : '';
        out.notify = false;
        return out;
    }

    // The key name a vendor's writer reads for key position (1, 2 ...),
    // on an expansion unit when unit is given; '' when the vendor's key
    // names are not plain positions.
    function keyName(vendorText, model, position, unit) {
        var vendor = byName(vendorText);
        if (!vendor || !vendor.keys) return '';
        return vendor.keys.name(position, unit, model);
    }

    // getButtons: a first key list for a model, in the form the button
    // templates store: its own line on the first key, the others left to
    // the template's defaults.
    function buttons(vendorText, model) {
        var vendor = byName(vendorText);
        if (!vendor || !vendor.keys) return '';
        var count = vendor.models[modelName(vendor, String(model || ''))] || vendor.keys.count;
        var list = [];
        for (var key = 1; key <= count; key++)
            list.push({ number: vendor.keys.name(key, 0, model), type: key === 1 ? 'private' : 'none',
                        parameter: '', pickup: '', label: '', identity: key === 1 ? '1' : '', mode: '' });
        return JSON.stringify({ buttons: list });
    }

    // getVendorAndModels: every vendor whose keys the exchange writes,
    // with the models we know.
    function vendorsAndModels() {
        return JSON.stringify(vendors.filter(function (v) { return !!v.keys; }).map(function (v) {
            return { vendor: v.name, models: Object.keys(v.models) };
        }));
    }

    return {
        fromAgent: fromAgent, fromDhcp: fromDhcp, fromFile: fromFile, tftp: tftp, sip: sip,
        keyName: keyName, buttons: buttons, vendorsAndModels: vendorsAndModels, byName: byName
    };
})();

system.getVendorModelHttp = function (mac, agent) { return Model.fromAgent(agent); };
system.getVendorModelDhcp = function (mac, vendorClass, hostName) { return Model.fromDhcp(mac, vendorClass, hostName); };
system.getVendorModelTftp = function (file) { return Model.tftp(file); };
system.getVendorModelSip = function (vendor, model, version) { return Model.sip(vendor, model, version); };
system.getButtons = function (vendor, model) { return Model.buttons(vendor, model); };
system.getVendorAndModels = function () { return Model.vendorsAndModels(); };
