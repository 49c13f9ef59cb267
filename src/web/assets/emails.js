// The mails the exchange has scripts write. system.emails.performance()
// sends the performance mail: every night (unless the setting
// email_cpu_report is "false") and when an administrator asks for it on
// the system page, each address of the setting email_list_performance gets
// the last 24 hours of the exchange's counters, their peak and their
// average, with the chart of the call quality. Everything of ours lives in
// the one global Emails.
var Emails = (function () {
    // The counters of the mail, in its order: name and caption.
    var counters = [
        ['cpu_max', 'CPU load, highest'], ['cpu_avg', 'CPU load, average'],
        ['calls_global', 'Calls'], ['legs_global', 'Call legs'],
        ['registrations_global', 'Registrations'], ['subscriptions_global', 'Subscriptions'],
        ['reg_add_global', 'New registrations'], ['reg_sub_global', 'New subscriptions'],
        ['memory_all', 'Memory (kB)'], ['memory_javascript', 'Script memory (kB)'],
        ['sip_all', 'SIP messages'], ['http_all', 'HTTP requests'], ['tcp_syn', 'TCP connections']
    ];

    function setting(name) {
        try { return String(system.setting(name) || ''); } catch (e) { return ''; }
    }
    function html(text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    }

    // The peak and the average of a counter's day (240 slots of six
    // minutes).
    function figures(name) {
        var r = system.resource('global', name) || {};
        var data = r.data instanceof Array ? r.data : [];
        var sum = 0;
        for (var i = 0; i < data.length; i++) sum += data[i];
        return { max: typeof r.max === 'number' ? r.max : 0, average: data.length ? Math.round(sum / data.length) : 0 };
    }

    // The addresses of a ";"-separated list, each {name, adr}.
    function recipients(list) {
        var out = [];
        list.split(';').forEach(function (item) {
            var a = system.parseEmailAdr(item.trim());
            if (a && a.adr) out.push({ name: a.name, adr: a.adr });
        });
        return out;
    }

    function performanceBody(title, chart) {
        var rows = counters.map(function (c) {
            var f = figures(c[0]);
            return '<tr><td>' + html(c[1]) + '</td><td style="text-align:right">' + f.max +
                   '</td><td style="text-align:right">' + f.average + '</td></tr>';
        }).join('\n');
        return '<html><head><title>' + html(title) + '</title></head><body>\n' +
               '<h2>' + html(title) + '</h2>\n<p>The last 24 hours.</p>\n' +
               '<table cellpadding="4"><tr><th></th><th>Peak</th><th>Average</th></tr>\n' + rows + '\n</table>\n' +
               (chart ? '<p>Call quality:</p><img src="cid:mos.png" alt="call quality">\n' : '') +
               '</body></html>';
    }

    function performance() {
        var to = recipients(setting('email_list_performance'));
        if (to.length === 0) return;
        var from = system.parseEmailAdr(setting('email_from')) || { name: '', adr: '' };
        var name = setting('sys_name') || setting('sys_adr') || 'the exchange';
        var title = 'Performance of ' + name;
        var chart = system.resource('global', 'mos');
        var picture = chart && chart.length > 0;
        var body = performanceBody(title, picture);
        to.forEach(function (adr) {
            var mail = { from: { name: from.name, adr: from.adr }, to: adr, subject: title, html: body };
            if (picture) mail.attachments = [{ id: 'mos.png', type: 'image/png', content: chart }];
            system.email(mail);
        });
    }

    return { performance: performance };
})();

system.emails = { performance: function () { Emails.performance(); } };
