// The system administrator's list of domains: create, open, delete.
import {api, require_session, navigation, say, el} from './pages.js';

const created_answers = {
  empty: 'Please enter a name for the domain.',
  name: 'This is not a valid domain name.',
  exists: 'A domain of that name exists already.',
};

async function open_domain(name) {
  await api('POST', 'system/session', {name: 'domain', value: name}).catch(() => false);
  location.href = '/adm_accounts.htm#' + encodeURIComponent(name);
}

async function show() {
  const domains = Object.values(await api('GET', 'system/domains'))
    .sort((a, b) => a.name.localeCompare(b.name));
  const rows = domains.map(d => el('tr', {'data-domain': d.name},
    el('td', {}, el('a', {href: '#', onclick: e => { e.preventDefault(); open_domain(d.name); }}, d.name)),
    el('td', {}, (d.alias || []).join(', ')),
    el('td', {class: 'text-end'},
      el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': d.name, onclick: () => remove(d.name)},
        'Delete'))));
  document.getElementById('domains').replaceChildren(...rows);
}

async function remove(name) {
  if (!confirm('Delete domain ' + name + ' with all its accounts?'))
    return;
  try {
    await api('DELETE', 'system/domains/' + encodeURIComponent(name));
    say('Domain ' + name + ' deleted.', 'success');
  } catch (e) {
    say('The domain was not deleted: ' + e.message);
  }
  await show();
}

document.getElementById('create').addEventListener('submit', async event => {
  event.preventDefault();
  const input = document.getElementById('domain_name');
  const name = input.value.trim();
  try {
    const answer = await api('POST', 'system/domains', [name]);
    if (answer === 'ok') {
      say('Domain ' + name + ' created.', 'success');
      input.value = '';
    } else {
      say(created_answers[answer] || 'The domain was not created.');
    }
  } catch (e) {
    say('The domain was not created: ' + e.message);
  }
  await show();
});

const s = await require_session('admin');
navigation(s);
await show();
