// A user's conference bookings: the conferences the user moderates, with
// their PINs; a new one booked in one of the domain's conference rooms,
// one deleted, and the invitation of one downloaded as a calendar file.
// The lists come from the account's option lists; booking, deleting and
// the invitation are forms posted to this page.
import {api, require_session, navigation, say, el} from './pages.js';

const $ = id => document.getElementById(id);
const lists = 'domain/self/account/self/list/';
let bookings = [];

// The lists give names as HTML text; a text area's content is read as
// text only, so nothing of it runs.
function plain(html) {
  const t = document.createElement('textarea');
  t.innerHTML = html || '';
  return t.value;
}

// The form posted to this page; resolves with the answer.
async function post_form(fields) {
  const answer = await fetch(location.pathname, {
    method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'},
    body: new URLSearchParams(fields),
  });
  if (!answer.ok)
    throw new Error(answer.status + ' ' + (answer.statusText || 'request failed'));
  return answer;
}

async function load_rooms() {
  let rooms = [];
  // Runs of "," count as one in the list's name: the two ignored fields
  // need a text.
  try {
    rooms = (await api('GET', lists + 'list_confrooms,x,x,no_conference_room,usr_conferences')).list || [];
  } catch (e) {
    say('The conference rooms could not be read: ' + e.message);
  }
  // Without a room the list holds one placeholder, whose value is "-".
  const usable = rooms.filter(r => r.value !== '-');
  $('conf_room').replaceChildren(...rooms.map(r => el('option', {value: r.value}, plain(r.name))));
  $('conf_room').disabled = $('book_button').disabled = usable.length === 0;
}

async function load() {
  try {
    bookings = (await api('GET', lists + 'list_confs')).list || [];
  } catch (e) {
    bookings = [];
    say('The conferences could not be read: ' + e.message);
  }
  $('bookings').replaceChildren(...(bookings.length ? bookings.map(b => el('tr', {'data-booking': b.confid},
    el('td', {}, plain(b.name) + b.recording + b.initcall),
    el('td', {}, plain(b.username)),
    el('td', {class: 'text-nowrap'}, b.display),
    el('td', {}, b.modpin),
    el('td', {}, b.userpin),
    el('td', {class: 'text-end text-nowrap'},
      el('button', {class: 'btn btn-sm btn-outline-primary me-1', 'data-invitation': b.confid,
                    onclick: () => invitation(b)}, 'Invitation'),
      el('button', {class: 'btn btn-sm btn-outline-danger', 'data-delete': b.confid, onclick: () => remove(b)},
        'Delete'))))
    : [el('tr', {}, el('td', {colspan: 6, class: 'text-muted'}, 'No conferences booked.'))]));
}

// "2031-05-04" as the form wants it: 5/4/2031.
function form_date(value) {
  const [year, month, day] = value.split('-').map(Number);
  return month + '/' + day + '/' + year;
}

async function book(event) {
  event.preventDefault();
  const name = $('conf_name').value.trim();
  const before = new Set(bookings.map(b => b.confid));
  try {
    await post_form({
      addconf: 'true', room: $('conf_room').value, date: form_date($('conf_date').value),
      start: $('conf_start').value, end: $('conf_end').value, name,
      emails: $('conf_emails').value.trim(), numbers: '', record: $('conf_record').checked ? 'true' : 'false',
      mod_enter: '', mod_exit: '', initiate_call: 'false',
    });
  } catch (e) {
    say('The conference was not booked: ' + e.message);
    return;
  }
  await load();
  // The server tells nothing of a refused booking: it is not in the list.
  if (bookings.some(b => !before.has(b.confid))) {
    say('The conference ' + name + ' was booked.', 'success');
    $('book').reset();
  } else {
    say('The conference ' + name + ' was not booked: check the room and the times.');
  }
}

async function remove(booking) {
  if (!confirm('Delete the conference ' + plain(booking.name) + '?'))
    return;
  try {
    await post_form({delete_conf: booking.confid});
  } catch (e) {
    say('The conference was not deleted: ' + e.message);
    return;
  }
  await load();
  const gone = !bookings.some(b => b.confid === booking.confid);
  say(gone ? 'The conference ' + plain(booking.name) + ' was deleted.' : 'The conference was not deleted.',
      gone ? 'success' : 'danger');
}

// The invitation comes as the answer to its form; anything but a calendar
// file (the page itself) means there is none for this session.
async function invitation(booking) {
  try {
    const answer = await post_form({sched_conf: booking.confid});
    if (!(answer.headers.get('Content-Type') || '').startsWith('text/calendar'))
      throw new Error('no invitation');
    const link = el('a', {href: URL.createObjectURL(await answer.blob()),
                          download: 'conference-' + booking.confid + '.ics'});
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say('The invitation of ' + plain(booking.name) + ' was downloaded.', 'success');
  } catch (e) {
    say('The invitation could not be downloaded: ' + e.message);
  }
}

$('book').addEventListener('submit', book);
const s = await require_session('user');
navigation(s);
await Promise.all([load_rooms(), load()]);
