// The accounts of one domain for its administrators: a searchable list in
// pages, creation of every account type, the settings of each type and
// deleting.
import {api, require_session, navigation, say, el, page_domain, count} from './pages.js';

const type_names = {
  extensions: 'Extension', hunts: 'Hunt group', acds: 'Agent group', attendants: 'Auto attendant',
  ivrnodes: 'IVR node', conferences: 'Conference', orbits: 'Park orbit', hoots: 'Paging',
  callingcards: 'Calling card', srvflags: 'Service flag',
};
// The setting that holds an account's name, by type.
const name_setting = type => ({extensions: 'display_name', conferences: 'name', orbits: 'name'})[type] || 'display';
const page_size = 25;
let domain = '';
let accounts = [];
let page = 0;
let editing = null;
let editing_type = '';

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
  $('page_info').textContent = count(found.length, 'account', 'accounts') + ', page ' + (page + 1) + ' of ' + pages;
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

// The settings of one type are the fields of its fieldset; the others are
// hidden and not saved.
function show_type_fields(type) {
  for (const set of $('edit').querySelectorAll('fieldset[data-kind]'))
    set.hidden = set.dataset.kind !== type;
  $('edit_kind').textContent = type_names[type] || type;
}

// The auto attendant's menu: entries 0 to 9, each its keys, destination
// and prompt (the settings input_N, code_N and prompt_N).
function build_menu() {
  const row = $('menu_row').content.firstElementChild;
  for (let n = 0; n <= 9; n++) {
    const copy = row.cloneNode(true);
    copy.querySelector('[data-number]').textContent = n;
    for (const input of copy.querySelectorAll('[data-setting]')) {
      input.dataset.setting += n;
      input.id = 'edit_attendants_' + input.dataset.setting;
      input.setAttribute('aria-label', input.getAttribute('aria-label') + ' ' + n);
    }
    $('menu_rows').append(copy);
  }
}

// A setting as a field shows it. A check box stands for the value of its
// data-on ("true" unless given); with data-empty-on the empty value, the
// default, is checked as well. A list of rules (data-lines) is one a line
// on the page and blank-separated in the setting. A choice the page does
// not offer is kept as one more option.
function show_value(input, value) {
  const text = value === true ? 'true' : value === false ? '' : String(value ?? '');
  if (input.type === 'checkbox') {
    input.checked = text === (input.dataset.on ?? 'true') || ('emptyOn' in input.dataset && text === '');
  } else if ('secret' in input.dataset) {
    input.value = '';
  } else if ('lines' in input.dataset) {
    input.value = text.split(/\s+/).filter(w => w).join('\n');
  } else {
    if (input.tagName === 'SELECT' && ![...input.options].some(o => o.value === text))
      input.append(el('option', {value: text, 'data-kept': ''}, text));
    input.value = text;
  }
}

// The value to store for a field; undefined for a secret left empty.
function read_value(input) {
  if (input.type === 'checkbox')
    return input.checked ? (input.dataset.on ?? 'true') : (input.dataset.off ?? 'false');
  if ('secret' in input.dataset)
    return input.value === '' ? undefined : input.value;
  if ('lines' in input.dataset)
    return input.value.split(/\s+/).filter(w => w).join(' ');
  return input.value.trim();
}

// The service flag's local time as the server gives it ("2025 03 07
// 18:05:00 6"), as a date and a time.
function flag_time(text) {
  const f = String(text || '').split(' ');
  return f.length < 4 ? '' : f[0] + '-' + f[1] + '-' + f[2] + ' ' + f[3];
}

async function create(event) {
  event.preventDefault();
  const type = $('new_type').value;
  const number = $('new_number').value.trim();
  const name = $('new_name').value.trim();
  // An extension is named by "account_ext"; the other kinds by "account",
  // which may name several at once.
  // The mailbox is saved as it stood when the form was sent: the form
  // may change while the account is made.
  const mailbox = $('new_mailbox').checked;
  const form = {type, first_name: $('new_first').value.trim(), last_name: name};
  form[type === 'extensions' ? 'account_ext' : 'account'] = number;
  if (type === 'extensions') {
    for (const [field, id] of [['password', 'new_password'], ['web_pass', 'new_web_pass']])
      if ($(id).value)
        form[field] = $(id).value;
  } else {
    delete form.first_name;
  }
  try {
    // The exchange refuses an account whole (the catch below says why):
    // then nothing of it was written, and an account that has the name
    // already keeps its settings. A success is answered "{}"; the new
    // account is the one of the typed name, or else the one that was not
    // in the list before (a number typed with separators is stored in its
    // normal form).
    const before = new Set(accounts.map(a => a.name));
    await api('POST', base() + 'addacc', form);
    await load();
    const made = accounts.find(a => a.name === number.toLowerCase()) || accounts.find(a => !before.has(a.name));
    if (!made) {
      say('Account ' + number + ' was not created.');
      return;
    }
    // The new-account form leaves the mailbox and the name of the other
    // kinds alone; the account's settings take them.
    const settings = type === 'extensions' ? {mb_enable: mailbox ? 'true' : 'false'}
      : name ? {[name_setting(type)]: name} : null;
    if (settings)
      await api('POST', base() + 'user_settings/' + encodeURIComponent(made.name), settings).catch(() => null);
    say('Account ' + made.name + ' created.', 'success');
    for (const id of ['new_number', 'new_first', 'new_name', 'new_password', 'new_web_pass'])
      $(id).value = '';
    $('new_mailbox').checked = false;
    // The other kinds do nothing until they are set up.
    if (type !== 'extensions')
      await edit(made);
  } catch (e) {
    say('Account ' + number + ' was not created: ' + (refusal_text(e.answer) || e.message));
  }
}

// Why the exchange refused an account, in words.
function refusal_text(answer) {
  const words = {
    user_exists: 'the name is already in use.',
    invalid_username: 'that is not a valid account name (letters, digits, "_", "-", "." or a telephone number).',
    no_username: 'it needs a number or a name.',
    invalid_user_type: 'that kind of account is unknown.',
  };
  // The field that is longer than the exchange takes.
  const longest = {
    account_ext: 'the number or name has more than 64 characters.', account: 'a number or name has more than 64 characters.',
    first_name: 'the first name has more than 100 characters.', last_name: 'the name has more than 100 characters.',
    email: 'the e-mail address has more than 254 characters.', password: 'the SIP password has more than 128 characters.',
    web_pass: 'the web password has more than 128 characters.',
  };
  if (answer && answer.error === 'too_long')
    return longest[answer.account] || 'a text is longer than the exchange takes.';
  return answer && typeof answer === 'object' ? words[answer.error] : undefined;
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
    editing_type = account.usertype;
    $('edit_account').textContent = account.name;
    for (const kept of $('edit').querySelectorAll('option[data-kept]'))
      kept.remove();
    for (const input of $('edit').querySelectorAll('[data-setting]'))
      show_value(input, settings[input.dataset.setting]);
    $('srvflag_time').textContent = flag_time(settings.time);
    show_type_fields(account.usertype);
    await load_aliases(account.name);
    $('edit').hidden = false;
    $('edit').querySelector('fieldset:not([hidden]) input')?.focus();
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
    const value = read_value(input);
    if (value !== undefined)
      changes[input.dataset.setting] = value;
  }
  try {
    await api('POST', base() + 'user_settings/' + encodeURIComponent(editing), changes);
    say((type_names[editing_type] || 'Account') + ' ' + editing + ' saved.', 'success');
    $('edit').hidden = true;
    await load();
  } catch (e) {
    say('Account ' + editing + ' was not saved: ' + ((e.answer && e.answer.reason) || e.message));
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
domain = await page_domain(s);
$('domain').textContent = domain;
build_menu();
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
