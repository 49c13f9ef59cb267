#!/usr/bin/env python3
"""The browser's side of a call from a page that headless chromium loads:
serves the page on 127.0.0.1 and carries the signalling between the page
and the test through files in DIR (the part the browser phone's own
script plays once it exists).

usage: chromium_peer.py DIR
  prints "PORT n" once it listens;
  POST /offer   the page's offer SDP        -> DIR/offer.sdp
  GET  /answer  DIR/answer.json once the test wrote it (204 before)
  POST /report  one line of the page's state -> appended to DIR/report.txt
                ("audio in N out M played S level L cipher C" 4 times a
                second once connected)
Ends after 60 s by itself."""
import http.server, os, sys, threading

DIR = sys.argv[1]

PAGE = b"""<!doctype html><html><body><script>
const report = t => fetch('/report', {method: 'POST', body: t});
(async () => {
  try {
    const pc = new RTCPeerConnection({iceServers: []});
    // The fake capture device's audio, sent and received.
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    pc.addTrack(stream.getAudioTracks()[0], stream);
    // The received audio plays, so that its level is measured.
    pc.ontrack = e => {
      const a = new Audio();
      a.srcObject = e.streams[0] || new MediaStream([e.track]);
      a.play().catch(x => report('play ' + x));
    };
    pc.oniceconnectionstatechange = () => report('ice ' + pc.iceConnectionState);
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    await fetch('/offer', {method: 'POST', body: pc.localDescription.sdp});
    let frames;
    for (;;) {
      const r = await fetch('/answer');
      if (r.status === 200) { frames = (await r.json()).frames; break; }
      await new Promise(done => setTimeout(done, 50));
    }
    const dtls = pc.getTransceivers()[0].sender.transport;
    if (dtls) dtls.onstatechange = () => report('dtls ' + dtls.state);
    for (const f of frames) {
      if (f.sdp !== undefined) {
        await pc.setRemoteDescription({type: 'answer', sdp: f.sdp});
        report('answer set');
      } else if (f.candidate !== undefined) {
        await pc.addIceCandidate({candidate: f.candidate.trim(), sdpMLineIndex: 0});
        report('candidate added');
      }
    }
    // What the audio did: packets sent, packets received (only those that
    // SRTP let through count), the seconds of it played and their level
    // (0 to 1), and the transport's cipher; 4 times a second.
    setInterval(async () => {
      let inbound = 0, outbound = 0, played = 0, level = 0, cipher = '-';
      (await pc.getStats()).forEach(s => {
        if (s.type === 'inbound-rtp' && s.kind === 'audio') {
          inbound = s.packetsReceived;
          played = s.totalSamplesDuration || 0;
          level = s.audioLevel || 0;
        }
        if (s.type === 'outbound-rtp' && s.kind === 'audio') outbound = s.packetsSent;
        if (s.type === 'transport' && s.srtpCipher) cipher = s.srtpCipher;
      });
      report('audio in ' + inbound + ' out ' + outbound + ' played ' + played + ' level ' + level +
             ' cipher ' + cipher);
    }, 250);
  } catch (e) {
    report('error ' + e);
  }
})();
</script></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body=b"", kind="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/":
            self.reply(200, PAGE, "text/html")
        elif self.path == "/answer":
            path = os.path.join(DIR, "answer.json")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    self.reply(200, f.read(), "application/json")
            else:
                self.reply(204)
        else:
            self.reply(404)

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/offer":
            tmp = os.path.join(DIR, "offer.tmp")
            with open(tmp, "wb") as f:
                f.write(data)
            os.rename(tmp, os.path.join(DIR, "offer.sdp"))
        elif self.path == "/report":
            with open(os.path.join(DIR, "report.txt"), "ab") as f:
                f.write(data.replace(b"\n", b" ") + b"\n")
        self.reply(200)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
threading.Timer(60, server.shutdown).start()
server.serve_forever()
