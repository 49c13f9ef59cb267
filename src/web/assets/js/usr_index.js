// A user's own settings: names, do not disturb, call forwarding and the
// mailbox.
import {api, require_session, navigation, say} from './pages.js';

const form = document.getElementById('settings');
const s = await require_session('user');
navigation(s);
const resource = 'domain/' + encodeURIComponent(s.ldomain) + '/account/' + encodeURIComponent(s.luser) +
                 '/user_settings';
const inputs = [...document.querySelectorAll('[data-setting]')];

async function load() {
  // Each setting is {name, value}.
  const settings = (await api('GET', resource)).settings || {};
  for (const input of inputs) {
    const value = settings[input.dataset.setting]?.value;
    if (input.type === 'checkbox')
      input.checked = value === 'true' || value === true;
    else
      input.value = value ?? '';
  }
}

form.addEventListener('submit', async event => {
  event.preventDefault();
  const settings = inputs.map(input => ({
    name: input.dataset.setting,
    value: input.type === 'checkbox' ? (input.checked ? 'true' : 'false') : input.value.trim(),
  }));
  try {
    await api('POST', resource, {table: 'users', settings});
    await load();
    say('Settings saved.', 'success');
  } catch (e) {
    say('The settings were not saved: ' + e.message);
  }
});

// The web password goes through the account form of the session's
// account; the server answers with the page, which is not needed.
document.getElementById('password').addEventListener('submit', async event => {
  event.preventDefault();
  const password = document.getElementById('new_password').value;
  if (password !== document.getElementById('repeat_password').value) {
    say('The two passwords differ.');
    return;
  }
  try {
    const answer = await fetch('/usr_index.htm', {
      method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams({editaccount: 'true', web_pass: password}),
    });
    if (!answer.ok)
      throw new Error(answer.status + ' ' + (answer.statusText || 'request failed'));
    document.getElementById('password').reset();
    say('The password was changed.', 'success');
  } catch (e) {
    say('The password was not changed: ' + e.message);
  }
});

await load();
// Usable once it shows the stored settings: a change made before would be
// overwritten by them.
document.getElementById('settings_fields').disabled = false;
