// The browser phone: the user's own line in the browser. It talks to the
// exchange over the web socket in the exchange's JSON actions; the sound
// goes between the browser and the exchange directly (WebRTC).
import {require_session, navigation, say} from './pages.js';

const $ = id => document.getElementById(id);
let socket = null;
// The one call at a time: {id, cseq, pc, state}.
let call = null;

function show(state) {
  $('state').textContent = state;
  $('call_button').disabled = state !== 'ready';
  $('hangup_button').hidden = !call || state === 'ringing';
  $('incoming').hidden = state !== 'ringing';
}

function send(action, fields = {}) {
  if (socket?.readyState === WebSocket.OPEN)
    socket.send(JSON.stringify({action, ...fields}));
}

function end(text) {
  if (call?.pc)
    call.pc.close();
  call = null;
  $('remote').srcObject = null;
  show('ready');
  if (text)
    say(text, 'info');
}

// A peer connection with the microphone; its description once the
// browser has gathered its addresses (at most two seconds).
async function connection() {
  const pc = new RTCPeerConnection();
  const microphone = await navigator.mediaDevices.getUserMedia({audio: true});
  for (const track of microphone.getTracks())
    pc.addTrack(track, microphone);
  pc.ontrack = event => { $('remote').srcObject = event.streams[0]; };
  return pc;
}
async function gathered(pc) {
  if (pc.iceGatheringState !== 'complete')
    await new Promise(resolve => {
      const timer = setTimeout(resolve, 2000);
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') {
          clearTimeout(timer);
          resolve();
        }
      });
    });
  return pc.localDescription.sdp;
}

async function dial(number) {
  say('');
  const id = Array.from(crypto.getRandomValues(new Uint8Array(12)), b => b.toString(16).padStart(2, '0')).join('');
  call = {id, state: 'calling', candidates: []};
  show('calling');
  try {
    call.pc = await connection();
    await call.pc.setLocalDescription(await call.pc.createOffer());
    send('sdp-packet', {callid: call.id, to: number, sdp: {sdp: await gathered(call.pc)}});
  } catch (e) {
    end('The call could not be started: ' + e.message);
  }
}

async function answer() {
  const c = call;
  try {
    c.pc = await connection();
    await c.pc.setRemoteDescription({type: 'offer', sdp: c.offer});
    await add_candidates();
    await c.pc.setLocalDescription(await c.pc.createAnswer());
    send('sdp-200ok', {callid: c.id, cseq: c.cseq, sdp: {sdp: await gathered(c.pc)}});
    show('connected');
  } catch (e) {
    send('sip-busy', {callid: c.id, cseq: c.cseq});
    end('The call could not be answered: ' + e.message);
  }
}

async function add_candidates() {
  const pc = call?.pc;
  if (!pc || !pc.remoteDescription)
    return;
  for (const candidate of call.candidates.splice(0))
    await pc.addIceCandidate({candidate, sdpMLineIndex: 0}).catch(() => {});
}

async function received(m) {
  if (m.invitesdp !== undefined) {
    if (call) {
      send('sip-busy', {callid: m.callid, cseq: m.cseq});
      return;
    }
    call = {id: m.callid, cseq: m.cseq, offer: m.invitesdp, state: 'ringing', candidates: []};
    $('caller').textContent = m['from-display'] ? m['from-display'] + ' (' + m['from-user'] + ')' : m['from-user'];
    send('sip-ringing', {callid: m.callid, cseq: m.cseq});
    show('ringing');
    return;
  }
  if (m.candidate !== undefined) {
    // The exchange's address for the current call, which follows its
    // description; kept until the description is in place.
    if (call) {
      call.candidates = [...(call.candidates || []), m.candidate.replace(/^a=/, '').trim()];
      await add_candidates();
    }
    return;
  }
  if (!call || m.callid !== call.id)
    return;
  if (m.sdp !== undefined) {
    if (m.code >= 200) {
      await call.pc.setRemoteDescription({type: 'answer', sdp: m.sdp});
      await add_candidates();
      send('sip-ack', {callid: call.id});
      show('connected');
    } else {
      show('ringing back');
    }
  } else if (m.bye !== undefined || m.cancel !== undefined) {
    if (m.cseq !== undefined)
      send(m.bye !== undefined ? 'bye-response' : 'cancel-response', {callid: call.id, cseq: m.cseq});
    end(call.state === 'calling' && m.cseq === undefined ? 'The call was not answered.' : 'The call has ended.');
  }
}

function open_socket(s) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(scheme + '//' + location.host + '/websocket?domain=' + encodeURIComponent(s.ldomain) +
                         '&user=' + encodeURIComponent(s.luser));
  socket.onopen = () => {
    send('sip-register');
    show('ready');
  };
  socket.onmessage = event => {
    let m;
    try {
      m = JSON.parse(event.data);
    } catch {
      return;
    }
    received(m).catch(e => say('The call failed: ' + e.message));
  };
  socket.onclose = () => {
    end();
    show('disconnected');
    setTimeout(() => open_socket(s), 3000);
  };
}

$('dial').addEventListener('submit', event => { event.preventDefault(); dial($('number').value.trim()); });
$('answer_button').addEventListener('click', answer);
$('reject_button').addEventListener('click', () => {
  send('sip-busy', {callid: call.id, cseq: call.cseq});
  end();
});
$('hangup_button').addEventListener('click', () => {
  send('sip-bye', {callid: call.id});
  end('The call has ended.');
});
setInterval(() => send('wskeepalive'), 30000);

const s = await require_session('user');
navigation(s);
// Browsers give a page its microphone only over https (or on the machine
// itself).
if (!window.isSecureContext)
  say('The phone needs the https address of the exchange for the microphone.', 'warning');
open_socket(s);
