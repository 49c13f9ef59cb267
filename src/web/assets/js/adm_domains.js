// The system administrator's list of domains: create, open, rename and
// give further names, download and restore the archive, delete.
import {api, require_session, navigation, say, el} from './pages.js';

const $ = id => document.getElementById(id);
const created_answers = {
  empty: 'Please enter a name for the domain.',
  name: 'This is not a valid domain name.',
  exists: 'A domain of that name exists already.',
};
const names_answers = {
  empty: 'Please enter at least one name.',
  invalid: 'A name is not a valid domain name or belongs to another domain.',
};
// Why a name is no domain name the exchange takes, or '' when it is one:
// a DNS name of labels of letters, digits and "-", each at most 63
// characters, at most 253 in all.
function name_problem(name) {
  const plain = name.toLowerCase().replace(/\.$/, '');
  if (plain.length > 253)
    return name.slice(0, 40) + '\u2026 is not a valid domain name: it has more than 253 characters.';
  const labels = plain.split('.');
  if (labels.some(l => l.length > 63))
    return name.slice(0, 40) + '\u2026 is not a valid domain name: a part between dots has more than 63 characters.';
  if (!labels.every(l => /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/.test(l)))
    return name + ' is not a valid domain name.';
  return '';
}
let naming = '';
let restoring = '';

async function open_domain(name) {
  await api('POST', 'system/session', {name: 'domain', value: name}).catch(() => false);
  location.href = '/adm_accounts.htm#' + encodeURIComponent(name);
}

async function show() {
  const domains = Object.values(await api('GET', 'system/domains'))
    .sort((a, b) => a.name.localeCompare(b.name));
  const button = (kind, text, mark, name, onclick) =>
    el('button', {class: 'btn btn-sm btn-outline-' + kind + ' me-1 mb-1', ['data-' + mark]: name, onclick}, text);
  const rows = domains.map(d => el('tr', {'data-domain': d.name},
    el('td', {}, el('a', {href: '#', onclick: e => { e.preventDefault(); open_domain(d.name); }}, d.name)),
    el('td', {}, (d.alias || []).filter(a => a !== d.name).join(', ')),
    el('td', {class: 'text-end'},
      button('primary', 'Names', 'names', d.name, () => edit_names(d)),
      el('a', {class: 'btn btn-sm btn-outline-secondary me-1 mb-1', 'data-archive': d.name, download: d.name + '.tar',
               href: '/rest/system/domains/' + encodeURIComponent(d.name)}, 'Archive'),
      button('warning', 'Restore', 'restore', d.name, () => ask_restore(d.name)),
      button('danger', 'Delete', 'delete', d.name, () => remove(d.name)))));
  $('domains').replaceChildren(...rows);
}

function edit_names(domain) {
  naming = domain.name;
  $('names_domain').textContent = domain.name;
  const names = [domain.name, ...(domain.alias || []).filter(a => a !== domain.name)];
  $('names_list').value = names.join('\n');
  $('restore').hidden = true;
  $('names').hidden = false;
  $('names_list').focus();
}

async function save_names(event) {
  event.preventDefault();
  const names = $('names_list').value.split(/[\s,]+/).filter(n => n);
  const problem = names.map(name_problem).find(p => p);
  if (problem) {
    say(problem);
    return;
  }
  try {
    const answer = await api('POST', 'domain/' + encodeURIComponent(naming) + '/config', {alias: names});
    if (answer === 'ok') {
      say('The names of ' + names[0] + ' were saved.', 'success');
      $('names').hidden = true;
    } else {
      say(names_answers[answer] || 'The names were not saved.');
    }
  } catch (e) {
    say('The names were not saved: ' + e.message);
  }
  await show();
}

function ask_restore(name) {
  restoring = name;
  $('restore_domain').textContent = name;
  $('restore').reset();
  $('names').hidden = true;
  $('restore').hidden = false;
}

async function restore(event) {
  event.preventDefault();
  const file = $('restore_file').files[0];
  if (!file || !confirm('Write the archive into domain ' + restoring + '?'))
    return;
  try {
    const answer = await fetch('/rest/system/domains/' + encodeURIComponent(restoring),
                               {method: 'PUT', credentials: 'same-origin', body: file});
    if (!answer.ok)
      throw new Error(answer.status + ' ' + (answer.statusText || 'request failed'));
    say('Domain ' + restoring + ' was restored from ' + file.name + '.', 'success');
    $('restore').hidden = true;
  } catch (e) {
    say('The domain was not restored: ' + e.message);
  }
  await show();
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

$('create').addEventListener('submit', async event => {
  event.preventDefault();
  const input = $('domain_name');
  const name = input.value.trim();
  const problem = name_problem(name);
  if (problem) {
    say(problem);
    return;
  }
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
$('names').addEventListener('submit', save_names);
$('names_cancel').addEventListener('click', () => { $('names').hidden = true; });
$('restore').addEventListener('submit', restore);
$('restore_cancel').addEventListener('click', () => { $('restore').hidden = true; });

const s = await require_session('admin');
navigation(s);
await show();
