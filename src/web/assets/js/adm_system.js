// The system administrator's settings of the whole exchange, its
// certificates, and the backup of its configuration with its restore.
import {api, require_session, navigation, say, el, local_time, count} from './pages.js';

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
    : count(matching.length, 'setting matches', 'settings match') + '.';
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

// The restore answers with this page whether or not the archive was
// good: what happened is in the lines "Configuration: ..." that the system
// log gained meanwhile. A good archive restarts the exchange inside the
// request; the page waits until it answers again and reloads, telling the
// user on the reloaded page.
const restored_note = 'adm_system.restored';
const pause = ms => new Promise(done => setTimeout(done, ms));

async function newest_log_time() {
  const lines = await api('GET', 'system/log');
  return lines.length ? lines[lines.length - 1].ts : 0;
}

// True once the exchange answers again, at most seconds.
async function answering(seconds) {
  for (const until = Date.now() + seconds * 1000; Date.now() < until; await pause(1000)) {
    try {
      if ((await fetch('/rest/system/session', {credentials: 'same-origin'})).ok)
        return true;
    } catch {
      // not listening yet
    }
  }
  return false;
}

async function restore(event) {
  event.preventDefault();
  const file = $('restore_file').files[0];
  if (!file || !confirm('Replace the whole configuration with ' + file.name + '? The exchange restarts, its calls end.'))
    return;
  let since;
  try {
    since = await newest_log_time();
  } catch (e) {
    say('Nothing was restored: the system log could not be read (' + e.message + ').');
    return;
  }
  const form = new FormData();
  form.append('savetar', '1');
  form.append('tar', file, file.name);
  $('restore_button').disabled = true;
  say('Restoring ' + file.name + '; the exchange restarts, and this page waits for it.', 'info');
  try {
    await fetch('/adm_system.htm', {method: 'POST', credentials: 'same-origin', body: form});
  } catch {
    // The restart may end the connection before the answer.
  }
  if (!await answering(120)) {
    say('The exchange does not answer since ' + file.name + ' was sent. Reload this page when it is back.');
    return;
  }
  let lines;
  try {
    lines = (await api('GET', 'system/log')).filter(l => l.ts > since && l.msg.startsWith('Configuration: '));
  } catch {
    // The restored configuration may not know this session: the login.
    location.reload();
    return;
  }
  if (lines.some(l => l.msg.startsWith('Configuration: Successfully'))) {
    sessionStorage.setItem(restored_note, 'The configuration was restored from ' + file.name +
                           ' and the exchange restarted with it.');
    location.reload();
    return;
  }
  const reasons = lines.map(l => l.msg.slice('Configuration: '.length)).join('; ');
  say(file.name + ' was not restored' + (reasons ? ': ' + reasons : '') + '. The configuration is unchanged.');
  $('restore_button').disabled = false;
}

$('setting_search').addEventListener('input', render);
$('restore').addEventListener('submit', restore);
$('settings').addEventListener('submit', save_settings);
$('cert_form').addEventListener('submit', add_certificate);
$('cert_reload').addEventListener('click', reload);

const s = await require_session('admin');
navigation(s);
// The whole configuration (its backup and its restore) is the main
// administrator's alone.
$('backup_box').hidden = !s.superadmin;
const restored = sessionStorage.getItem(restored_note);
if (restored) {
  sessionStorage.removeItem(restored_note);
  say(restored, 'success');
}
await Promise.all([load_settings(), load_certificates()]);
