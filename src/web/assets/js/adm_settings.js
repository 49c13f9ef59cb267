// The system settings: the form shows the stored values and posts its
// fields under the names of the settings; the server saves them and
// answers with this page again.
import {api, require_session, navigation, say} from './pages.js';

const form = document.getElementById('settings');

// Password fields are sent only when something was typed: empty means
// "keep the stored one".
form.addEventListener('submit', () => {
  for (const input of form.querySelectorAll('input[type=password]'))
    input.disabled = input.value === '';
});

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
