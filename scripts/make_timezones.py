#!/usr/bin/python3
"""Writes the exchange's zone list "timezones.xml" from the host's tzdata.

Usage: make_timezones.py [zoneinfo folder] > src/web/assets/timezones.xml
       (the folder defaults to /usr/share/zoneinfo; the output is committed)

Zones: "UTC", then the zones of zone.tab (one or more per country). Each
zone's current rule is the POSIX TZ string at the end of its TZif file
("CET-1CEST,M3.5.0,M10.5.0/3"): the standard offset, the daylight offset
and the month/week/weekday rules of the start and the end, start time in
local standard time, end time in local daylight time, as the exchange
reads them (a change outside the day of its rule as said at zone_elements).
The script stops at a rule it does not read (days given as Julian day
numbers, which recent tzdata does not use).

The order decides which zone an exchange picks as its default from the
host's rules when the setting "timezone" is empty: the first zone with the
host's rules wins. The zones of FIRST come first, so that a host in Berlin
gets Europe/Berlin rather than the alphabetically first zone with the same
rules; the others follow by name. Pages list the zones by name whatever
the order.
"""
import os
import re
import sys

FIRST = [
    'UTC', 'Europe/London', 'Europe/Berlin', 'Europe/Paris', 'Europe/Athens', 'Europe/Moscow',
    'America/New_York', 'America/Chicago', 'America/Denver', 'America/Phoenix', 'America/Los_Angeles',
    'America/Anchorage', 'Pacific/Honolulu', 'America/Halifax', 'America/St_Johns', 'America/Sao_Paulo',
    'America/Mexico_City', 'Asia/Dubai', 'Asia/Kolkata', 'Asia/Shanghai', 'Asia/Tokyo', 'Asia/Singapore',
    'Australia/Sydney', 'Australia/Adelaide', 'Australia/Brisbane', 'Australia/Perth', 'Pacific/Auckland',
    'Africa/Johannesburg', 'Africa/Lagos', 'Africa/Cairo',
]

OFFSET = r'([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?'
NAME = r'(?:<[^>]*>|[A-Za-z]{3,})'
RULE = r'M(\d{1,2})\.(\d)\.(\d)(?:/' + OFFSET + r')?'
POSIX = re.compile('^' + NAME + OFFSET + '(?:' + NAME + '(?:' + OFFSET + ')?(?:,' + RULE + ',' + RULE + ')?)?$')


def seconds(sign, hours, minutes, secs):
    value = int(hours) * 3600 + int(minutes or 0) * 60 + int(secs or 0)
    return -value if sign == '-' else value


def posix_rule(path):
    with open(path, 'rb') as f:
        data = f.read()
    lines = data.rstrip(b'\n').split(b'\n')
    return lines[-1].decode('ascii') if len(lines) > 1 else ''


def clock(value):
    """A time of day as the file writes it: hours and minutes."""
    sign = '-' if value < 0 else ''
    value = abs(value)
    return '%s%d:%02d' % (sign, value // 3600, value // 60 % 60)


def zone_elements(rule):
    m = POSIX.match(rule)
    if not m:
        return None
    g = m.groups()
    # POSIX offsets count west of Greenwich; ours east.
    standard = -seconds(*g[0:4])
    out = [('gmt_offset', str(standard))]
    if g[4] is None and g[8] is None:
        out.append(('dst_offset', '0'))
        return out
    daylight = -seconds(*g[4:8]) if g[5] is not None else standard + 3600
    if g[8] is None:
        out.append(('dst_offset', '0'))
        return out
    out.append(('dst_offset', str(daylight - standard)))
    for side, at in (('start', 8), ('stop', 15)):
        month, week, weekday = g[at], g[at + 1], g[at + 2]
        time = seconds(*g[at + 3:at + 7]) if g[at + 4] is not None else 7200
        # The exchange counts the time within the day of the rule. A change
        # a day or more after midnight ("/26") moves to the weekday it falls
        # on (a week off in the years the month ends between the two days);
        # one before midnight ("/-1"), or an end within the first daylight
        # hour of the day, is held at the day's start: an hour late on that
        # night, but never in the wrong week. The end is in daylight time.
        weekday = int(weekday)
        low = daylight - standard if side == 'stop' else 0
        time = max(time, low)
        while time > 86400:
            time -= 86400
            weekday = (weekday + 1) % 7
        out += [('dst_%s_month' % side, month), ('dst_%s_day' % side, '0'),
                ('dst_%s_day_of_week' % side, str(weekday + 1)),
                ('dst_%s_week_of_month' % side, 'last' if week == '5' else week),
                ('dst_%s_time' % side, clock(time))]
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/zoneinfo'
    names = set()
    with open(os.path.join(folder, 'zone.tab'), encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            names.add(line.split('\t')[2].strip())
    version = ''
    try:
        with open(os.path.join(folder, 'tzdata.zi'), encoding='utf-8') as f:
            first = f.readline()
            version = first.split()[-1] if first.startswith('# version') else ''
    except OSError:
        pass
    ordered = [n for n in FIRST if n == 'UTC' or n in names] + sorted(names - set(FIRST))
    print('<?xml version="1.0" encoding="utf-8"?>')
    # The root's "source" names the data; the exchange reads no attribute but "dict".
    print('<timezones source="scripts/make_timezones.py, tzdata %s">' % version)
    for name in ordered:
        elements = zone_elements(posix_rule(os.path.join(folder, name)))
        if elements is None:
            sys.exit('%s: rule not understood' % name)
        body = ''.join('<%s>%s</%s>' % (k, v, k) for k, v in elements)
        print('<zone name="%s">%s</zone>' % (name, body))
    print('</timezones>')


if __name__ == '__main__':
    main()
