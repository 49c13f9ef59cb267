// A user's own settings: names, do not disturb and call forwarding.
import {api, require_session, navigation, say} from './pages.js';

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

document.getElementById('settings').addEventListener('submit', async event => {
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

await load();
