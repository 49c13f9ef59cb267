// A user's mailbox: the messages, newest first, played in the page (which
// marks them read) or opened as a fax, and deleted.
import {api, require_session, navigation, say, el, local_time} from './pages.js';

const $ = id => document.getElementById(id);
const listed_at_most = 100;

function seconds(text) {
  const s = Math.round(Number(text) || 0);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

const file_of = id => '/rest/user/self/message/' + id;

async function load() {
  const messages = Object.entries(await api('GET', 'user/self/messages?page=1&size=' + listed_at_most))
    .map(([id, m]) => ({id, ...m})).reverse();
  $('messages').replaceChildren(...(messages.length ? messages.map(m => {
    const fresh = m.isnew !== 'false';
    const from = m.cnam ? m.cnam + ' (' + m.ani + ')' : (m.ani || m.from);
    return el('tr', {'data-message': m.id, class: fresh ? 'fw-bold' : ''},
      el('td', {}, from, m.type === 'fax' ? ' (fax)' : '', fresh ? el('span', {class: 'badge bg-primary ms-2'}, 'new') : ''),
      el('td', {class: 'text-nowrap'}, local_time(m.start)),
      el('td', {}, m.type === 'fax' ? '' : seconds(m.duration)),
      el('td', {class: 'text-end text-nowrap'},
        m.type === 'fax'
          ? el('a', {class: 'btn btn-sm btn-outline-primary me-1', href: file_of(m.id) + '?mark=read', target: '_blank'},
               'Open')
          : el('button', {class: 'btn btn-sm btn-outline-primary me-1', 'data-play': m.id, onclick: () => play(m, from)},
               'Play'),
        el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': m.id, onclick: () => remove(m)},
          'Delete')));
  }) : [el('tr', {}, el('td', {colspan: 4, class: 'text-muted'}, 'No messages.'))]));
}

async function play(message, from) {
  $('player_from').textContent = from;
  $('player_box').hidden = false;
  const player = $('player');
  player.src = file_of(message.id) + '?mark=read';
  try {
    await player.play();
  } catch (e) {
    // A browser that may not start sound by itself leaves the controls.
  }
  await load();
}

async function remove(message) {
  if (!confirm('Delete this message?'))
    return;
  try {
    await api('DELETE', 'user/self/message/' + message.id);
    say('The message was deleted.', 'success');
    if ($('player').src.includes('/message/' + message.id + '?')) {
      $('player').removeAttribute('src');
      $('player_box').hidden = true;
    }
  } catch (e) {
    say('The message was not deleted: ' + e.message);
  }
  await load();
}

const s = await require_session('user');
navigation(s);
await load();
