// The login page: sends the name and the digest of the password to the
// session resource and goes on to the page of the session's kind.
import {api, session, start_page, say, text} from './pages.js';
import {md5_hex} from './md5.js';

const form = document.getElementById('login');

form.addEventListener('submit', async event => {
  event.preventDefault();
  const name = document.getElementById('login_account').value.trim();
  const password = document.getElementById('login_password').value;
  const button = document.getElementById('login_button');
  button.disabled = true;
  say('');
  try {
    const id = await api('POST', 'system/session', {name: 'auth', value: name + ' ' + md5_hex(password)});
    if (typeof id === 'string' && id !== '') {
      const s = await session();
      if (s.type) {
        location.href = start_page(s.type);
        return;
      }
      // Logged in, yet the next request came without the session: the
      // browser refused the cookie.
      say(text('cookie_refused', 'The password is right, but this browser did not keep the session cookie.'));
      button.disabled = false;
      return;
    }
    say(text('wrong_password', 'Wrong user name or password.'));
    document.getElementById('login_password').value = '';
  } catch (e) {
    say('The login failed: ' + e.message);
  }
  button.disabled = false;
});

// A session that is still logged in goes straight on.
session().then(s => {
  if (s.type)
    location.replace(start_page(s.type));
}).catch(() => {});
