// The SIP trunks a domain can use: its own (created and deleted here) and
// the global ones, with their registration state.
import {api, require_session, navigation, say, el, page_domain} from './pages.js';

const $ = id => document.getElementById(id);
let domain = '';
const resource = () => 'domain/' + encodeURIComponent(domain) + '/domain_trunks';

async function load() {
  const trunks = await api('GET', resource());
  $('trunks').replaceChildren(...trunks.map(t => el('tr', {'data-trunk': t.name},
    el('td', {}, t.name + (t.global === 'true' ? ' (global)' : '')),
    el('td', {}, t.account || ''),
    // The status may hold markup of the server's: shown as text.
    el('td', {}, new DOMParser().parseFromString(t.status1 || '', 'text/html').body.textContent),
    el('td', {class: 'text-end'}, t.own
      ? el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': t.name, onclick: () => remove(t)}, 'Delete')
      : ''))));
}

async function remove(trunk) {
  if (!confirm('Delete trunk ' + trunk.name + '?'))
    return;
  try {
    await api('DELETE', resource() + '?trunk=' + encodeURIComponent(trunk.id));
    say('Trunk ' + trunk.name + ' deleted.', 'success');
  } catch (e) {
    say('The trunk was not deleted: ' + e.message);
  }
  await load();
}

$('create').addEventListener('submit', async event => {
  event.preventDefault();
  const trunk = {};
  for (const input of $('create').querySelectorAll('[data-column]'))
    if (input.value.trim() !== '')
      trunk[input.dataset.column] = input.value.trim();
  try {
    const id = await api('POST', resource(), trunk);
    say(Number(id) > 0 ? 'Trunk ' + trunk.name + ' created.' : 'The trunk was not created.',
        Number(id) > 0 ? 'success' : 'danger');
    if (Number(id) > 0)
      $('create').reset();
  } catch (e) {
    say('The trunk was not created: ' + e.message);
  }
  await load();
});

const s = await require_session('admin', 'domain');
navigation(s);
domain = await page_domain(s);
$('domain').textContent = domain;
await load();
