// The dial plans of a domain: create, delete an unused one, and edit a
// plan's entries (which trunk takes which numbers, in which order).
import {api, require_session, navigation, say, el, page_domain} from './pages.js';

const $ = id => document.getElementById(id);
let domain = '';
let trunks = [];
let editing = null; // {id, plan}
const base = () => 'domain/' + encodeURIComponent(domain) + '/';

async function load() {
  const plans = await api('GET', base() + 'dialplans');
  $('plans').replaceChildren(...plans.map(p => el('tr', {'data-plan': p.name},
    el('td', {}, p.name),
    el('td', {}, p.global ? 'global' : (p.inuse ? 'in use' : '')),
    el('td', {class: 'text-end text-nowrap'},
      p.local ? el('button', {class: 'btn btn-sm btn-outline-primary me-1', 'data-edit': p.name,
                              onclick: () => edit(p)}, 'Edit') : '',
      p.local && !p.inuse ? el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': p.name,
                                          onclick: () => remove(p)}, 'Delete') : ''))));
}

function entry_row(entry) {
  const trunk = el('select', {class: 'form-select form-select-sm', 'data-field': 'trunk'},
    el('option', {value: ''}, '(none)'),
    ...trunks.map(t => el('option', {value: t.id}, t.name)));
  trunk.value = entry.trunk || '';
  const field = (name, attributes = {}) => {
    const input = el('input', {class: 'form-control form-control-sm', 'data-field': name, ...attributes});
    input.value = entry[name] ?? '';
    return input;
  };
  const row = el('tr', {},
    el('td', {}, field('preference', {inputmode: 'numeric', 'aria-label': 'Preference'})),
    el('td', {}, trunk),
    el('td', {}, field('pattern', {'aria-label': 'Pattern'})),
    el('td', {}, field('replacement', {'aria-label': 'Replacement'})),
    el('td', {class: 'text-end'}, el('button', {type: 'button', class: 'btn btn-sm btn-outline-danger',
                                                onclick: () => row.remove()}, 'Remove')));
  row.entry = entry;
  return row;
}

async function edit(p) {
  try {
    const plan = await api('GET', base() + 'edit_dialplan?dialplan=' + encodeURIComponent(p.value));
    editing = {id: p.value, plan};
    $('edit_name').value = plan.name;
    $('entries').replaceChildren(...(plan.dps || []).map(entry_row));
    $('edit').hidden = false;
  } catch (e) {
    say('The dial plan could not be read: ' + e.message);
  }
}

async function save(event) {
  event.preventDefault();
  // Entries keep what the editor does not show.
  const dps = [...$('entries').children].map(row => {
    const entry = {...row.entry};
    for (const input of row.querySelectorAll('[data-field]'))
      entry[input.dataset.field] = input.value.trim();
    return entry;
  }).filter(entry => entry.pattern !== '');
  const plan = {...editing.plan, name: $('edit_name').value.trim(), dps};
  try {
    const answer = await api('POST', base() + 'edit_dialplan?dialplan=' + encodeURIComponent(editing.id), plan);
    say(answer === true ? 'Dial plan ' + plan.name + ' saved.' : 'The dial plan was not saved.',
        answer === true ? 'success' : 'danger');
    if (answer === true)
      $('edit').hidden = true;
  } catch (e) {
    say('The dial plan was not saved: ' + e.message);
  }
  await load();
}

async function remove(p) {
  if (!confirm('Delete dial plan ' + p.name + '?'))
    return;
  try {
    const answer = await api('DELETE', base() + 'dialplans?id=' + encodeURIComponent(p.value));
    say(answer === false ? 'The dial plan is in use and was kept.' : 'Dial plan ' + p.name + ' deleted.',
        answer === false ? 'danger' : 'success');
  } catch (e) {
    say('The dial plan was not deleted: ' + e.message);
  }
  await load();
}

$('create').addEventListener('submit', async event => {
  event.preventDefault();
  const name = $('plan_name').value.trim();
  try {
    const id = await api('POST', base() + 'dialplans', {name});
    say(Number(id) > 0 ? 'Dial plan ' + name + ' created.' : 'The dial plan was not created.',
        Number(id) > 0 ? 'success' : 'danger');
    if (Number(id) > 0)
      $('plan_name').value = '';
  } catch (e) {
    say('The dial plan was not created: ' + e.message);
  }
  await load();
});
$('edit').addEventListener('submit', save);
$('add_entry').addEventListener('click', () => $('entries').append(entry_row({})));
$('cancel_button').addEventListener('click', () => { $('edit').hidden = true; });

const s = await require_session('admin', 'domain');
navigation(s);
domain = await page_domain(s);
$('domain').textContent = domain;
trunks = await api('GET', base() + 'domain_trunks');
await load();
