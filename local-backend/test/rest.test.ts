// Every request shape the popover's data layer sends, through supabase-js.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import type { SupabaseClient } from '@supabase/supabase-js';
import { accessToken, authHeaders, closeOwner, demoIds, owner, raw, resetData, signedIn } from './support/backend.ts';

const entrySelect = '*, project:projects(id, name, client:clients(name))';
let sb: SupabaseClient;

function todayRange(offsetDays = 0): [string, string] {
  const from = new Date();
  from.setHours(0, 0, 0, 0);
  from.setDate(from.getDate() + offsetDays);
  const to = new Date(from);
  to.setDate(to.getDate() + 1);
  return [from.toISOString(), to.toISOString()];
}

before(async () => {
  await resetData();
  sb = await signedIn();
});
after(closeOwner);

describe('time entries', () => {
  beforeEach(resetData);

  test('a day range: newest first, embeds resolved, half-open at the next midnight', async () => {
    const [from, to] = todayRange();
    await owner().query(
      `INSERT INTO time_entries (org_id, project_id, started_at, ended_at) VALUES ($1, $2, $3, $3::timestamptz + interval '1 hour')`,
      [demoIds.studio, demoIds.projectWebsite, to],
    );
    const { data, error, status } = await sb
      .from('time_entries').select(entrySelect).eq('org_id', demoIds.studio).gte('started_at', from).lt('started_at', to)
      .order('started_at', { ascending: false });
    assert.equal(error, null);
    assert.equal(status, 200);
    assert.deepEqual(data!.map((e) => e.id), [demoIds.entryTodayPlanning, demoIds.entryTodayWireframes]);
    assert.deepEqual(data![1].project, { id: demoIds.projectWebsite, name: 'Website redesign', client: { name: 'Acme Corporation' } });
    assert.deepEqual(data![0].project, { id: demoIds.projectInternal, name: 'Internal admin', client: null });
    assert.equal(data![0].billable, false);
    // A "+" offset travels as %2B and must not turn into a space.
    const plus = await sb.from('time_entries').select('id').eq('org_id', demoIds.studio)
      .gte('started_at', from.replace('Z', '+00:00')).lt('started_at', to.replace('Z', '+00:00'));
    assert.deepEqual(plus.data!.map((e) => e.id).sort(), [demoIds.entryTodayPlanning, demoIds.entryTodayWireframes].sort());
    for (const key of ['id', 'org_id', 'project_id', 'description', 'started_at', 'ended_at', 'paused_at', 'paused_seconds', 'billable', 'invoice_id', 'created_at']) {
      assert.ok(key in data![0], key);
    }
  });

  test('a missing or hidden project embeds as null and keeps the row', async () => {
    await owner().query(
      `INSERT INTO time_entries (id, org_id, project_id, started_at) VALUES
        ('aaaaaaaa-0000-4000-8000-000000000001', $1, NULL, now() - interval '1 hour'),
        ('aaaaaaaa-0000-4000-8000-000000000002', $1, $2, now() - interval '2 hours')`,
      [demoIds.studio, demoIds.projectOther],
    );
    const { data, error } = await sb.from('time_entries').select(entrySelect).in('id', ['aaaaaaaa-0000-4000-8000-000000000001', 'aaaaaaaa-0000-4000-8000-000000000002']).order('id');
    assert.equal(error, null);
    assert.deepEqual(data!.map((e) => [e.id, e.project]), [
      ['aaaaaaaa-0000-4000-8000-000000000001', null],
      ['aaaaaaaa-0000-4000-8000-000000000002', null],
    ]);
  });

  test('running entry: none, one, and two (client-made error)', async () => {
    const running = () => sb.from('time_entries').select(entrySelect).eq('org_id', demoIds.studio).is('ended_at', null).maybeSingle();
    assert.deepEqual(await running().then((r) => [r.data, r.error]), [null, null]);
    await owner().query(`INSERT INTO time_entries (org_id, project_id, started_at) VALUES ($1, $2, now())`, [demoIds.studio, demoIds.projectWebsite]);
    const one = await running();
    assert.equal(one.error, null);
    assert.equal(one.data!.ended_at, null);
    await owner().query(`INSERT INTO time_entries (org_id, project_id, started_at) VALUES ($1, $2, now())`, [demoIds.studio, demoIds.projectWebsite]);
    const two = await running();
    assert.equal(two.data, null);
    assert.equal(two.error?.message, 'JSON object requested, multiple (or no) rows returned');
  });

  test('create, pause, stop and delete as the timer does', async () => {
    const startedAt = new Date(Date.now() - 60_000).toISOString();
    const created = await sb.from('time_entries')
      .insert({ project_id: demoIds.projectWebsite, description: 'Timer', started_at: startedAt, org_id: demoIds.studio, billable: true })
      .select(entrySelect).single();
    assert.equal(created.error, null);
    assert.equal(created.status, 201);
    assert.equal(Array.isArray(created.data), false);
    assert.equal(new Date(created.data!.started_at).toISOString(), startedAt);
    assert.equal(created.data!.project.name, 'Website redesign');
    const id = created.data!.id;

    const patches: Record<string, unknown>[] = [
      { paused_at: new Date().toISOString() },
      { paused_at: null, paused_seconds: 12 },
      { ended_at: new Date().toISOString(), paused_at: null, paused_seconds: 12 },
    ];
    for (const patch of patches) {
      const r = await sb.from('time_entries').update(patch).eq('id', id).select(entrySelect).single();
      assert.equal(r.error, null, JSON.stringify(patch));
      assert.equal(r.status, 200);
      assert.equal(r.data!.paused_seconds, 'paused_seconds' in patch ? 12 : 0);
    }
    const del = await sb.from('time_entries').delete().eq('id', id);
    assert.deepEqual([del.status, del.error], [204, null]);
    const again = await sb.from('time_entries').delete().eq('id', id);
    assert.deepEqual([again.status, again.error], [204, null]);
  });

  test('a single-object write that matches no row or two rows is 406 and changes nothing', async () => {
    const gone = await sb.from('time_entries').update({ description: 'x' }).eq('id', '00000000-0000-4000-8000-000000000000').select(entrySelect).single();
    assert.equal(gone.status, 406);
    assert.deepEqual(gone.error, {
      code: 'PGRST116', details: 'The result contains 0 rows', hint: null, message: 'JSON object requested, multiple (or no) rows returned',
    });
    const two = await sb.from('time_entries').update({ description: 'changed' }).eq('org_id', demoIds.studio).gte('started_at', todayRange()[0]).select('id').single();
    assert.equal(two.status, 406);
    assert.equal(two.error?.details, 'The result contains 2 rows');
    const { rows } = await owner().query(`SELECT count(*)::int AS n FROM time_entries WHERE description = 'changed'`);
    assert.equal(rows[0].n, 0);
  });

  test('database errors keep their codes and PostgREST statuses', async () => {
    const cases: [string, () => PromiseLike<{ status: number; error: any }>, number, string][] = [
      ['duplicate key', () => sb.from('time_entries').insert({ id: demoIds.entryTodayPlanning, org_id: demoIds.studio }), 409, '23505'],
      ['missing parent', () => sb.from('projects').insert({ org_id: demoIds.studio, name: 'P', client_id: '00000000-0000-4000-8000-000000000000' }), 409, '23503'],
      ['check violation', () => sb.from('time_entries').update({ paused_seconds: -1 }).eq('id', demoIds.entryTodayPlanning), 400, '23514'],
      ['bad uuid', () => sb.from('time_entries').select('id').eq('id', 'not-a-uuid'), 400, '22P02'],
      ['unknown column', () => sb.from('time_entries').select('id, nope'), 400, '42703'],
      ['unknown body column', () => sb.from('time_entries').insert({ org_id: demoIds.studio, nope: 1 }), 400, 'PGRST204'],
      ['unknown relationship', () => sb.from('time_entries').select('id, invoices(id)'), 400, 'PGRST200'],
      ['unknown table', () => sb.from('invoices').select('*'), 404, '42P01'],
    ];
    for (const [name, run, status, code] of cases) {
      const r = await run();
      assert.deepEqual([r.status, r.error?.code], [status, code], name);
      assert.deepEqual(Object.keys(r.error).sort(), ['code', 'details', 'hint', 'message'], name);
    }
  });
});

describe('account and lists', () => {
  before(resetData);

  test('profile, businesses oldest first, projects by name', async () => {
    const userId = demoIds.demoUser; // (resets end sessions, so the user endpoint would sign the client out)
    const profile = await sb.from('profiles').select('id, full_name, avatar_url, is_email_confirmed').eq('id', userId).maybeSingle();
    assert.equal(profile.data!.full_name, 'Demo User');
    assert.equal(profile.data!.is_email_confirmed, true);

    const orgs = await sb.from('organizations').select('id, owner_id, name, logo_url, archived_at, module_time_tracking').eq('owner_id', userId).order('created_at', { ascending: true });
    assert.deepEqual(orgs.data!.map((o) => [o.id, o.module_time_tracking, o.archived_at !== null]), [
      [demoIds.studio, true, false], [demoIds.mill, true, true], [demoIds.bakery, false, false],
    ]);

    const projects = await sb.from('projects').select('id, name, status, archived_at, client_id, client:clients(id, name)').eq('org_id', demoIds.studio).order('name', { ascending: true });
    assert.deepEqual(projects.data!.map((p) => [p.name, p.status, (p.client as unknown as { name: string } | null)?.name ?? null]), [
      ['Brand guidelines', 'done', 'Blue Fern Ltd'], ['Internal admin', 'active', null], ['Legacy CMS upkeep', 'active', 'Acme Corporation'], ['Website redesign', 'active', 'Acme Corporation'],
    ]);
  });

  test('to-many embeds, embedding by key column, and !inner', async () => {
    const orgs = await sb.from('organizations').select('name, clients(name), projects(name, status)').eq('id', demoIds.studio).single();
    assert.equal(orgs.error, null);
    const org = orgs.data as unknown as { name: string; clients: { name: string }[]; projects: { name: string }[] };
    assert.deepEqual(org.clients.map((c) => c.name).sort(), ['Acme Corporation', 'Blue Fern Ltd']);
    assert.equal(org.projects.length, 4);
    const empty = await sb.from('organizations').select('name, projects(name)').eq('id', demoIds.bakery).single();
    assert.deepEqual(empty.data, { name: 'Harbor Bakery', projects: [] });

    const byColumn = await sb.from('projects').select('name, client_id(name)').eq('id', demoIds.projectBrand).single();
    assert.deepEqual(byColumn.data, { name: 'Brand guidelines', client_id: { name: 'Blue Fern Ltd' } });

    const inner = await sb.from('projects').select('name, client:clients!inner(name)').eq('org_id', demoIds.studio).order('name');
    assert.deepEqual(inner.data!.map((p) => p.name), ['Brand guidelines', 'Legacy CMS upkeep', 'Website redesign']);
  });

  test('turning time tracking on', async () => {
    const r = await sb.from('organizations').update({ module_time_tracking: true }).eq('id', demoIds.bakery);
    assert.deepEqual([r.status, r.error], [204, null]);
    const { rows } = await owner().query('SELECT module_time_tracking FROM organizations WHERE id = $1', [demoIds.bakery]);
    assert.equal(rows[0].module_time_tracking, true);
  });

  test('order by several columns with nulls placement, in, neq, offset', async () => {
    const base = () => sb.from('projects').select('name, archived_at').eq('org_id', demoIds.studio);
    const cases: [string, () => PromiseLike<{ data: any }>, string[]][] = [
      ['nullsfirst desc', () => base().order('archived_at', { ascending: false, nullsFirst: true }).order('name'), ['Brand guidelines', 'Internal admin', 'Website redesign', 'Legacy CMS upkeep']],
      ['nullslast asc', () => base().order('archived_at', { ascending: true, nullsFirst: false }).order('name', { ascending: false }), ['Legacy CMS upkeep', 'Website redesign', 'Internal admin', 'Brand guidelines']],
      ['in', () => base().in('name', ['Internal admin', 'Brand guidelines', 'Website redesign, phase 2']).order('name'), ['Brand guidelines', 'Internal admin']],
      ['neq + limit + offset', () => base().neq('name', 'Internal admin').order('name').range(1, 2), ['Legacy CMS upkeep', 'Website redesign']],
    ];
    for (const [name, run, expected] of cases) {
      const { data } = await run();
      assert.deepEqual(data.map((p: any) => p.name), expected, name);
    }
  });
});

describe('notifications', () => {
  beforeEach(resetData);

  test('31 notifications: the newest 30, 206 with an exact count, and the unread count', async () => {
    await owner().query(
      `INSERT INTO notifications (org_id, title, created_at) SELECT $1, 'Old ' || g, now() - (g || ' days')::interval FROM generate_series(10, 28) g`,
      [demoIds.studio],
    );
    const list = await sb.from('notifications').select('id, org_id, title, body, read_at, created_at').eq('org_id', demoIds.studio).order('created_at', { ascending: false }).limit(30);
    assert.equal(list.data!.length, 30);
    assert.equal(list.data![0].title, 'Invoice INV-0042 was paid');
    assert.equal(list.data!.at(-1)!.title, 'Old 27');

    const counted = await sb.from('notifications').select('id', { count: 'exact' }).eq('org_id', demoIds.studio).limit(30);
    assert.deepEqual([counted.status, counted.count, counted.data!.length], [206, 31, 30]);

    const unread = () => sb.from('notifications').select('id', { count: 'exact', head: true }).eq('org_id', demoIds.studio).is('read_at', null);
    const u = await unread();
    assert.deepEqual([u.status, u.count, u.data], [200, 27, null]);

    const token = await accessToken(sb);
    const head = await raw(`/rest/v1/notifications?select=id&org_id=eq.${demoIds.studio}&read_at=is.null`, { method: 'HEAD', headers: authHeaders(token, { Prefer: 'count=exact' }) });
    assert.deepEqual([head.status, head.headers.get('content-range'), await head.text()], [200, '0-26/27', '']);
    const limited = await raw(`/rest/v1/notifications?select=id&org_id=eq.${demoIds.studio}&limit=5&offset=2`, { method: 'HEAD', headers: authHeaders(token, { Prefer: 'count=exact' }) });
    assert.deepEqual([limited.status, limited.headers.get('content-range')], [206, '2-6/31']);
    const none = await raw(`/rest/v1/notifications?select=id&org_id=eq.${demoIds.otherOrg}`, { method: 'HEAD', headers: authHeaders(token, { Prefer: 'count=exact' }) });
    assert.deepEqual([none.status, none.headers.get('content-range')], [200, '*/0']);
    const plain = await raw(`/rest/v1/notifications?select=id&org_id=eq.${demoIds.otherOrg}`, { headers: authHeaders(token) });
    assert.deepEqual([plain.status, plain.headers.get('content-range'), plain.headers.get('content-type')], [200, '*/*', 'application/json; charset=utf-8']);
  });

  test('marking read keeps the first read_at; marking all reads every unread one', async () => {
    const { rows } = await owner().query(`SELECT id, read_at FROM notifications WHERE org_id = $1 AND read_at IS NOT NULL LIMIT 1`, [demoIds.studio]);
    const before = rows[0];
    const again = await sb.from('notifications').update({ read_at: new Date().toISOString() }).eq('id', before.id).is('read_at', null);
    assert.deepEqual([again.status, again.error], [204, null]);
    const after = await owner().query('SELECT read_at FROM notifications WHERE id = $1', [before.id]);
    assert.equal(after.rows[0].read_at, before.read_at);

    const all = await sb.from('notifications').update({ read_at: new Date().toISOString() }).eq('org_id', demoIds.studio).is('read_at', null);
    assert.equal(all.error, null);
    const left = await sb.from('notifications').select('id', { count: 'exact', head: true }).eq('org_id', demoIds.studio).is('read_at', null);
    assert.equal(left.count, 0);
  });
});

describe('headers', () => {
  test('object Accept on reads, foreign profiles and unknown media types', async () => {
    const token = await accessToken(sb);
    const cases: [string, Record<string, string>, number, string | null][] = [
      ['object, one row', { Accept: 'application/vnd.pgrst.object+json' }, 200, 'application/vnd.pgrst.object+json; charset=utf-8'],
      ['other schema', { 'Accept-Profile': 'private' }, 406, 'PGRST106'],
      ['csv', { Accept: 'text/csv' }, 406, 'PGRST107'],
    ];
    for (const [name, headers, status, expected] of cases) {
      const res = await raw(`/rest/v1/organizations?select=id,name&id=eq.${demoIds.studio}`, { headers: authHeaders(token, headers) });
      const body = (await res.json()) as any;
      assert.equal(res.status, status, name);
      if (status === 200) {
        assert.equal(res.headers.get('content-type'), expected, name);
        assert.deepEqual(body, { id: demoIds.studio, name: 'Northwind Studio' }, name);
      } else assert.equal(body.code, expected, name);
    }
  });
});
