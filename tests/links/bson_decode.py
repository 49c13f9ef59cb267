# Reads one OP_QUERY insert from standard input, checks its framing and
# prints the decoded call record, one line per value group.
import struct
import sys

import bson

m = sys.stdin.buffer.read()
length, rid, to, op = struct.unpack('<iiii', m[:16])
assert length == len(m) and op == 2004, (length, len(m), op)
end = m.index(b'\0', 20)
ns = m[20:end].decode()
skip, ret = struct.unpack('<ii', m[end + 1:end + 9])
d = bson.decode(m[end + 9:])
c = d['documents'][0]
print(ns, skip, ret, d['insert'], c['callid'], c['from'], int(c['end'].timestamp() * 1000))
for leg in c['extensionlegs']:
    start = int(leg['start'].timestamp() * 1000) if 'start' in leg else '-'
    print(leg['from'], leg['duration'], start)
print(len(c['recordings']))
