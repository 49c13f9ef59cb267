// The address books: the shared one of a domain for its administrators
// (the page's body says data-scope="domain") and a user's own, which
// also shows the domain's entries the user may read.
import {api, require_session, navigation, say, el, page_domain, count} from './pages.js';

const $ = id => document.getElementById(id);
const listed_at_most = 200;
const fields = ['first', 'last', 'company', 'category', 'number', 'mobile', 'email'];
let entries = [];
let editing = null;

// What differs between the two books: where they live and the names of
// their members. Each entry is read into {id, first, last, company,
// category, number, mobile, email, write}.
const domain_book = domain => {
  const base = 'domain/' + encodeURIComponent(domain) + '/';
  return {
    list: async search => (await api('GET', base + 'adrbook?length=' + listed_at_most + '&search=' +
                                     encodeURIComponent(search))).map(e => ({...e, write: true})),
    save: (id, entry) => api('POST', base + 'adrbook', {adrbook: id ? String(id) : '', ...entry}),
    remove: id => api('DELETE', base + 'edit_adrbook/' + id),
  };
};
const user_book = {
  list: async search => (await api('GET', 'user/self/adrbook?size=' + listed_at_most + '&filter=' +
                                   encodeURIComponent(search))).data.map(e => ({...e, last: e.name})),
  save: (id, entry) => {
    const {last, ...rest} = entry;
    return api('POST', 'user/self/adrbook' + (id ? '?id=' + id : ''), {...rest, name: last});
  },
  remove: id => api('DELETE', 'user/self/adrbook?id=' + id),
};
let book = user_book;

function name_of(e) {
  return [e.first, e.last].filter(x => x).join(' ');
}

function render() {
  $('entries').replaceChildren(...entries.map(e => el('tr', {'data-entry': name_of(e)},
    el('td', {}, name_of(e)), el('td', {}, e.company || ''),
    el('td', {}, e.number ? el('a', {href: 'tel:' + e.number}, e.number) : ''),
    el('td', {}, e.mobile || ''),
    el('td', {class: 'text-end text-nowrap'}, ...(e.write ? [
      el('button', {class: 'btn btn-sm btn-outline-primary me-1', 'data-edit': name_of(e), onclick: () => edit(e)}, 'Edit'),
      el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': name_of(e), onclick: () => remove(e)},
        'Delete')] : [el('span', {class: 'text-muted small'}, 'shared')])))));
  $('list_info').textContent = entries.length >= listed_at_most
    ? 'The first ' + listed_at_most + ' entries are shown; search to find others.' : count(entries.length, 'entry', 'entries') + '.';
}

async function load() {
  try {
    entries = await book.list($('search').value.trim());
    entries.sort((a, b) => name_of(a).localeCompare(name_of(b)));
  } catch (e) {
    entries = [];
    say('The address book could not be read: ' + e.message);
  }
  render();
}

function edit(entry) {
  editing = entry;
  for (const f of fields)
    $('entry_' + f).value = entry ? (entry[f] ?? '') : '';
  $('edit').hidden = false;
  $('entry_first').focus();
}

async function save(event) {
  event.preventDefault();
  const entry = {};
  for (const f of fields)
    entry[f] = $('entry_' + f).value.trim();
  try {
    await book.save(editing?.id, entry);
    say('The entry ' + name_of(entry) + ' was saved.', 'success');
    $('edit').hidden = true;
  } catch (e) {
    say('The entry was not saved: ' + e.message);
  }
  await load();
}

async function remove(entry) {
  if (!confirm('Delete the entry ' + name_of(entry) + '?'))
    return;
  try {
    await book.remove(entry.id);
    say('The entry ' + name_of(entry) + ' was deleted.', 'success');
  } catch (e) {
    say('The entry was not deleted: ' + e.message);
  }
  await load();
}

let typing = 0;
$('search').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(load, 250); });
$('new_entry').addEventListener('click', () => edit(null));
$('edit').addEventListener('submit', save);
$('cancel_button').addEventListener('click', () => { $('edit').hidden = true; });

const domain_scope = document.body.dataset.scope === 'domain';
const s = domain_scope ? await require_session('admin', 'domain') : await require_session('user');
navigation(s);
if (domain_scope) {
  const domain = await page_domain(s);
  book = domain_book(domain);
  $('domain').textContent = domain;
}
await load();
