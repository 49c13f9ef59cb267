// The log lines the exchange keeps in memory: a domain's, and for the
// system administrator the system log of all domains; newest first.
import {api, require_session, navigation, say, el, page_domain, local_time, count} from './pages.js';

const $ = id => document.getElementById(id);
const shown_at_most = 500;
let domain = '';
let lines = [];

const resource = () => $('scope').value === 'system' ? 'system/log' : 'domain/' + encodeURIComponent(domain) + '/log';

function render() {
  const system = $('scope').value === 'system';
  $('log_name').textContent = system ? 'the system' : domain;
  $('domain_head').hidden = !system;
  const words = $('log_search').value.trim().toLowerCase().split(/\s+/).filter(w => w);
  const matching = lines.filter(l => {
    const text = [l.group, l.msg, l.att, l.domain || ''].join(' ').toLowerCase();
    return words.every(w => text.includes(w));
  });
  const shown = matching.slice(0, shown_at_most);
  $('lines').replaceChildren(...shown.map(l => el('tr', {},
    el('td', {class: 'text-nowrap'}, local_time(l.ts)),
    el('td', {}, String(l.level)),
    el('td', {}, l.group),
    ...(system ? [el('td', {}, l.domain || '')] : []),
    el('td', {class: 'text-break'}, l.msg, ...(l.att ? [el('pre', {class: 'small mb-0'}, l.att)] : [])))));
  $('log_info').textContent = matching.length > shown.length
    ? 'The newest ' + shown.length + ' of ' + count(matching.length, 'line', 'lines') + ' are shown.'
    : count(matching.length, 'line', 'lines') + '.';
}

async function load() {
  try {
    lines = (await api('GET', resource())).reverse();
  } catch (e) {
    lines = [];
    say('The log could not be read: ' + e.message);
  }
  render();
}

$('scope').addEventListener('change', load);
$('log_search').addEventListener('input', render);
$('refresh').addEventListener('click', load);
$('clear').addEventListener('click', async () => {
  if (!confirm('Clear ' + ($('scope').value === 'system' ? 'the system log' : 'the log of ' + domain) + '?'))
    return;
  try {
    await api('DELETE', resource());
    say('The log was cleared.', 'success');
  } catch (e) {
    say('The log was not cleared: ' + e.message);
  }
  await load();
});

const s = await require_session('admin', 'domain');
navigation(s);
domain = await page_domain(s);
$('scope_box').hidden = s.type !== 'admin';
await load();
