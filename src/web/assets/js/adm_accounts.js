// The accounts of one domain for its administrators: a searchable list in
// pages, creation of every account type, editing and deleting.
import {api, require_session, navigation, say, el} from './pages.js';

const type_names = {
  extensions: 'Extension', hunts: 'Hunt group', acds: 'Agent group', attendants: 'Auto attendant',
  ivrnodes: 'IVR node', conferences: 'Conference', orbits: 'Park orbit', paging: 'Paging',
  callingcards: 'Calling card', srvflags: 'Service flag',
};
const page_size = 25;
let domain = '';
let accounts = [];
let page = 0;
let editing = null;

const base = () => 'domain/' + encodeURIComponent(domain) + '/';
const $ = id => document.getElementById(id);

function matching() {
  const words = $('search').value.trim().toLowerCase().split(/\s+/).filter(w => w);
  return accounts.filter(a => {
    const text = [a.name, a.displayname, ...(a.alias || [])].join(' ').toLowerCase();
    return words.every(w => text.includes(w));
  });
}

function render() {
  const found = matching();
  const pages = Math.max(1, Math.ceil(found.length / page_size));
  page = Math.min(page, pages - 1);
  const shown = found.slice(page * page_size, (page + 1) * page_size);
  $('accounts').replaceChildren(...shown.map(a => el('tr', {'data-account': a.name},
    el('td', {}, a.name),
    el('td', {}, a.displayname || ''),
    el('td', {}, type_names[a.usertype] || a.usertype),
    el('td', {class: 'text-end text-nowrap'},
      el('button', {class: 'btn btn-sm btn-outline-primary me-1', 'data-edit': a.name, onclick: () => edit(a)}, 'Edit'),
      el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': a.name, onclick: () => remove(a.name)},
        'Delete')))));
  $('page_info').textContent = found.length + ' accounts, page ' + (page + 1) + ' of ' + pages;
  $('previous').disabled = page === 0;
  $('next').disabled = page >= pages - 1;
}

async function load() {
  accounts = (await api('GET', base() + 'users'))
    .sort((a, b) => a.name.localeCompare(b.name, undefined, {numeric: true}));
  render();
}

function show_extension_fields(box, extension) {
  for (const e of box.querySelectorAll('.extension-only'))
    e.hidden = !extension;
}

async function create(event) {
  event.preventDefault();
  const type = $('new_type').value;
  const number = $('new_number').value.trim();
  // An extension is named by "account_ext"; the other kinds by "account",
  // which may name several at once.
  const form = {type, first_name: $('new_first').value.trim(), display_name: $('new_name').value.trim()};
  form[type === 'extensions' ? 'account_ext' : 'account'] = number;
  if (type === 'extensions') {
    for (const [field, id] of [['password', 'new_password'], ['web_pass', 'new_web_pass']])
      if ($(id).value)
        form[field] = $(id).value;
  }
  try {
    await api('POST', base() + 'addacc', form);
    // The new-account form leaves the mailbox alone; the account's
    // settings take it (an account that was not created has none).
    if (type === 'extensions')
      await api('POST', base() + 'user_settings/' + encodeURIComponent(number),
                {mb_enable: $('new_mailbox').checked ? 'true' : 'false'}).catch(() => null);
    await load();
    if (accounts.some(a => a.name === number)) {
      say('Account ' + number + ' created.', 'success');
      for (const id of ['new_number', 'new_first', 'new_name', 'new_password', 'new_web_pass'])
        $(id).value = '';
      $('new_mailbox').checked = false;
    } else {
      say('Account ' + number + ' was not created.');
    }
  } catch (e) {
    say('Account ' + number + ' was not created: ' + e.message);
  }
}

// The names and numbers of an account (its aliases); the main one cannot
// be removed.
const aliases_of = name => 'account/' + encodeURIComponent(name + '@' + domain) + '/alias';

async function load_aliases(name) {
  const list = Object.entries(await api('GET', aliases_of(name))).map(([id, a]) => ({id, ...a}));
  $('aliases').replaceChildren(...list.map(a => el('li', {'data-alias': a.name, class: 'd-flex align-items-center gap-2 mb-1'},
    el('span', {}, a.display || a.name),
    a.primary ? el('span', {class: 'badge bg-secondary'}, 'main')
      : el('button', {type: 'button', class: 'btn btn-sm btn-outline-danger', 'data-remove-alias': a.name,
                      onclick: () => remove_alias(name, a)}, 'Remove'))));
}

async function add_alias() {
  const text = $('new_alias').value.trim();
  if (!text)
    return;
  try {
    await api('POST', aliases_of(editing), {display: text});
    $('new_alias').value = '';
    say('Account ' + editing + ' is also reached as ' + text + '.', 'success');
  } catch (e) {
    // The server refuses a name the account has, or none it can read.
    say(text + ' was not added: ' + e.message);
  }
  await load_aliases(editing);
}

async function remove_alias(name, alias) {
  try {
    await api('DELETE', aliases_of(name) + '/' + alias.id);
    say((alias.display || alias.name) + ' was removed from account ' + name + '.', 'success');
  } catch (e) {
    say((alias.display || alias.name) + ' was not removed: ' + e.message);
  }
  await load_aliases(name);
}

async function edit(account) {
  try {
    const settings = await api('GET', base() + 'user_settings/' + encodeURIComponent(account.name));
    editing = account.name;
    $('edit_account').textContent = account.name;
    for (const input of $('edit').querySelectorAll('[data-setting]')) {
      const value = settings[input.dataset.setting];
      if (input.type === 'checkbox')
        input.checked = value === 'true' || value === true;
      else
        input.value = 'secret' in input.dataset ? '' : (value ?? '');
    }
    show_extension_fields($('edit'), account.usertype === 'extensions');
    await load_aliases(account.name);
    $('edit').hidden = false;
    $('edit_first_name').focus();
  } catch (e) {
    say('The account could not be read: ' + e.message);
  }
}

async function save(event) {
  event.preventDefault();
  const changes = {};
  for (const input of $('edit').querySelectorAll('[data-setting]')) {
    if (input.closest('[hidden]'))
      continue;
    if (input.type === 'checkbox')
      changes[input.dataset.setting] = input.checked ? 'true' : 'false';
    else if (!('secret' in input.dataset) || input.value !== '')
      changes[input.dataset.setting] = input.value;
  }
  try {
    await api('POST', base() + 'user_settings/' + encodeURIComponent(editing), changes);
    say('Account ' + editing + ' saved.', 'success');
    $('edit').hidden = true;
    await load();
  } catch (e) {
    say('Account ' + editing + ' was not saved: ' + e.message);
  }
}

async function remove(name) {
  if (!confirm('Delete account ' + name + '?'))
    return;
  try {
    const answer = await api('DELETE', base() + 'addacc/' + encodeURIComponent(name));
    say(answer === true ? 'Account ' + name + ' deleted.' : 'Account ' + name + ' was not deleted.',
        answer === true ? 'success' : 'danger');
  } catch (e) {
    say('Account ' + name + ' was not deleted: ' + e.message);
  }
  await load();
}

const s = await require_session('admin', 'domain');
navigation(s);
domain = decodeURIComponent(location.hash.slice(1)) || s.cdomain || 'localhost';
$('domain').textContent = domain;
$('create').addEventListener('submit', create);
$('new_type').addEventListener('change', () => show_extension_fields($('create'), $('new_type').value === 'extensions'));
$('edit').addEventListener('submit', save);
$('cancel_button').addEventListener('click', () => { $('edit').hidden = true; });
$('add_alias').addEventListener('click', add_alias);
$('search').addEventListener('input', () => { page = 0; render(); });
$('previous').addEventListener('click', () => { page--; render(); });
$('next').addEventListener('click', () => { page++; render(); });
window.addEventListener('hashchange', () => location.reload());
await load();
