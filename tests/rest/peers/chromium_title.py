#!/usr/bin/env python3
"""Opens URL in headless chromium and waits until the page's title holds
every word of WANTED (or SECONDS pass), reading the title through the
DevTools protocol on a pipe (--remote-debugging-pipe: commands on fd 3,
answers on fd 4, each a JSON text ended by a NUL byte).

usage: chromium_title.py PROFILE_DIR URL SECONDS WANTED...
prints the last title seen."""
import json, os, subprocess, sys, time

profile, url, seconds, wanted = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4:]
to_browser_r, to_browser_w = os.pipe()
from_browser_r, from_browser_w = os.pipe()


def child_fds():
    commands, answers = os.dup(to_browser_r), os.dup(from_browser_w)
    os.dup2(commands, 3)
    os.dup2(answers, 4)


browser = subprocess.Popen(
    ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--mute-audio",
     "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
     "--user-data-dir=" + profile + "/profile", "about:blank"],
    preexec_fn=child_fds, pass_fds=(3, 4),
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=profile))
os.close(to_browser_r)
os.close(from_browser_w)
pending = b""
next_id = 0


def command(method, params):
    global pending, next_id
    next_id += 1
    os.write(to_browser_w, json.dumps({"id": next_id, "method": method, "params": params}).encode() + b"\0")
    while True:
        while b"\0" not in pending:
            chunk = os.read(from_browser_r, 65536)
            if not chunk:
                raise SystemExit("browser gone")
            pending += chunk
        message, pending = pending.split(b"\0", 1)
        answer = json.loads(message)
        if answer.get("id") == next_id:
            return answer.get("result", {})


title = ""
try:
    target = command("Target.createTarget", {"url": url})["targetId"]
    end = time.time() + seconds
    while time.time() < end:
        for info in command("Target.getTargets", {})["targetInfos"]:
            if info["targetId"] == target:
                title = info["title"]
        if all(w in title.split() for w in wanted):
            break
        time.sleep(0.2)
finally:
    browser.kill()
    browser.wait()
print(title, end="")
