// The administrators of the exchange: the main administrator's login, the
// further system administrators and the provisioning credentials. The form
// shows the stored values and posts its fields under the names of the
// settings; the server saves them and answers with this page again.
import {api, require_session, navigation, say} from './pages.js';

const $ = id => document.getElementById(id);
const form = $('settings');

// The form fields of a row of the list and the members of the list's
// resource they show.
const admin_members = {admin_name: 'name', admin_email: 'email', admin_phone: 'phone', admin_adr: 'adr'};

function add_admin(admin = {}) {
  const row = $('admin_row').content.firstElementChild.cloneNode(true);
  for (const input of row.querySelectorAll('[data-field]'))
    input.value = admin[admin_members[input.dataset.field]] ?? '';
  // A stored administrator keeps his password when the field stays empty;
  // a new one cannot be made without one.
  row.querySelector('[data-field=admin_pass]').required = !admin.name;
  row.querySelector('[data-remove]').addEventListener('click', () => row.remove());
  $('admins').append(row);
  return row;
}

// The rows are numbered as they stand when the form is sent; the marker
// "save_admin" makes the list replace the stored one, so it goes only with
// a list that was read.
let admins_read = false;
form.addEventListener('submit', () => {
  // Password fields are sent only when something was typed: empty means
  // "keep the stored one".
  for (const input of form.querySelectorAll('input[type=password][name]'))
    input.disabled = input.value === '';
  [...$('admins').rows].forEach((row, n) => {
    for (const input of row.querySelectorAll('[data-field]'))
      input.name = input.dataset.field + n;
  });
  if (admins_read)
    form.append(Object.assign(document.createElement('input'), {type: 'hidden', name: 'save_admin', value: '1'}));
});
$('add_admin').addEventListener('click', () => add_admin().querySelector('input').focus());

const s = await require_session('admin');
navigation(s);
try {
  const config = await api('GET', 'system/config');
  for (const input of form.querySelectorAll('input[name]:not([type=hidden]):not([type=password])'))
    if (typeof config[input.name] === 'string')
      input.value = config[input.name];
} catch (e) {
  say('The settings could not be read: ' + e.message);
}
// Only the main administrator sees and changes the list of the others.
if (s.superadmin) {
  try {
    for (const admin of await api('GET', 'system/administrators'))
      add_admin(admin);
    admins_read = true;
  } catch (e) {
    say('The system administrators could not be read: ' + e.message);
  }
}
$('admins_box').hidden = !admins_read;
