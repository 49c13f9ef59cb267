# Reads one OP_MSG insert from standard input, checks its framing and
# prints the decoded command and call record, one line per value group.
import struct
import sys

import bson

m = sys.stdin.buffer.read()
length, rid, to, op = struct.unpack('<iiii', m[:16])
assert length == len(m) and op == 2013, (length, len(m), op)
flags = struct.unpack_from('<I', m, 16)[0]
assert m[20] == 0, 'the body section comes first'
size = struct.unpack_from('<i', m, 21)[0]
command = bson.decode(m[21:21 + size])
at = 21 + size
assert m[at] == 1, 'then the document sequence'
size = struct.unpack_from('<i', m, at + 1)[0]
assert at + 1 + size == len(m), 'the sequence runs to the end'
end = m.index(b'\0', at + 5)
name = m[at + 5:end].decode()
c = bson.decode(m[end + 1:])
print(flags, command['insert'], command['$db'], name, c['callid'], c['from'], int(c['end'].timestamp() * 1000))
for leg in c['extensionlegs']:
    start = int(leg['start'].timestamp() * 1000) if 'start' in leg else '-'
    print(leg['from'], leg['duration'], start)
print(len(c['recordings']))
