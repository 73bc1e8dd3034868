// Realtime against the running stand-in: the Phoenix protocol with raw frames,
// and postgres_changes as supabase-js's realtime client receives them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { signAccessToken } from '../src/auth/jwt.ts';
import { BindingError, filterMatches, parseFilter } from '../src/realtime/bindings.ts';
import { client, closeOwner, config, demoIds, faults, owner } from './support/backend.ts';

const socketUrl = `${config.backendProjectUrl.replace(/^http/, 'ws')}/realtime/v1/websocket`;

type Frame = [string | null, string | null, string, string, Record<string, any>];

// How long to wait for something that should come; generous, as the machine may be busy.
const WAIT_MS = 15000;

async function tokenFor(userId: string, lifetimeSeconds = 3600, secret = config.localBackend.jwtSecret): Promise<string> {
  const now = Math.floor(Date.now() / 1000);
  return signAccessToken(
    { sub: userId, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + lifetimeSeconds },
    secret,
  );
}

/** A bare Phoenix client: every received frame is kept; `next` waits for one that matches. */
class RawSocket {
  readonly frames: Frame[] = [];
  private waiters: Array<() => void> = [];
  private closed: Promise<number>;
  private constructor(readonly ws: WebSocket) {
    ws.on('message', (data) => {
      this.frames.push(JSON.parse(data.toString()) as Frame);
      for (const w of this.waiters.splice(0)) w();
    });
    this.closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  }

  static open(query = `apikey=${config.backendPublishableKey}&vsn=2.0.0`): Promise<RawSocket> {
    const ws = new WebSocket(`${socketUrl}?${query}`);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(new RawSocket(ws)));
      ws.once('unexpected-response', (_req, res) => reject(new Error(`upgrade refused with ${res.statusCode}`)));
      ws.once('error', reject);
    });
  }

  send(frame: Frame): void {
    this.ws.send(JSON.stringify(frame));
  }

  /** The first frame after `from` that matches; fails after the timeout. */
  async next(match: (f: Frame) => boolean, timeoutMs = WAIT_MS, from = 0): Promise<Frame> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.frames.slice(from).find(match);
      if (found) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no matching frame; got ${JSON.stringify(this.frames)}`);
      await new Promise<void>((resolve) => {
        const t = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(t); resolve(); });
      });
    }
  }

  replyTo(ref: string, timeoutMs?: number): Promise<Frame> {
    return this.next((f) => f[1] === ref && f[3] === 'phx_reply', timeoutMs);
  }

  closeCode(): Promise<number> {
    return this.closed;
  }

  close(): void {
    this.ws.terminate();
  }
}

function joinFrame(ref: string, topic: string, token: string | undefined, changes: object[]): Frame {
  const payload: Record<string, unknown> = {
    config: { broadcast: { ack: false, self: false }, presence: { key: '', enabled: false }, postgres_changes: changes, private: false },
  };
  if (token !== undefined) payload.access_token = token;
  return [ref, ref, topic, 'phx_join', payload];
}

const entryBindings = (org: string) => [
  { event: '*', schema: 'public', table: 'time_entries', filter: `org_id=eq.${org}` },
  { event: 'DELETE', schema: 'public', table: 'time_entries' },
];

async function insertEntry(org: string, project: string, description: string | null = null): Promise<string> {
  const { rows } = await owner().query(
    `insert into public.time_entries (org_id, project_id, description, started_at, billable)
     values ($1, $2, $3, now(), true) returning id`,
    [org, project, description],
  );
  return rows[0].id as string;
}

/** Sets (or with null clears) the stand-in's fault switch. */
async function setFaults(body: object | null): Promise<void> {
  const res = await faults(body);
  assert.equal(res.status, 200, await res.text());
}

before(async () => {
  const health = await fetch(`${config.backendProjectUrl}/__health`).catch(() => null);
  assert.ok(health?.ok, `the stand-in is not answering at ${config.backendProjectUrl}`);
});

after(async () => {
  await owner().query('delete from public.time_entries where description like $1', ['realtime test%']);
  await closeOwner();
});

describe('filters', () => {
  test('column=op.value filters match rows as the backend writes them', () => {
    const row = { org_id: 'b-42', paused_seconds: 90, billable: true, ended_at: null, note: 'a.b' };
    const cases: Array<[string, boolean]> = [
      ['org_id=eq.b-42', true],
      ['org_id=eq.b-4', false],
      ['org_id=neq.b-4', true],
      ['note=eq.a.b', true],
      ['paused_seconds=gt.89', true],
      ['paused_seconds=gt.100', false],
      ['paused_seconds=lte.90', true],
      ['billable=eq.true', true],
      ['org_id=in.(x,b-42)', true],
      ['org_id=in.(x,y)', false],
      ['ended_at=eq.null', false],
      ['missing=eq.1', false],
    ];
    for (const [text, expected] of cases) assert.equal(filterMatches(parseFilter(text), row), expected, text);
    for (const bad of ['org_id', 'org_id=like.x', '=eq.1', 'org_id=in.x']) {
      assert.throws(() => parseFilter(bad), BindingError, bad);
    }
  });
});

describe('Phoenix protocol', () => {
  test('join answers integer ids in order with the parameters echoed, then the subscribed notice', async () => {
    const socket = await RawSocket.open();
    try {
      const topic = `realtime:time_entries:${demoIds.studio}`;
      socket.send(joinFrame('1', topic, await tokenFor(demoIds.demoUser), entryBindings(demoIds.studio)));
      const [joinRef, , replyTopic, , payload] = await socket.replyTo('1');
      assert.equal(joinRef, '1');
      assert.equal(replyTopic, topic);
      assert.equal(payload.status, 'ok');
      const listed = payload.response.postgres_changes as Array<Record<string, unknown>>;
      assert.deepEqual(listed.map(({ id: _id, ...rest }) => rest), entryBindings(demoIds.studio));
      for (const { id } of listed) assert.ok(Number.isInteger(id) && (id as number) > 0, `id ${id}`);
      assert.notEqual(listed[0].id, listed[1].id);
      assert.ok(!('filter' in listed[1]), 'a binding without filter gets none echoed');

      const notice = await socket.next((f) => f[3] === 'system');
      assert.deepEqual(notice, ['1', null, topic, 'system', {
        extension: 'postgres_changes', status: 'ok', message: 'Subscribed to PostgreSQL', channel: `time_entries:${demoIds.studio}`,
      }]);
    } finally {
      socket.close();
    }
  });

  test('heartbeat, leave and unjoined topics', async () => {
    const socket = await RawSocket.open();
    try {
      socket.send([null, '5', 'phoenix', 'heartbeat', {}]);
      assert.deepEqual(await socket.replyTo('5'), [null, '5', 'phoenix', 'phx_reply', { status: 'ok', response: {} }]);

      socket.send(['2', '6', 'realtime:never-joined', 'access_token', { access_token: 'x' }]);
      assert.deepEqual((await socket.replyTo('6'))[4], { status: 'error', response: { reason: 'unmatched topic' } });

      const topic = 'realtime:leave-me';
      socket.send(joinFrame('3', topic, undefined, []));
      assert.equal((await socket.replyTo('3'))[4].status, 'ok');
      socket.send(['3', '7', topic, 'phx_leave', {}]);
      assert.deepEqual(await socket.replyTo('7'), ['3', '7', topic, 'phx_reply', { status: 'ok', response: {} }]);
      assert.deepEqual(await socket.next((f) => f[3] === 'phx_close'), ['3', '3', topic, 'phx_close', {}]);
      socket.send(['3', '8', topic, 'phx_leave', {}]);
      assert.equal((await socket.replyTo('8'))[4].response.reason, 'unmatched topic');
    } finally {
      socket.close();
    }
  });

  test('joins with bad tokens or unknown tables are refused', async () => {
    const cases: Array<{ name: string; token: () => Promise<string>; changes?: object[]; reason: RegExp }> = [
      { name: 'expired', token: () => tokenFor(demoIds.demoUser, -20), reason: /^InvalidJWTToken: Token has expired (19|2\d) seconds ago$/ },
      { name: 'foreign signature', token: () => tokenFor(demoIds.demoUser, 3600, 'not-the-secret-of-this-project-at-all-0123456789'), reason: /^InvalidJWTToken: / },
      { name: 'not a JWT', token: async () => 'garbage', reason: /^InvalidJWTToken: / },
      {
        name: 'unknown table',
        token: () => tokenFor(demoIds.demoUser),
        changes: [{ event: '*', schema: 'public', table: 'no_such_table' }],
        reason: /^Unable to subscribe to changes with given parameters/,
      },
      {
        name: 'unknown filter column',
        token: () => tokenFor(demoIds.demoUser),
        changes: [{ event: '*', schema: 'public', table: 'time_entries', filter: 'nope=eq.1' }],
        reason: /^Unable to subscribe to changes with given parameters/,
      },
    ];
    const socket = await RawSocket.open();
    try {
      for (const [i, c] of cases.entries()) {
        const ref = String(10 + i);
        socket.send(joinFrame(ref, `realtime:refused-${i}`, await c.token(), c.changes ?? entryBindings(demoIds.studio)));
        const payload = (await socket.replyTo(ref))[4];
        assert.equal(payload.status, 'error', c.name);
        assert.match(payload.response.reason, c.reason, c.name);
      }
    } finally {
      socket.close();
    }
  });

  test('malformed or oversized frames close only that socket', async () => {
    const cases: Array<[string, string, number]> = [
      ['not JSON', '{', 1007],
      ['not five elements', '["1","1","phoenix","heartbeat"]', 1007],
      ['over the size limit', JSON.stringify([null, '1', 'phoenix', 'heartbeat', { pad: 'x'.repeat(1_100_000) }]), 1009],
    ];
    for (const [name, text, code] of cases) {
      const socket = await RawSocket.open();
      socket.ws.send(text);
      assert.equal(await socket.closeCode(), code, name);
    }
    const healthy = await RawSocket.open();
    healthy.send([null, '2', 'phoenix', 'heartbeat', {}]);
    assert.equal((await healthy.replyTo('2'))[4].status, 'ok');
    healthy.close();
  });

  test('an API key is required to connect', async () => {
    for (const query of ['vsn=2.0.0', 'apikey=wrong&vsn=2.0.0']) {
      await assert.rejects(RawSocket.open(query), /upgrade refused with 401/, query);
    }
  });
});

describe('postgres_changes', () => {
  const clients: SupabaseClient[] = [];

  async function subscribe(userId: string, channelName: string, bindings: object[]) {
    const sb = client();
    clients.push(sb);
    await sb.realtime.setAuth(await tokenFor(userId));
    const received: Array<{ binding: number; type: string; payload: any }> = [];
    let channel: RealtimeChannel = sb.channel(channelName);
    bindings.forEach((b, i) => {
      channel = channel.on('postgres_changes' as never, b as never, (payload: any) => {
        received.push({ binding: i, type: payload.eventType, payload });
      });
    });
    await new Promise<void>((resolve, reject) => {
      channel.subscribe((status, err) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (status !== 'CLOSED') reject(new Error(`${status}: ${err?.message}`));
      });
    });
    const waitFor = async (count: number) => {
      const deadline = Date.now() + WAIT_MS;
      while (received.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      assert.ok(received.length >= count, `expected ${count} changes, got ${JSON.stringify(received)}`);
      return received.slice(0, count);
    };
    return { received, waitFor };
  }

  after(async () => {
    for (const c of clients) {
      await c.removeAllChannels();
      c.realtime.disconnect();
    }
  });

  test('changes reach the bindings whose event and filter match, in order', async () => {
    const demo = await subscribe(demoIds.demoUser, `time_entries:${demoIds.studio}`, entryBindings(demoIds.studio));

    // Another business of the same user: outside the filter, so nothing for binding 0.
    const elsewhere = await insertEntry(demoIds.bakery, demoIds.projectWebsite, 'realtime test elsewhere');
    const id = await insertEntry(demoIds.studio, demoIds.projectWebsite, 'realtime test insert');
    const [inserted] = await demo.waitFor(1);
    assert.equal(inserted.binding, 0);
    assert.equal(inserted.type, 'INSERT');
    assert.equal(inserted.payload.new.id, id);
    assert.equal(inserted.payload.new.description, 'realtime test insert');
    assert.equal(inserted.payload.new.org_id, demoIds.studio);

    // Longer than a NOTIFY payload may be: still delivered, in full.
    const long = `realtime test ${'x'.repeat(9000)}`;
    await owner().query('update public.time_entries set description = $2 where id = $1', [id, long]);
    const [, updated] = await demo.waitFor(2);
    assert.equal(updated.binding, 0);
    assert.equal(updated.type, 'UPDATE');
    assert.equal(updated.payload.new.description, long);
    assert.deepEqual(updated.payload.old, { id });

    // A deletion in the filtered business reaches both bindings; one elsewhere only the unfiltered one.
    await owner().query('delete from public.time_entries where id = $1', [id]);
    await owner().query('delete from public.time_entries where id = $1', [elsewhere]);
    const deletes = (await demo.waitFor(5)).slice(2);
    assert.deepEqual(
      deletes.map((d) => [d.binding, d.type, d.payload.old]),
      [[0, 'DELETE', { id }], [1, 'DELETE', { id }], [1, 'DELETE', { id: elsewhere }]],
    );
  });

  test('row security decides who hears of inserts and updates; deletions reach everyone', async () => {
    const watchAll = [{ event: '*', schema: 'public', table: 'time_entries' }];
    const other = await subscribe(demoIds.otherUser, 'time_entries:other-watch', watchAll);

    const hidden = await insertEntry(demoIds.studio, demoIds.projectWebsite, 'realtime test hidden');
    await owner().query('update public.time_entries set description = $2 where id = $1', [hidden, 'realtime test hidden 2']);
    // Changes go out in commit order, so once the other user's own insert
    // arrives, anything about the hidden row would have arrived before it.
    const own = await insertEntry(demoIds.otherOrg, demoIds.projectOther, 'realtime test own');
    const [first] = await other.waitFor(1);
    assert.equal(first.type, 'INSERT');
    assert.equal(first.payload.new.id, own);

    await owner().query('delete from public.time_entries where id = $1', [hidden]);
    const [, deleted] = await other.waitFor(2);
    assert.equal(deleted.type, 'DELETE');
    assert.deepEqual(deleted.payload.old, { id: hidden });
    await owner().query('delete from public.time_entries where id = $1', [own]);
  });
});

describe('tokens and faults on a joined channel', () => {
  test('a new token changes whose rows arrive without a rejoin; a bad one closes the channel', async () => {
    const socket = await RawSocket.open();
    try {
      const topic = 'realtime:token-change';
      socket.send(joinFrame('1', topic, await tokenFor(demoIds.otherUser), [{ event: 'INSERT', schema: 'public', table: 'time_entries' }]));
      assert.equal((await socket.replyTo('1'))[4].status, 'ok');

      socket.send(['1', '2', topic, 'access_token', { access_token: await tokenFor(demoIds.demoUser) }]);
      // No reply comes for a token change; a heartbeat afterwards proves it was handled in order.
      socket.send([null, '3', 'phoenix', 'heartbeat', {}]);
      await socket.replyTo('3');
      assert.equal(socket.frames.filter((f) => f[1] === '2').length, 0);

      const id = await insertEntry(demoIds.studio, demoIds.projectWebsite, 'realtime test token');
      const change = await socket.next((f) => f[3] === 'postgres_changes');
      assert.equal(change[4].data.record.id, id);
      assert.equal(change[4].data.type, 'INSERT');
      assert.deepEqual(change[4].data.columns.find((c: { name: string }) => c.name === 'id'), { name: 'id', type: 'uuid' });

      const from = socket.frames.length;
      socket.send(['1', '4', topic, 'access_token', { access_token: await tokenFor(demoIds.demoUser, -5) }]);
      const notice = await socket.next((f) => f[3] === 'system', WAIT_MS, from);
      assert.equal(notice[4].status, 'error');
      assert.match(notice[4].message, /^InvalidJWTToken: Token has expired \d+ seconds ago$/);
      assert.deepEqual(await socket.next((f) => f[3] === 'phx_close', WAIT_MS, from), ['1', '1', topic, 'phx_close', {}]);
    } finally {
      socket.close();
    }
  });

  test('a channel whose token runs out is closed with a system error', async () => {
    const socket = await RawSocket.open();
    try {
      const topic = 'realtime:expiring';
      socket.send(joinFrame('1', topic, await tokenFor(demoIds.demoUser, 2), entryBindings(demoIds.studio)));
      assert.equal((await socket.replyTo('1'))[4].status, 'ok');
      const notice = await socket.next((f) => f[3] === 'system' && f[4].status === 'error');
      assert.match(notice[4].message, /^InvalidJWTToken: Token has expired \d+ seconds ago$/);
      assert.deepEqual(await socket.next((f) => f[3] === 'phx_close'), ['1', '1', topic, 'phx_close', {}]);
    } finally {
      socket.close();
    }
  });

  test('the fault switch stalls sockets without closing them, and drops them', async () => {
    const socket = await RawSocket.open();
    try {
      await setFaults({ webSocket: 'stall' });
      socket.send([null, '1', 'phoenix', 'heartbeat', {}]);
      await assert.rejects(socket.replyTo('1', 500), /no matching frame/);
      assert.equal(socket.ws.readyState, WebSocket.OPEN);

      await setFaults({ webSocket: 'resume' });
      socket.send([null, '2', 'phoenix', 'heartbeat', {}]);
      assert.equal((await socket.replyTo('2'))[4].status, 'ok');

      await setFaults({ webSocket: 'drop' });
      // Dropped like a lost network: no close frame, so the client sees 1006.
      assert.equal(await socket.closeCode(), 1006);
    } finally {
      socket.close();
      await setFaults(null);
    }
  });
});
