// What every page of the web interface shares: the REST calls, the
// session's description, the navigation bar and the messages.

// A text of the dictionary that the page carries in its "texts" block (in
// the session's language), or the English one given.
let texts = null;
export function text(key, english) {
  if (texts === null) {
    try {
      texts = JSON.parse(document.getElementById('texts')?.textContent || '{}');
    } catch {
      texts = {};
    }
  }
  return texts[key] || english;
}

// The parsed answer of a REST resource (text when it is no JSON).
function parsed(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Calls a REST resource with a JSON body; resolves with the parsed answer
// or rejects with the status (the error's "status", and its "answer" the
// parsed body of the refusal).
export async function api(method, path, body) {
  const init = {method, credentials: 'same-origin', headers: {}};
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const answer = await fetch('/rest/' + path, init);
  const text = await answer.text();
  if (!answer.ok) {
    const error = new Error(answer.status + ' ' + (answer.statusText || 'request failed'));
    error.status = answer.status;
    error.answer = parsed(text);
    throw error;
  }
  return parsed(text);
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
let session_type = '';
export async function require_session(...types) {
  const s = await session();
  if (!types.includes(s.type)) {
    location.replace('/welcome.htm');
    return new Promise(() => {});
  }
  session_type = s.type;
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
  // A cell's text that a narrow column cuts is shown whole on hovering.
  if (tag === 'td' && children.length === 1 && typeof children[0] === 'string' && children[0].length > 12)
    e.title = children[0];
  return e;
}

// The domain an administrator's page shows: the one after "#" in the
// address, else the session's; for the system administrator, else the
// first of the list. Where there is none (no domain was created yet, or
// the one named is gone) the page's content gives way to a note that
// links to the domains page, and the promise never resolves.
export async function page_domain(s) {
  const named = decodeURIComponent(location.hash.slice(1)) || s.cdomain || '';
  if (s.type !== 'admin')
    return named || no_domain('');
  const names = Object.values(await api('GET', 'system/domains')).map(d => d.name).sort();
  if (named)
    return names.includes(named) ? named : no_domain(named);
  return names[0] || no_domain('');
}

function no_domain(named) {
  const main = document.querySelector('main');
  const note = named
    ? 'There is no domain ' + named + '.'
    : text('no_domain_yet', 'There is no domain yet.');
  const link = el('a', {href: '/adm_domains.htm', id: 'domains_link'}, text('nav_domains', 'Domains'));
  main.replaceChildren(el('h1', {class: 'h3'}, document.title),
    el('div', {class: 'alert alert-info', id: 'no_domain'}, note + ' ',
       ...(session_type === 'admin' ? [text('create_one_on', 'Create one on the page'), ' ', link, '.'] : [])));
  return new Promise(() => {});
}

// A count with its noun: "1 account", "2 accounts".
export function count(n, one, many) {
  return n + ' ' + (Number(n) === 1 ? one : many);
}

// A time given as seconds since 1970 (a number or a text such as
// "1700000000.123") in the browser's local form; "" for none.
export function local_time(seconds) {
  const n = Number(seconds);
  return seconds === '' || seconds === undefined || !Number.isFinite(n) || n <= 0
    ? '' : new Date(n * 1000).toLocaleString();
}

// The caller or callee of a record: its display name and address without
// the markup of the header ("Anna" <sip:40@example.com> -> Anna 40@...).
export function party(text) {
  const m = /^\s*(?:"([^"]*)"|([^<]*?))\s*<(?:sips?:|tel:)?([^>;]*)[^>]*>/.exec(text || '');
  if (!m)
    return (text || '').replace(/^(sips?:|tel:)/, '');
  const name = (m[1] ?? m[2] ?? '').trim();
  return name ? name + ' (' + m[3] + ')' : m[3];
}

// The minutes and seconds between two times given in seconds; "" when
// either is missing.
export function talk_time(connect, end) {
  const seconds = Math.round(Number(end) - Number(connect));
  if (!connect || !end || !Number.isFinite(seconds) || seconds < 0)
    return '';
  return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
}

// The navigation bar of the pages after the login.
export function navigation(s) {
  const bar = document.getElementById('nav');
  const links = [];
  if (s.type === 'admin')
    links.push([text('nav_domains', 'Domains'), '/adm_domains.htm']);
  if (s.type === 'admin' || s.type === 'domain') {
    // The domain the page shows goes along.
    const domain = location.pathname.startsWith('/adm_domains') || location.pathname.startsWith('/adm_system')
      ? '' : location.hash;
    for (const [key, english, page] of [['nav_accounts', 'Accounts', 'adm_accounts'], ['nav_trunks', 'Trunks', 'adm_trunks'],
                                        ['nav_dialplans', 'Dial plans', 'adm_dialplans'],
                                        ['nav_adrbook', 'Address book', 'adm_adrbook'], ['nav_calls', 'Calls', 'adm_calls'],
                                        ['nav_registrations', 'Registrations', 'adm_registrations'],
                                        ['nav_logs', 'Logs', 'adm_logs']])
      links.push([text(key, english), '/' + page + '.htm' + domain]);
  }
  if (s.type === 'admin')
    links.push([text('nav_system', 'System settings'), '/adm_system.htm'],
               [text('nav_admin_settings', 'Administrators'), '/adm_settings.htm']);
  if (s.type === 'user')
    links.push([text('nav_settings', 'My settings'), '/usr_index.htm'], [text('nav_voicemail', 'Voicemail'), '/usr_messages.htm'],
               [text('nav_history', 'Call history'), '/usr_history.htm'], [text('nav_adrbook', 'Address book'), '/usr_adrbook.htm'],
               [text('nav_conferences', 'Conferences'), '/usr_conferences.htm'], [text('nav_phone', 'Phone'), '/usr_phone.htm']);
  const list = el('ul', {class: 'navbar-nav me-auto flex-wrap'});
  for (const [label, href] of links) {
    const here = href.split('#')[0] === location.pathname;
    list.append(el('li', {class: 'nav-item'},
      el('a', {class: 'nav-link' + (here ? ' active' : ''), href, ...(here ? {'aria-current': 'page'} : {})}, label)));
  }
  const who = s.type === 'user' ? s.luser + '@' + s.ldomain : (s.cdomain || '');
  // On a narrow screen the links fold behind the menu button.
  const menu = el('div', {class: 'collapse navbar-collapse', id: 'nav_menu'}, list,
    el('span', {class: 'navbar-text me-3 text-truncate', id: 'who', title: who}, who),
    el('button', {class: 'btn btn-outline-light btn-sm text-nowrap', id: 'logout', onclick: log_out}, text('log_out', 'Log out')));
  const toggle = el('button', {class: 'navbar-toggler', type: 'button', id: 'nav_toggle', 'aria-controls': 'nav_menu',
                               'aria-expanded': 'false', 'aria-label': text('nav_menu', 'Menu'),
                               onclick: () => toggle.setAttribute('aria-expanded', menu.classList.toggle('show'))},
                    el('span', {class: 'navbar-toggler-icon'}));
  bar.replaceChildren(el('div', {class: 'container-fluid'},
    el('span', {class: 'navbar-brand text-truncate'}, text('brand', 'Telephone exchange')), toggle, menu));
}
