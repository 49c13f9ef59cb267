// What every page of the web interface shares: the REST calls, the
// session's description, the navigation bar and the messages.

// Calls a REST resource with a JSON body; resolves with the parsed answer
// (text when it is no JSON) or rejects with the status.
export async function api(method, path, body) {
  const init = {method, credentials: 'same-origin', headers: {}};
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const answer = await fetch('/rest/' + path, init);
  const text = await answer.text();
  if (!answer.ok)
    throw new Error(answer.status + ' ' + (answer.statusText || 'request failed'));
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The login state: {type: "admin" | "domain" | "user" | undefined, ...}.
export const session = () => api('GET', 'system/session');

// The page a session starts on.
export function start_page(type) {
  if (type === 'admin')
    return '/adm_domains.htm';
  if (type === 'domain')
    return '/adm_accounts.htm';
  if (type === 'user')
    return '/usr_index.htm';
  return '/welcome.htm';
}

// Resolves with the session when its type is one of types; otherwise goes
// to the login page and never resolves.
export async function require_session(...types) {
  const s = await session();
  if (!types.includes(s.type)) {
    location.replace('/welcome.htm');
    return new Promise(() => {});
  }
  return s;
}

export async function log_out() {
  await api('POST', 'system/session', {name: 'delete'});
  location.href = '/welcome.htm';
}

// Shows a message in the page's #message box ("danger", "success"...).
export function say(text, kind = 'danger') {
  const box = document.getElementById('message');
  box.className = 'alert alert-' + kind;
  box.textContent = text;
  box.hidden = !text;
}

// An element with attributes and children (texts or elements).
export function el(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k.startsWith('on'))
      e.addEventListener(k.slice(2), v);
    else
      e.setAttribute(k, v);
  }
  for (const c of children)
    e.append(c);
  return e;
}

// The navigation bar of the pages after the login.
export function navigation(s) {
  const bar = document.getElementById('nav');
  const links = [];
  if (s.type === 'admin')
    links.push(['Domains', '/adm_domains.htm'], ['Settings', '/adm_settings.htm']);
  if (s.type === 'admin' || s.type === 'domain') {
    // The domain the page shows goes along.
    const domain = location.pathname.startsWith('/adm_domains') ? '' : location.hash;
    links.push(['Accounts', '/adm_accounts.htm' + domain], ['Trunks', '/adm_trunks.htm' + domain],
               ['Dial plans', '/adm_dialplans.htm' + domain]);
  }
  if (s.type === 'user')
    links.push(['My settings', '/usr_index.htm']);
  const list = el('ul', {class: 'navbar-nav me-auto'});
  for (const [text, href] of links)
    list.append(el('li', {class: 'nav-item'}, el('a', {class: 'nav-link', href}, text)));
  const who = s.type === 'user' ? s.luser + '@' + s.ldomain : (s.cdomain || '');
  bar.replaceChildren(el('div', {class: 'container-fluid'},
    el('span', {class: 'navbar-brand'}, 'Telephone exchange'), list,
    el('span', {class: 'navbar-text me-3', id: 'who'}, who),
    el('button', {class: 'btn btn-outline-light btn-sm', id: 'logout', onclick: log_out}, 'Log out')));
}
