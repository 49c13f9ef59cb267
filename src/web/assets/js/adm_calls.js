// A domain's calls: those going on now and the records of the finished
// ones, newest first, in pages, searched by a party's number or name.
import {api, require_session, navigation, say, el, page_domain, local_time, party, talk_time, count} from './pages.js';

const $ = id => document.getElementById(id);
const page_size = 25;
let domain = '';
let page = 1;
let total = 0;

const base = () => 'domain/' + encodeURIComponent(domain) + '/';

async function load_live() {
  const calls = await api('GET', base() + 'calls');
  $('live').replaceChildren(...(calls.length ? calls.map(c => el('tr', {'data-call': c.id},
    el('td', {}, party(c.from)), el('td', {}, party(c.to)), el('td', {}, local_time(c.start)), el('td', {}, c.state)))
    : [el('tr', {}, el('td', {colspan: 4, class: 'text-muted'}, 'No call is going on.'))]));
}

// The query of the search and the days ("YYYYMMDD").
function query() {
  const q = [];
  const text = $('cdr_search').value.trim();
  if (text)
    q.push('callid=' + encodeURIComponent(text));
  for (const [name, id] of [['start', 'cdr_start'], ['end', 'cdr_end']])
    if ($(id).value)
      q.push(name + '=' + $(id).value.replaceAll('-', ''));
  return q;
}

async function load_cdrs() {
  const q = query();
  total = Number(await api('GET', base() + 'cdrs' + (q.length ? '?' + q.join('&') : ''))) || 0;
  const pages = Math.max(1, Math.ceil(total / page_size));
  page = Math.min(page, pages);
  const list = await api('GET', base() + 'cdrs?' + [...q, 'page=' + page, 'size=' + page_size].join('&'));
  $('cdrs').replaceChildren(...list.map(c => el('tr', {'data-cdr': c.id},
    el('td', {class: 'text-nowrap'}, local_time(c.start)),
    el('td', {}, party(c.from)), el('td', {}, party(c.to)),
    el('td', {}, c.connect ? talk_time(c.connect, c.end) : 'not answered'),
    el('td', {}, c.rating || ''))));
  $('page_info').textContent = count(total, 'call', 'calls') + ', page ' + page + ' of ' + pages;
  $('previous').disabled = page <= 1;
  $('next').disabled = page >= pages;
}

async function load() {
  try {
    await Promise.all([load_live(), load_cdrs()]);
  } catch (e) {
    say('The calls could not be read: ' + e.message);
  }
}

$('filter').addEventListener('submit', event => { event.preventDefault(); page = 1; load_cdrs(); });
$('refresh').addEventListener('click', load);
$('previous').addEventListener('click', () => { page--; load_cdrs(); });
$('next').addEventListener('click', () => { page++; load_cdrs(); });

const s = await require_session('admin', 'domain');
navigation(s);
domain = await page_domain(s);
$('domain').textContent = domain;
await load();
