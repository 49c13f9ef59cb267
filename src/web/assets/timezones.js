// Time-zone data for phone configuration files: the template word
// {timezone FORMAT} asks system.timezones(format, zone) for the phone's
// zone written in one phone format, where zone holds the zone's rules as
// the exchange keeps them: "gmt-offset" and "dst-offset" in seconds, the
// daylight-saving start and stop ("start-month", "start-day" for a fixed
// day of the month or 0, "start-day-of-week" 1 = Sunday .. 7, "start-week-
// of-month" 1..5 or 9 for the last, "start-time" in seconds of local time,
// and the same for "stop-"), and "server", the time server for the phone.
// Formats:
//   posix    the POSIX TZ rule ("<+01>-1<+02>,M3.5.0/2,M10.5.0/3")
//   yealink  the local_time lines of a Yealink configuration
//   polycom  the tcpIpApp.sntp attributes of a Polycom configuration
//   spa      the time elements of an SPA configuration
//   json     the rules as JSON
// Any other format gives the empty text. Everything of ours lives in the
// one global TimeZones.
var TimeZones = (function () {
    function number(zone, name) {
        var v = zone[name];
        return typeof v === 'number' && isFinite(v) ? Math.floor(v) : 0;
    }
    function two(n) { return (n < 10 ? '0' : '') + n; }

    // The rules of a zone, read once.
    function rules(zone) {
        function side(prefix) {
            return {
                month: number(zone, prefix + '-month'),
                day: number(zone, prefix + '-day'),
                weekday: number(zone, prefix + '-day-of-week'),
                week: number(zone, prefix + '-week-of-month'),
                time: number(zone, prefix + '-time')
            };
        }
        return {
            offset: number(zone, 'gmt-offset'),
            dst: number(zone, 'dst-offset'),
            start: side('start'),
            stop: side('stop'),
            server: typeof zone.server === 'string' ? zone.server : ''
        };
    }
    function xml(text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    }
    function hasDst(r) { return r.dst !== 0 && r.start.month > 0 && r.stop.month > 0; }
    function lastWeek(s) { return s.week > 4; }

    // An offset east of Greenwich as [sign, hours, minutes].
    function parts(seconds) {
        var a = Math.abs(seconds);
        return [seconds < 0 ? '-' : '+', Math.floor(a / 3600), Math.floor(a / 60) % 60];
    }

    // POSIX: a name for the offset, the offset west of Greenwich, the
    // daylight name and its offset when not one hour, and the two rules.
    function posixOffset(seconds) {
        var p = parts(-seconds);
        return (p[0] === '-' ? '-' : '') + p[1] + (p[2] ? ':' + two(p[2]) : '');
    }
    function posixName(seconds) {
        var p = parts(seconds);
        return '<' + p[0] + two(p[1]) + (p[2] ? two(p[2]) : '') + '>';
    }
    var daysBefore = [0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334];
    function posixRule(s) {
        var date = s.day > 0
            ? 'J' + (daysBefore[Math.min(12, Math.max(1, s.month))] + s.day)
            : 'M' + s.month + '.' + Math.min(5, Math.max(1, s.week)) + '.' + ((s.weekday + 6) % 7);
        var h = Math.floor(s.time / 3600), m = Math.floor(s.time / 60) % 60, sec = s.time % 60;
        return date + '/' + h + (m || sec ? ':' + two(m) : '') + (sec ? ':' + two(sec) : '');
    }
    function posix(r) {
        var text = posixName(r.offset) + posixOffset(r.offset);
        if (!hasDst(r)) return text;
        text += posixName(r.offset + r.dst);
        if (r.dst !== 3600) text += posixOffset(r.offset + r.dst);
        return text + ',' + posixRule(r.start) + ',' + posixRule(r.stop);
    }

    // Yealink: weekday rules as month/week/weekday (1 = Monday)/hour,
    // fixed days as month/day/hour; the offset as +h or +h:mm.
    function yealinkWhen(s) {
        var h = Math.floor(s.time / 3600);
        return s.day > 0 ? s.month + '/' + s.day + '/' + h
                         : s.month + '/' + s.week + '/' + ((s.weekday + 5) % 7 + 1) + '/' + h;
    }
    function yealink(r) {
        var p = parts(r.offset);
        var lines = ['local_time.time_zone = ' + (r.offset === 0 ? '0' : p[0] + p[1] + (p[2] ? ':' + two(p[2]) : ''))];
        if (r.server) lines.push('local_time.ntp_server1 = ' + r.server);
        if (!hasDst(r)) {
            lines.push('local_time.summer_time = 0');
        } else {
            lines.push('local_time.summer_time = 1',
                       'local_time.dst_time_type = ' + (r.start.day > 0 ? '0' : '1'),
                       'local_time.start_time = ' + yealinkWhen(r.start),
                       'local_time.end_time = ' + yealinkWhen(r.stop),
                       'local_time.offset_time = ' + Math.floor(r.dst / 60));
        }
        return lines.join('\n') + '\n';
    }

    // Polycom: a weekday rule names the first day from which the weekday
    // counts (1, 8, 15, 22) or the last in the month.
    function polycom(r) {
        var a = [];
        function put(name, value) { a.push('tcpIpApp.sntp.' + name + '="' + value + '"'); }
        if (r.server) put('address', xml(r.server));
        put('gmtOffset', r.offset);
        put('daylightSavings.enable', hasDst(r) ? 1 : 0);
        if (hasDst(r)) {
            put('daylightSavings.fixedDayEnable', r.start.day > 0 ? 1 : 0);
            [['start', r.start], ['stop', r.stop]].forEach(function (x) {
                var s = x[1], fixed = s.day > 0;
                put('daylightSavings.' + x[0] + '.month', s.month);
                put('daylightSavings.' + x[0] + '.date', fixed ? s.day : lastWeek(s) ? 1 : 7 * (s.week - 1) + 1);
                put('daylightSavings.' + x[0] + '.time', Math.floor(s.time / 3600));
                if (!fixed) {
                    put('daylightSavings.' + x[0] + '.dayOfWeek', s.weekday);
                    put('daylightSavings.' + x[0] + '.dayOfWeek.lastInMonth', lastWeek(s) ? 1 : 0);
                }
            });
        }
        return a.join(' ');
    }

    // SPA: month/day/weekday/time, where a weekday (1 = Monday .. 7) is
    // the first one on or after the day, and day -1 counts from the end of
    // the month; a fixed day has weekday 0.
    function spaWhen(s) {
        var h = Math.floor(s.time / 3600), m = Math.floor(s.time / 60) % 60;
        var day = s.day > 0 ? s.day : lastWeek(s) ? -1 : 7 * (s.week - 1) + 1;
        var weekday = s.day > 0 ? 0 : (s.weekday + 5) % 7 + 1;
        return s.month + '/' + day + '/' + weekday + '/' + h + ':' + two(m) + ':00';
    }
    function spa(r) {
        var p = parts(r.offset);
        var text = '<Time_Zone ua="na">GMT' + p[0] + two(p[1]) + ':' + two(p[2]) + '</Time_Zone>\n';
        text += '<Daylight_Saving_Time_Enable ua="na">' + (hasDst(r) ? 'Yes' : 'No') + '</Daylight_Saving_Time_Enable>\n';
        if (hasDst(r)) {
            var save = parts(r.dst);
            text += '<Daylight_Saving_Time_Rule ua="na">start=' + spaWhen(r.start) + ';end=' + spaWhen(r.stop) +
                    ';save=' + save[1] + (save[2] ? ':' + two(save[2]) : '') + '</Daylight_Saving_Time_Rule>\n';
        }
        if (r.server) text += '<Primary_NTP_Server ua="na">' + xml(r.server) + '</Primary_NTP_Server>\n';
        return text;
    }

    var formats = {
        posix: posix, yealink: yealink, polycom: polycom, spa: spa,
        json: function (r) { return JSON.stringify(r); }
    };

    function write(format, zone) {
        var name = String(format || '').toLowerCase();
        var f = Object.prototype.hasOwnProperty.call(formats, name) ? formats[name] : null;
        if (!f || !zone || typeof zone !== 'object' || typeof zone['gmt-offset'] !== 'number') return '';
        return f(rules(zone));
    }

    return { write: write };
})();

system.timezones = function (format, zone) { return TimeZones.write(format, zone); };
