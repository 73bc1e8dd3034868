// Demo data: the same rows every time, placed around "today" so the demo looks alive.
import { createHash } from 'node:crypto';
import type pg from 'pg';
import type { LocalConfig } from '../config.ts';

/** A stable UUID (version 5 layout) for a demo row's name. */
export function demoId(name: string): string {
  const h = createHash('sha1').update(`tessary-demo:${name}`).digest();
  h[6] = (h[6] & 0x0f) | 0x50;
  h[8] = (h[8] & 0x3f) | 0x80;
  const x = h.subarray(0, 16).toString('hex');
  return `${x.slice(0, 8)}-${x.slice(8, 12)}-${x.slice(12, 16)}-${x.slice(16, 20)}-${x.slice(20, 32)}`;
}

export const demoIds = {
  demoUser: demoId('user:demo'),
  otherUser: demoId('user:other'),
  /** Time tracking on, open: the business the demo starts in. */
  studio: demoId('org:studio'),
  /** Time tracking switched off. */
  bakery: demoId('org:bakery'),
  /** Closed (archived). */
  mill: demoId('org:mill'),
  otherOrg: demoId('org:other'),
  clientAcme: demoId('client:acme'),
  clientFern: demoId('client:fern'),
  projectWebsite: demoId('project:website'),
  projectBrand: demoId('project:brand'), // done
  projectLegacy: demoId('project:legacy'), // archived
  projectInternal: demoId('project:internal'), // no client
  projectOther: demoId('project:other'),
  entryTodayWireframes: demoId('entry:today:wireframes'),
  entryTodayPlanning: demoId('entry:today:planning'), // not billable
  entryYesterdayBrand: demoId('entry:yesterday:brand'), // invoiced
  entryYesterdayWebsite: demoId('entry:yesterday:website'),
  entryOtherToday: demoId('entry:other:today'),
  invoice: demoId('invoice:0042'),
};

const publicTables = ['notifications', 'time_entries', 'projects', 'clients', 'organizations', 'profiles'];

/** Today's entries sit in the working day when the clock allows, else squeezed into what has passed of today. */
function todaySlots(now: Date): [Date, Date][] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const at = (minutes: number) => new Date(midnight.getTime() + minutes * 60_000);
  const elapsedMin = (now.getTime() - midnight.getTime()) / 60_000;
  if (elapsedMin >= 12 * 60) return [[at(9 * 60), at(10 * 60 + 30)], [at(11 * 60), at(11 * 60 + 45)]];
  const f = (p: number) => at(Math.floor(elapsedMin * p));
  return [[f(0.1), f(0.45)], [f(0.55), f(0.8)]];
}

function dayAt(now: Date, dayOffset: number, hour: number, minute = 0): Date {
  const d = new Date(now);
  d.setDate(d.getDate() + dayOffset);
  d.setHours(hour, minute, 0, 0);
  return d;
}

/** Replaces all users and business rows with the demo data. */
export async function seedDemoData(pool: pg.Pool, config: LocalConfig, now = new Date()): Promise<void> {
  const [demo, other] = config.localBackend.demoUsers;
  if (!demo || !other) throw new Error('localBackend.demoUsers must name two users');
  const storage = `${config.backendProjectUrl}/storage/v1/object/public`;
  const iso = (d: Date) => d.toISOString();
  const client = await pool.connect();
  try {
    await client.query('BEGIN');
    await client.query(`TRUNCATE ${publicTables.map((t) => `public.${t}`).join(', ')}, auth.one_time_tokens, auth.refresh_tokens, auth.sessions, auth.users CASCADE`);

    const created = iso(dayAt(now, -120, 9));
    for (const [id, user] of [[demoIds.demoUser, demo], [demoIds.otherUser, other]] as const) {
      await client.query(
        `INSERT INTO auth.users (id, email, encrypted_password, email_confirmed_at, created_at, updated_at)
         VALUES ($1, $2, crypt($3, gen_salt('bf', 8)), $4, $4, $4)`,
        [id, user.email, user.password, created],
      );
    }
    await client.query(
      `INSERT INTO public.profiles (id, full_name, avatar_url, is_email_confirmed) VALUES
       ($1, 'Demo User', $3, true), ($2, 'Olga Other', NULL, true)`,
      [demoIds.demoUser, demoIds.otherUser, `${storage}/avatars/demo-user.svg`],
    );

    await client.query(
      `INSERT INTO public.organizations (id, owner_id, name, logo_url, archived_at, module_time_tracking, created_at) VALUES
       ($1, $5, 'Northwind Studio', $7, NULL, true, $8),
       ($2, $5, 'Harbor Bakery', $9, NULL, false, $10),
       ($3, $5, 'Old Mill Consulting', NULL, $11, true, $12),
       ($4, $6, 'Other Company', NULL, NULL, NULL, $8)`,
      [
        demoIds.studio, demoIds.bakery, demoIds.mill, demoIds.otherOrg, demoIds.demoUser, demoIds.otherUser,
        `${storage}/logos/northwind-studio.svg`, iso(dayAt(now, -100, 10)),
        `${storage}/logos/harbor-bakery.svg`, iso(dayAt(now, -60, 10)),
        iso(dayAt(now, -7, 17)), iso(dayAt(now, -90, 10)),
      ],
    );

    await client.query(
      `INSERT INTO public.clients (id, org_id, name, email) VALUES
       ($1, $3, 'Acme Corporation', 'billing@acme.test'),
       ($2, $3, 'Blue Fern Ltd', NULL),
       ($4, $5, 'Secret Client', NULL)`,
      [demoIds.clientAcme, demoIds.clientFern, demoIds.studio, demoId('client:other'), demoIds.otherOrg],
    );

    await client.query(
      `INSERT INTO public.projects (id, org_id, client_id, name, status, archived_at, hourly_rate_cents, created_at) VALUES
       ($1, $5, $6, 'Website redesign', 'active', NULL, 9500, $9),
       ($2, $5, $7, 'Brand guidelines', 'done', NULL, 8000, $9),
       ($3, $5, $6, 'Legacy CMS upkeep', 'active', $10, 7000, $9),
       ($4, $5, NULL, 'Internal admin', 'active', NULL, NULL, $9),
       ($8, $11, $12, 'Secret project', 'active', NULL, NULL, $9)`,
      [
        demoIds.projectWebsite, demoIds.projectBrand, demoIds.projectLegacy, demoIds.projectInternal,
        demoIds.studio, demoIds.clientAcme, demoIds.clientFern, demoIds.projectOther,
        iso(dayAt(now, -95, 10)), iso(dayAt(now, -14, 12)), demoIds.otherOrg, demoId('client:other'),
      ],
    );

    const [[a0, a1], [b0, b1]] = todaySlots(now);
    const entries: [string, string, string, string, string | null, Date, Date | null, boolean, string | null][] = [
      [demoIds.entryTodayWireframes, demoIds.studio, demoIds.projectWebsite, demoIds.demoUser, 'Homepage wireframes', a0, a1, true, null],
      [demoIds.entryTodayPlanning, demoIds.studio, demoIds.projectInternal, demoIds.demoUser, 'Weekly planning', b0, b1, false, null],
      [demoIds.entryYesterdayBrand, demoIds.studio, demoIds.projectBrand, demoIds.demoUser, 'Final colour palette', dayAt(now, -1, 14), dayAt(now, -1, 16, 15), true, demoIds.invoice],
      [demoIds.entryYesterdayWebsite, demoIds.studio, demoIds.projectWebsite, demoIds.demoUser, null, dayAt(now, -1, 10), dayAt(now, -1, 12), true, null],
      [demoIds.entryOtherToday, demoIds.otherOrg, demoIds.projectOther, demoIds.otherUser, 'Confidential work', a0, a1, true, null],
    ];
    for (const [id, org, project, user, description, start, end, billable, invoice] of entries) {
      await client.query(
        `INSERT INTO public.time_entries (id, org_id, project_id, user_id, description, started_at, ended_at, billable, invoice_id, created_at, updated_at)
         VALUES ($1, $2, $3, $4, $5, $6::timestamptz, $7::timestamptz, $8, $9, $6::timestamptz, coalesce($7::timestamptz, $6::timestamptz))`,
        [id, org, project, user, description, iso(start), end ? iso(end) : null, billable, invoice],
      );
    }

    const titles: [string, string | null][] = [
      ['Invoice INV-0042 was paid', 'Acme Corporation paid €1,425.00.'],
      ['New comment on “Website redesign”', 'Anna: Could we try a darker header?'],
      ['Timer still running', 'A timer has been running for more than 10 hours.'],
      ['Invoice INV-0041 is overdue', 'Blue Fern Ltd has not paid yet.'],
      ['Weekly summary', '31 h 20 min tracked last week.'],
      ['Project “Brand guidelines” marked done', null],
      ['Client added', 'Blue Fern Ltd was added to your clients.'],
      ['Payment reminder sent', ''],
      ['Invoice INV-0040 was paid', 'Acme Corporation paid €980.00.'],
      ['Welcome to time tracking', 'Start your first timer from the menu bar.'],
      ['Export ready', 'Your time report for last month is ready.'],
      ['Bank account connected', null],
    ];
    for (let i = 0; i < titles.length; i++) {
      const createdAt = new Date(now.getTime() - (i * 7 + 1) * 3600_000);
      const read = i >= 8 ? iso(new Date(createdAt.getTime() + 3600_000)) : null;
      await client.query(
        'INSERT INTO public.notifications (id, org_id, title, body, read_at, created_at) VALUES ($1, $2, $3, $4, $5, $6)',
        [demoId(`notification:${i}`), demoIds.studio, titles[i][0], titles[i][1], read, iso(createdAt)],
      );
    }
    await client.query(
      `INSERT INTO public.notifications (id, org_id, title, body, created_at) VALUES ($1, $2, 'Other company news', 'Not for the demo user.', $3)`,
      [demoId('notification:other'), demoIds.otherOrg, iso(now)],
    );
    await client.query('COMMIT');
  } catch (err) {
    await client.query('ROLLBACK').catch(() => undefined);
    throw err;
  } finally {
    client.release();
  }
}

export async function isDatabaseEmpty(pool: pg.Pool): Promise<boolean> {
  const { rows } = await pool.query('SELECT NOT EXISTS (SELECT 1 FROM auth.users) AS empty');
  return rows[0].empty as boolean;
}
