#!/usr/bin/env python3
"""Drives headless chromium through the web pages like a user: reads steps
(one JSON array) on stdin and runs them in one tab, talking DevTools on a
pipe (--remote-debugging-pipe: commands on fd 3, answers on fd 4, each a
JSON text ended by a NUL byte). Dialogs (confirm) are accepted.

usage: page_driver.py PROFILE_DIR [CHROMIUM_OPTION...] < steps.json
(the options go to chromium as they are: --host-resolver-rules=..., ...)
steps:
  ["size", W, H]             the viewport
  ["go", URL]                navigates and waits for the load
  ["wait", JS, SECONDS]      until the expression is truthy (else fails)
  ["type", SELECTOR, TEXT]   clicks into the field, clears it, types TEXT
  ["click", SELECTOR]        a mouse click in the middle of the element
  ["select", SELECTOR, VALUE] picks an option as a user would
  ["file", SELECTOR, PATH]   puts the file into a file input, as a user's choice
  ["idle", SECONDS]          until no request has been open for a moment
  ["shot", PATH]             a PNG screenshot of the page
  ["print", JS]              prints "value <JSON of the result>"
  ["frames"]                 prints "value <JSON list>" of the web socket frames so
                             far, each "in " or "out " and its text
  ["responses", TEXT]        prints "value <JSON list of [status, URL]>" of the
                             answers so far whose URL holds the text
  ["downloads", DIR]         what the pages download from now on is saved in DIR
  ["downloaded", N, SECONDS] until N downloads are complete (else fails); prints
                             "value <JSON list>" of their file names
prints "ok N" after step N, "failed N <reason>" and stops at a failure;
then one "console <text>" per console error or uncaught exception and one
"request <status|error> <url>" per failed request; last "end"."""
import base64, json, os, subprocess, sys, time

profile = sys.argv[1]
options = sys.argv[2:]
steps = json.load(sys.stdin)
to_r, to_w = os.pipe()
from_r, from_w = os.pipe()


def child_fds():
    a, b = os.dup(to_r), os.dup(from_w)
    os.dup2(a, 3)
    os.dup2(b, 4)


browser = subprocess.Popen(
    ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--mute-audio", "--no-first-run",
     # A microphone for the browser phone: the fake device, allowed at once.
     "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
     "--autoplay-policy=no-user-gesture-required",
     "--remote-debugging-pipe", "--user-data-dir=" + profile + "/profile"] + options + ["about:blank"],
    preexec_fn=child_fds, pass_fds=(3, 4),
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=profile))
os.close(to_r)
os.close(from_w)
pending = b""
next_id = 0
session = None
problems = []
responses = []
frames = []
download_names = {}
downloads_done = []
# The requests sent and not yet finished, by id: their URLs and the
# document (loader) each belongs to.
open_requests = {}
last_request = time.time()
loaded = False


def send(method, params, with_session=True):
    global next_id
    next_id += 1
    message = {"id": next_id, "method": method, "params": params}
    if with_session and session:
        message["sessionId"] = session
    os.write(to_w, json.dumps(message).encode() + b"\0")
    return next_id


def event(message):
    global loaded, last_request
    method, p = message.get("method"), message.get("params", {})
    if method == "Network.requestWillBeSent":
        open_requests[p["requestId"]] = (p.get("request", {}).get("url", ""), p.get("loaderId", ""))
        last_request = time.time()
    elif method in ("Network.loadingFinished", "Network.loadingFailed"):
        open_requests.pop(p["requestId"], None)
        last_request = time.time()
    elif method == "Page.frameNavigated" and not p["frame"].get("parentId"):
        # A request of the document the page left may never be reported
        # finished (its answer's head came, its body not yet): it is gone
        # with that document.
        current = p["frame"].get("loaderId", "")
        for key in [k for k, (_, loader) in open_requests.items() if loader and loader != current]:
            del open_requests[key]
    if method == "Page.javascriptDialogOpening":
        send("Page.handleJavaScriptDialog", {"accept": True})
    elif method == "Page.loadEventFired":
        loaded = True
    elif method == "Runtime.exceptionThrown":
        d = p["exceptionDetails"]
        problems.append("console " + d.get("exception", {}).get("description", d.get("text", "")).split("\n")[0])
    elif method == "Runtime.consoleAPICalled" and p.get("type") == "error":
        problems.append("console " + " ".join(str(a.get("value", a.get("description", ""))) for a in p["args"]))
    elif method == "Log.entryAdded" and p["entry"]["level"] == "error":
        problems.append("console " + p["entry"]["text"])
    elif method in ("Network.webSocketFrameReceived", "Network.webSocketFrameSent"):
        frames.append(("in " if method.endswith("Received") else "out ") + p["response"]["payloadData"])
    elif method == "Network.responseReceived":
        responses.append([p["response"]["status"], p["response"]["url"]])
        if p["response"]["status"] >= 400:
            problems.append("request %d %s" % (p["response"]["status"], p["response"]["url"]))
    elif method == "Browser.downloadWillBegin":
        download_names[p["guid"]] = p["suggestedFilename"]
    elif method == "Browser.downloadProgress" and p["state"] == "completed":
        downloads_done.append(download_names.get(p["guid"], p["guid"]))
    elif method == "Network.loadingFailed" and not p.get("canceled"):
        problems.append("request %s %s" % (p.get("errorText"), p.get("requestId")))


def read_one(timeout):
    global pending
    end = time.time() + timeout
    while b"\0" not in pending:
        import select
        left = end - time.time()
        if left <= 0:
            return None
        ready, _, _ = select.select([from_r], [], [], left)
        if not ready:
            return None
        chunk = os.read(from_r, 1 << 20)
        if not chunk:
            raise SystemExit("browser gone")
        pending += chunk
    message, pending = pending.split(b"\0", 1)
    return json.loads(message)


def command(method, params, with_session=True, timeout=30):
    wanted = send(method, params, with_session)
    end = time.time() + timeout
    while time.time() < end:
        m = read_one(end - time.time())
        if m is None:
            break
        if m.get("id") == wanted:
            if "error" in m:
                raise RuntimeError(method + ": " + m["error"].get("message", ""))
            return m.get("result", {})
        if "method" in m:
            event(m)
    raise RuntimeError(method + ": no answer")


def pump(seconds):
    end = time.time() + seconds
    while True:
        m = read_one(max(0, end - time.time()))
        if m is None:
            return
        if "method" in m:
            event(m)


def evaluate(expression):
    r = command("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
    if "exceptionDetails" in r:
        raise RuntimeError("script: " + r["exceptionDetails"].get("text", ""))
    return r["result"].get("value")


def centre(selector):
    box = evaluate("(() => { const e = document.querySelector(%s); if (!e) return null;"
                   # At once: the style sheet asks for smooth scrolling.
                   " e.scrollIntoView({block: 'center', behavior: 'instant'}); const r = e.getBoundingClientRect();"
                   " const x = r.left + r.width / 2, y = r.top + r.height / 2, top = document.elementFromPoint(x, y);"
                   # Mouse events land in the visual viewport, which on a phone
                   # may stand elsewhere than the layout's.
                   " const v = window.visualViewport;"
                   " return [(x - v.offsetLeft) * v.scale, (y - v.offsetTop) * v.scale, r.width * r.height,"
                   " !top || e.contains(top) || top.contains(e) ? '' :"
                   " top.tagName + '#' + top.id + '.' + top.className]; })()" % json.dumps(selector))
    if not box or box[2] == 0:
        raise RuntimeError("no visible " + selector)
    if box[3]:
        raise RuntimeError(selector + " is covered by " + box[3])
    return box


def click(selector, seconds=10):
    # As a person would: the element a page draws after an answer (a form's
    # fields once the account is read) is waited for, a while, not missed.
    end = time.time() + seconds
    while True:
        try:
            x, y, _, _ = centre(selector)
            break
        except RuntimeError:
            if time.time() >= end:
                raise
            pump(0.1)
    for kind in ("mousePressed", "mouseReleased"):
        command("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})


def wait_for(expression, seconds):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if evaluate(expression):
                return
        except RuntimeError:
            pass  # the page is between documents
        pump(0.1)
    raise RuntimeError("timed out waiting for " + expression)


try:
    target = command("Target.createTarget", {"url": "about:blank"}, False)["targetId"]
    session = command("Target.attachToTarget", {"targetId": target, "flatten": True}, False)["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        command(domain + ".enable", {})
    for n, step in enumerate(steps):
        try:
            kind = step[0]
            if kind == "size":
                command("Emulation.setDeviceMetricsOverride",
                        {"width": step[1], "height": step[2], "deviceScaleFactor": 1, "mobile": step[1] < 600})
            elif kind == "go":
                loaded = False
                command("Page.navigate", {"url": step[1]})
                wait_for("document.readyState === 'complete'", 20)
            elif kind == "wait":
                wait_for(step[1], step[2])
            elif kind == "type":
                click(step[1])
                evaluate("document.querySelector(%s).select()" % json.dumps(step[1]))
                command("Input.insertText", {"text": step[2]})
            elif kind == "click":
                click(step[1])
            elif kind == "select":
                evaluate("(() => { const e = document.querySelector(%s); e.value = %s;"
                         " e.dispatchEvent(new Event('change', {bubbles: true})); })()"
                         % (json.dumps(step[1]), json.dumps(step[2])))
            elif kind == "file":
                root = command("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
                node = command("DOM.querySelector", {"nodeId": root, "selector": step[1]})["nodeId"]
                if not node:
                    raise RuntimeError("no " + step[1])
                command("DOM.setFileInputFiles", {"nodeId": node, "files": [step[2]]})
            elif kind == "idle":
                end = time.time() + step[1]
                while open_requests or time.time() - last_request < 0.3:
                    if time.time() > end:
                        raise RuntimeError("requests still open: %d (%s)"
                                           % (len(open_requests), " ".join(sorted(url for url, _ in open_requests.values()))))
                    pump(0.05)
            elif kind == "shot":
                pump(0.3)
                data = command("Page.captureScreenshot", {"format": "png"})["data"]
                with open(step[1], "wb") as f:
                    f.write(base64.b64decode(data))
            elif kind == "frames":
                pump(0.2)
                print("value " + json.dumps(frames), flush=True)
            elif kind == "responses":
                pump(0.2)
                print("value " + json.dumps([r for r in responses if step[1] in r[1]]), flush=True)
            elif kind == "downloads":
                command("Browser.setDownloadBehavior",
                        {"behavior": "allow", "downloadPath": step[1], "eventsEnabled": True}, False)
            elif kind == "downloaded":
                end = time.time() + step[2]
                while len(downloads_done) < step[1]:
                    if time.time() > end:
                        raise RuntimeError("%d of %d downloads complete" % (len(downloads_done), step[1]))
                    pump(0.05)
                print("value " + json.dumps(downloads_done), flush=True)
            elif kind == "print":
                print("value " + json.dumps(evaluate(step[1])), flush=True)
            print("ok %d" % n, flush=True)
        except RuntimeError as e:
            # Where the page stood, for the reader of the failure.
            try:
                where = evaluate("location.pathname + ' ' + (document.getElementById('message')?.textContent || '')")
            except RuntimeError:
                where = "?"
            print("failed %d %s [at %s]" % (n, e, where), flush=True)
            break
    pump(0.5)
finally:
    browser.kill()
    browser.wait()
for p in problems:
    print(p)
print("end")
