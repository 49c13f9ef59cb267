// The system administrator's settings of the whole exchange and its
// certificates.
import {api, require_session, navigation, say, el, local_time} from './pages.js';

const $ = id => document.getElementById(id);
// The settings as the server holds them; a secret one reads false.
let settings = {};
const shown_at_most = 60;

function setting_row(name, value) {
  const secret = value === false;
  const input = el('input', {class: 'form-control form-control-sm', id: 'setting_' + name, 'data-setting': name,
                             'aria-label': name, ...(secret ? {type: 'password', placeholder: '(kept secret)',
                                                               autocomplete: 'new-password'} : {})});
  input.value = secret ? '' : value;
  return el('tr', {'data-row': name}, el('td', {class: 'text-break'}, el('code', {}, name)), el('td', {}, input));
}

// Only the rows that match the search are in the table; what was typed
// into a row stays while it is hidden.
const rows = new Map();
function render() {
  const words = $('setting_search').value.trim().toLowerCase().split(/\s+/).filter(w => w);
  const matching = Object.keys(settings).filter(name => {
    const text = (name + ' ' + (settings[name] === false ? '' : settings[name])).toLowerCase();
    return words.every(w => text.includes(w));
  });
  const shown = matching.slice(0, shown_at_most).map(name => {
    if (!rows.has(name))
      rows.set(name, setting_row(name, settings[name]));
    return rows.get(name);
  });
  $('setting_rows').replaceChildren(...shown);
  $('setting_info').textContent = matching.length > shown.length
    ? matching.length + ' settings match; the first ' + shown.length + ' are shown. Search to narrow them.'
    : matching.length + ' settings match.';
}

async function load_settings() {
  settings = await api('GET', 'system/config');
  rows.clear();
  render();
}

async function save_settings(event) {
  event.preventDefault();
  const changed = {};
  for (const [name, row] of rows) {
    const input = row.querySelector('input');
    const secret = settings[name] === false;
    if (secret ? input.value !== '' : input.value !== settings[name])
      changed[name] = input.value;
  }
  const names = Object.keys(changed);
  if (names.length === 0) {
    say('No setting was changed.', 'info');
    return;
  }
  try {
    await api('POST', 'system/config', changed);
    say(names.length === 1 ? 'Setting ' + names[0] + ' saved.' : names.length + ' settings saved.', 'success');
  } catch (e) {
    say('The settings were not saved: ' + e.message);
  }
  await load_settings();
}

async function load_certificates() {
  const list = await api('GET', 'system/certs');
  // The issuers and ends of validity come with the lists by use.
  const details = new Map();
  for (const type of new Set(list.map(c => c.type)))
    for (const c of await api('GET', 'system/certs?type=' + encodeURIComponent(type)))
      details.set(c.id, c);
  $('certificates').replaceChildren(...list.map(c => el('tr', {'data-cert': c.subject},
    el('td', {class: 'text-break'}, c.subject),
    el('td', {}, c.type),
    el('td', {class: 'text-break'}, details.get(c.id)?.issuer || ''),
    el('td', {}, local_time(details.get(c.id)?.until)),
    el('td', {class: 'text-end text-nowrap'},
      el('a', {class: 'btn btn-sm btn-outline-secondary me-1', href: '/rest/system/certs?id=' + c.id,
               download: c.subject + '.crt'}, 'Download'),
      el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': c.subject, onclick: () => remove(c)},
        'Delete')))));
}

async function remove(cert) {
  if (!confirm('Delete the certificate ' + cert.subject + '?'))
    return;
  try {
    await api('DELETE', 'system/certs?id=' + cert.id);
    say('Certificate ' + cert.subject + ' deleted.', 'success');
  } catch (e) {
    say('The certificate was not deleted: ' + e.message);
  }
  await load_certificates();
}

async function add_certificate(event) {
  event.preventDefault();
  try {
    await api('POST', 'system/certs',
              {type: $('cert_type').value, public: $('cert_public').value, private: $('cert_private').value});
    say('The certificate was saved.', 'success');
    $('cert_form').reset();
  } catch (e) {
    // The server answers 404 when the certificate or its key cannot be
    // read, or when a certificate of the kinds that must be issued by a
    // trusted authority is not.
    say('The certificate was not saved: check that the key belongs to the certificate and, for the kinds ' +
        '"server" and "client", that a trusted authority issued it (' + e.message + ').');
  }
  await load_certificates();
}

async function reload() {
  try {
    await api('POST', 'system/certs', {type: 'reload'});
    say('The certificates were reloaded.', 'success');
  } catch (e) {
    say('The certificates were not reloaded: ' + e.message);
  }
}

$('setting_search').addEventListener('input', render);
$('settings').addEventListener('submit', save_settings);
$('cert_form').addEventListener('submit', add_certificate);
$('cert_reload').addEventListener('click', reload);

const s = await require_session('admin');
navigation(s);
await Promise.all([load_settings(), load_certificates()]);
