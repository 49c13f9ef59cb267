// A user's calls, newest first, in pages: missed calls stand out until
// they are marked read; a call can be taken off the list.
import {api, require_session, navigation, say, el, local_time, talk_time, count} from './pages.js';

const $ = id => document.getElementById(id);
const page_size = 25;
let page = 1;
let me = '';

// Which way a call went, seen from the user.
function kind(call) {
  if (call.call_type === 'm')
    return 'missed';
  const from_me = call['from-number'] === me;
  return from_me ? 'outgoing' : 'incoming';
}

async function change(call, what, text) {
  try {
    await api('POST', 'user/self/history?id=' + call.id, what);
    if (text)
      say(text, 'success');
  } catch (e) {
    say('The call list was not changed: ' + e.message);
  }
  await load();
}

async function load() {
  const filter = $('search').value.trim();
  const answer = await api('GET', 'user/self/history?page=' + page + '&size=' + page_size +
                           (filter ? '&filter=' + encodeURIComponent(filter) : ''));
  const pages = Math.max(1, Math.ceil(answer.total / page_size));
  $('calls').replaceChildren(...answer.data.map(c => {
    const k = kind(c);
    const other = k === 'outgoing' ? [c['to-name'], c['to-number']] : [c['from-name'], c['from-number']];
    const unread = k === 'missed' && c.read === '';
    return el('tr', {'data-call': c.id, 'data-kind': k, class: unread ? 'table-warning' : ''},
      el('td', {}, k),
      el('td', {}, other[0] && other[0] !== other[1] ? other[0] + ' (' + other[1] + ')' : other[1] || ''),
      el('td', {class: 'text-nowrap'}, local_time(c.start)),
      el('td', {}, c.connect ? talk_time(c.connect, c.end) : ''),
      el('td', {class: 'text-end text-nowrap'},
        unread ? el('button', {class: 'btn btn-sm btn-outline-primary me-1', 'data-read': c.id,
                               onclick: () => change(c, {read: 'true'})}, 'Mark read') : '',
        el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': c.id,
                      onclick: () => change(c, {deleted: 'true'}, 'The call was taken off the list.')}, 'Remove')));
  }));
  $('page_info').textContent = count(answer.total, 'call', 'calls') + ', page ' + page + ' of ' + pages;
  $('previous').disabled = page <= 1;
  $('next').disabled = page >= pages;
}

let typing = 0;
$('search').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(() => { page = 1; load(); }, 250); });
$('previous').addEventListener('click', () => { page--; load(); });
$('next').addEventListener('click', () => { page++; load(); });

const s = await require_session('user');
navigation(s);
me = s.luser;
try {
  await load();
} catch (e) {
  say('The call list could not be read: ' + e.message);
}
