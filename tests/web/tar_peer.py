# Writes a configuration backup with Python's tarfile module to standard
# output. Standard input is one JSON object:
#   {"format": "ustar" | "gnu",
#    "members": [{"name": "domains/", "dir": true},
#                {"name": "domains/5.xml", "data": "<base64>"}, ...],
#    "root": "/path", "paths": ["pbx.xml", "domains", ...]}
# Members are written in the order given, with the mode 0644 (0755 for
# folders) and the time of the 1st of January 2024; then each of "paths"
# that exists below "root", a folder with everything in it, named as given
# (empty files left out: a backup holds none).
import base64
import io
import json
import os
import sys
import tarfile

spec = json.load(sys.stdin)
fmt = tarfile.GNU_FORMAT if spec.get("format") == "gnu" else tarfile.USTAR_FORMAT
out = io.BytesIO()
with tarfile.open(fileobj=out, mode="w", format=fmt) as tar:
    for m in spec["members"]:
        info = tarfile.TarInfo(m["name"])
        info.mtime = 1704067200
        if m.get("dir"):
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
        else:
            data = base64.b64decode(m.get("data", ""))
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    for path in spec.get("paths", []):
        full = os.path.join(spec["root"], path)
        if os.path.exists(full):
            tar.add(full, arcname=path,
                    filter=lambda info: None if info.isfile() and info.size == 0 else info)
sys.stdout.buffer.write(out.getvalue())
