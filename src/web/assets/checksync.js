// The Event text of the NOTIFY that tells a registered phone to read its
// configuration again: system.checksync(User-Agent, reboot) answers it for
// the phone's maker, reboot true when the phone is to restart as well.
// Everything of ours lives in the one global CheckSync.
var CheckSync = (function () {
    // By the first word of the User-Agent (the maker's name), in lower
    // case: the event for a re-read and the event for a restart.
    var events = {
        // The SPA phones take "resync" and "reboot" as events of their own.
        cisco: { sync: 'resync', reboot: 'reboot' },
        linksys: { sync: 'resync', reboot: 'reboot' },
        // Aastra phones read "check-sync" alone and restart when the
        // configuration they read wants it.
        aastra: { sync: 'check-sync', reboot: 'check-sync' },
        mitel: { sync: 'check-sync', reboot: 'check-sync' },
        // Polycom phones re-read on "check-sync" and restart with the
        // reboot parameter.
        polycom: { sync: 'check-sync', reboot: 'check-sync;reboot=true' },
        // Grandstream phones re-read on "resync" and restart on
        // "check-sync".
        grandstream: { sync: 'resync', reboot: 'check-sync' }
    };
    // The others (Yealink, Fanvil, Htek, Panasonic, ALE, VTech ...) read
    // the reboot parameter of "check-sync".
    var usual = { sync: 'check-sync;reboot=false', reboot: 'check-sync;reboot=true' };

    // The maker's name: the User-Agent up to its first blank, slash,
    // underscore or hyphen ("Cisco/SPA504G-7.5.5", "Panasonic_KX-HDV230"),
    // Polycom's also after "FileTransport ".
    function maker(agent) {
        var text = String(agent || '').replace(/^FileTransport\s+/i, '');
        var word = /^[A-Za-z]+/.exec(text);
        if (!word) return '';
        var name = word[0].toLowerCase();
        return name.indexOf('polycom') === 0 ? 'polycom' : name;
    }

    function event(agent, reboot) {
        var forms = events[maker(agent)] || usual;
        return reboot === true ? forms.reboot : forms.sync;
    }

    return { event: event };
})();

system.checksync = function (agent, reboot) { return CheckSync.event(agent, reboot); };
