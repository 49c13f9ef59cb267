// The phones registered for the accounts of a domain.
import {api, require_session, navigation, say, el, page_domain} from './pages.js';

const $ = id => document.getElementById(id);
let domain = '';

// A span of seconds as "1 h 02 min", "3 min 05 s" or "42 s".
function span(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s >= 3600)
    return Math.floor(s / 3600) + ' h ' + String(Math.floor(s % 3600 / 60)).padStart(2, '0') + ' min';
  if (s >= 60)
    return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
  return s + ' s';
}

async function load() {
  try {
    const list = await api('GET', 'domain/' + encodeURIComponent(domain) + '/registrations');
    list.sort((a, b) => a.user.localeCompare(b.user, undefined, {numeric: true}));
    $('registrations').replaceChildren(...(list.length ? list.map(r => el('tr', {'data-user': r.user},
      el('td', {}, r.user), el('td', {class: 'text-break'}, r.ua),
      el('td', {class: 'text-break'}, r.contact || r.adr),
      el('td', {}, span(r.total)), el('td', {}, r.expires > 0 ? span(r.expires) : 'expired')))
      : [el('tr', {}, el('td', {colspan: 5, class: 'text-muted'}, 'No phone is registered.'))]));
  } catch (e) {
    say('The registrations could not be read: ' + e.message);
  }
}

$('refresh').addEventListener('click', load);
const s = await require_session('admin', 'domain');
navigation(s);
domain = await page_domain(s);
$('domain').textContent = domain;
await load();
