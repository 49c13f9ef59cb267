#!/usr/bin/python3
"""Parses one iCalendar text from standard input with python3-icalendar and
prints what it reads, one JSON object: the method, the events with their
start and end as UTC seconds, summary, description, location, UID, the
organizer, the attendees with their roles, and the alarms' triggers (times as decimal texts)."""
import json
import sys

import icalendar

cal = icalendar.Calendar.from_ical(sys.stdin.buffer.read())
events = []
for ev in cal.walk("VEVENT"):
    attendees = ev.get("ATTENDEE", [])
    if not isinstance(attendees, list):
        attendees = [attendees]
    events.append({
        "start": str(int(ev.decoded("DTSTART").timestamp())),
        "end": str(int(ev.decoded("DTEND").timestamp())),
        "summary": str(ev.get("SUMMARY", "")),
        "description": str(ev.get("DESCRIPTION", "")),
        "location": str(ev.get("LOCATION", "")),
        "uid": str(ev.get("UID", "")),
        "organizer": str(ev.get("ORGANIZER", "")),
        "attendees": [str(a) + " " + str(a.params.get("ROLE", "")) for a in attendees],
        "triggers": [str(a.get("TRIGGER").to_ical(), "ascii") for a in ev.walk("VALARM")],
    })
print(json.dumps({"method": str(cal.get("METHOD", "")), "events": events}))
