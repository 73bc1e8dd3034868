// The timer page: sign in with a password, then start, pause, resume and stop
// timers of one business through the REST service as that user. A live feed on
// the business's entries keeps the page current when the desktop app changes them.
'use strict';

const ENTRY_SELECT = '*, project:projects(id, name, client:clients(name))';
const $ = (id) => document.getElementById(id);

const client = window.supabase.createClient(document.body.dataset.backendUrl, document.body.dataset.publishableKey);

let running = null;
let feed = null;
let loadCounter = 0;

function showError(message) {
  $('error').textContent = message;
  $('error').hidden = !message;
}

function failOn({ data, error }) {
  if (error) throw new Error(error.message);
  return data;
}

function nowIso() {
  return new Date().toISOString();
}

function pausedSecondsUntil(entry, instant) {
  const open = entry.paused_at ? Math.max(0, Math.floor((instant - Date.parse(entry.paused_at)) / 1000)) : 0;
  return entry.paused_seconds + open;
}

function formatElapsed(entry) {
  const now = Date.now();
  const end = entry.paused_at ? Date.parse(entry.paused_at) : now;
  const seconds = Math.max(0, Math.floor((end - Date.parse(entry.started_at)) / 1000) - entry.paused_seconds);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}${entry.paused_at ? ' (paused)' : ''}`;
}

function render() {
  const hasRunning = running !== null;
  $('running').textContent = hasRunning
    ? `${running.project ? running.project.name : 'No project'}${running.description ? ` — ${running.description}` : ''}`
    : 'Nothing running.';
  $('elapsed').textContent = hasRunning ? formatElapsed(running) : '';
  $('start').disabled = $('project').value === '';
  $('stop').disabled = !hasRunning;
  $('pause').disabled = !hasRunning || Boolean(running.paused_at);
  $('resume').disabled = !hasRunning || !running.paused_at;
}

function fillSelect(select, items, label) {
  // A list that is read again keeps what the user has chosen in the meantime.
  const chosen = select.value;
  select.replaceChildren(...items.map((item) => {
    const option = document.createElement('option');
    option.value = item.id;
    option.textContent = label(item);
    return option;
  }));
  if (items.some((item) => item.id === chosen)) select.value = chosen;
}

async function loadRunning() {
  const org = $('business').value;
  const mine = ++loadCounter;
  const rows = org
    ? failOn(await client.from('time_entries').select(ENTRY_SELECT).eq('org_id', org).is('ended_at', null))
    : [];
  if (mine !== loadCounter) return;
  running = rows.length > 0 ? rows[0] : null;
  render();
}

function watchBusiness(org) {
  if (feed) client.removeChannel(feed);
  feed = client
    .channel(`time_entries:${org}`)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'time_entries', filter: `org_id=eq.${org}` }, () => {
      loadRunning().catch((err) => showError(err.message));
    })
    .subscribe((status) => {
      $('live').textContent = status === 'SUBSCRIBED' ? 'Live updates on.' : `Live updates: ${status.toLowerCase()}.`;
    });
}

let businessCounter = 0;

async function chooseBusiness() {
  const org = $('business').value;
  const mine = ++businessCounter;
  const projects = org
    ? failOn(await client.from('projects').select('id, name, status, client:clients(name)')
      .eq('org_id', org).is('archived_at', null).order('name'))
    : [];
  if (mine !== businessCounter) return; // a later choice is loading
  // Time goes on open projects only.
  const open = projects.filter((p) => p.status !== 'done');
  fillSelect($('project'), open, (p) => (p.client ? `${p.name} (${p.client.name})` : p.name));
  if (org) watchBusiness(org);
  await loadRunning();
}

async function showTracker(session) {
  $('sign-in-form').hidden = true;
  $('tracker').hidden = false;
  $('user-email').textContent = session.user.email ?? '';
  const orgs = failOn(await client.from('organizations').select('id, name').eq('owner_id', session.user.id).order('created_at'));
  fillSelect($('business'), orgs, (o) => o.name);
  await chooseBusiness();
}

function showSignIn() {
  if (feed) client.removeChannel(feed);
  feed = null;
  running = null;
  $('tracker').hidden = true;
  $('sign-in-form').hidden = false;
}

async function closeRunning() {
  if (!running) return;
  const now = Date.now();
  failOn(await client.from('time_entries').update({
    ended_at: new Date(now).toISOString(),
    paused_at: null,
    paused_seconds: pausedSecondsUntil(running, now),
  }).eq('id', running.id).select(ENTRY_SELECT).single());
}

const actions = {
  async start() {
    await closeRunning();
    const description = $('description').value.trim();
    running = failOn(await client.from('time_entries').insert({
      project_id: $('project').value,
      description: description === '' ? null : description,
      started_at: nowIso(),
      org_id: $('business').value,
      billable: true,
    }).select(ENTRY_SELECT).single());
  },
  async stop() {
    await closeRunning();
    running = null;
  },
  async pause() {
    running = failOn(await client.from('time_entries').update({ paused_at: nowIso() })
      .eq('id', running.id).select(ENTRY_SELECT).single());
  },
  async resume() {
    running = failOn(await client.from('time_entries').update({
      paused_at: null,
      paused_seconds: pausedSecondsUntil(running, Date.now()),
    }).eq('id', running.id).select(ENTRY_SELECT).single());
  },
};

function wireButton(id, action) {
  $(id).addEventListener('click', async () => {
    showError('');
    $(id).disabled = true;
    try {
      await action();
      await loadRunning();
    } catch (err) {
      showError(err.message);
    }
    render();
  });
}

function start() {
  $('sign-in-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    showError('');
    const { error } = await client.auth.signInWithPassword({ email: $('email').value.trim(), password: $('password').value });
    if (error) showError(error.message);
  });
  $('sign-out').addEventListener('click', () => {
    client.auth.signOut().catch((err) => showError(err.message));
  });
  $('business').addEventListener('change', () => chooseBusiness().catch((err) => showError(err.message)));
  for (const [id, action] of Object.entries(actions)) wireButton(id, action);
  setInterval(() => { if (running) render(); }, 1000);

  let shownUser; // undefined until the first auth event, so "signed out" is shown too
  client.auth.onAuthStateChange((_event, session) => {
    const user = session ? session.user.id : null;
    if (user === shownUser) return;
    shownUser = user;
    // Leave the auth callback before querying: supabase-js holds a lock during it.
    setTimeout(() => {
      if (session) showTracker(session).catch((err) => showError(err.message));
      else showSignIn();
    }, 0);
  });
}

start();
