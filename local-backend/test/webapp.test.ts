// The web application's pages in Debian's Chromium (headless, driven by
// playwright-core): the desktop sign-in handshake end to end, and the timer page.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes, webcrypto } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { client, closeOwner, config, demoIds, demoUser, owner, signedIn } from './support/backend.ts';

const webApp = config.webAppBaseUrl;
let browser: BrowserContext;
let userDataDir: string;

function randomToken(): string {
  return randomBytes(32).toString('base64url');
}

/** What the desktop app does with the returning link: decrypt under its key, the state text as additional data. */
async function decryptPayload(payload: string, state: string, key: string): Promise<unknown> {
  const bytes = Buffer.from(payload, 'base64url');
  const aesKey = await webcrypto.subtle.importKey('raw', Buffer.from(key, 'base64url'), { name: 'AES-GCM' }, false, ['decrypt']);
  const plain = await webcrypto.subtle.decrypt(
    { name: 'AES-GCM', iv: bytes.subarray(0, 12), additionalData: new TextEncoder().encode(state), tagLength: 128 },
    aesKey,
    bytes.subarray(12),
  );
  return JSON.parse(new TextDecoder().decode(plain));
}

async function newPage(): Promise<Page> {
  const page = await browser.newPage();
  page.on('pageerror', (err) => console.error(`page error on ${page.url()}: ${err.message}`));
  return page;
}

before(async () => {
  userDataDir = mkdtempSync(path.join(tmpdir(), 'webapp-chromium-'));
  browser = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
    ],
  });
});

after(async () => {
  await browser?.close();
  rmSync(userDataDir, { recursive: true, force: true });
  await closeOwner();
});

describe('desktop sign-in', () => {
  test('the returning link carries an encrypted token hash that Auth turns into a session', async () => {
    const state = randomToken();
    const key = randomToken();
    const page = await newPage();
    await page.goto(`${webApp}/desktop-sign-in#state=${state}&key=${key}`);
    assert.equal(await page.inputValue('#email'), demoUser.email);
    await page.fill('#password', demoUser.password);
    await page.click('#confirm');
    const link = page.locator('#returning-link[href^="tessary-companion:"]');
    await link.waitFor({ timeout: 15000 });
    assert.ok(!page.url().includes(key), 'the key is no longer in the address');

    const returning = new URL((await link.getAttribute('href'))!);
    assert.equal(`${returning.protocol}//${returning.host}`, 'tessary-companion://auth');
    assert.equal(returning.searchParams.get('state'), state);
    const payload = returning.searchParams.get('payload')!;
    assert.match(payload, /^[A-Za-z0-9_-]+$/, 'base64url without padding');
    const plain = (await decryptPayload(payload, state, key)) as { tokenHash: string };
    assert.match(plain.tokenHash, /^[0-9a-f]{56}$/);
    await assert.rejects(decryptPayload(payload, randomToken(), key), 'the state is bound as additional data');

    const sb = client();
    const { data, error } = await sb.auth.verifyOtp({ token_hash: plain.tokenHash, type: 'magiclink' });
    assert.equal(error, null);
    assert.equal(data.session?.user.email, demoUser.email);
    await page.close();
  });

  test('refuses wrong passwords and incomplete links', async () => {
    const cases = [
      { name: 'wrong password', hash: `#state=${randomToken()}&key=${randomToken()}`, password: 'not-the-password', shown: '#form-error', text: 'Invalid login credentials' },
      { name: 'no fragment', hash: '', password: null, shown: '#problem', text: 'This sign-in link is incomplete. Start the sign-in again from Tessary Vodivuved.' },
      { name: 'short key', hash: `#state=${randomToken()}&key=${randomBytes(16).toString('base64url')}`, password: null, shown: '#problem', text: 'This sign-in link is incomplete. Start the sign-in again from Tessary Vodivuved.' },
    ];
    const page = await newPage();
    for (const c of cases) {
      // A fresh document each time: a fragment change alone would not reload the page.
      await page.goto('about:blank');
      await page.goto(`${webApp}/desktop-sign-in${c.hash}`);
      if (c.password !== null) {
        await page.fill('#password', c.password);
        await page.click('#confirm');
      }
      await page.locator(c.shown).waitFor({ state: 'visible' });
      assert.equal(await page.textContent(c.shown), c.text, c.name);
      assert.equal(await page.isVisible('#returning-link'), false, c.name);
    }
    await page.close();
  });

  test('the token endpoint answers only this site with a full request', async () => {
    const body = JSON.stringify({ email: demoUser.email, password: demoUser.password });
    const cases: Array<{ name: string; init: RequestInit; status: number }> = [
      { name: 'another site', init: { method: 'POST', headers: { Origin: 'http://elsewhere.test', 'Content-Type': 'application/json' }, body }, status: 403 },
      { name: 'form post', init: { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'email=a' }, status: 403 },
      { name: 'GET', init: { method: 'GET' }, status: 405 },
      { name: 'no password', init: { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: demoUser.email }) }, status: 400 },
      { name: 'not JSON', init: { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{' }, status: 400 },
    ];
    for (const c of cases) {
      const res = await fetch(`${webApp}/api/desktop-sign-in`, c.init);
      assert.equal(res.status, c.status, c.name);
      assert.equal('tokenHash' in ((await res.json()) as object), false, c.name);
    }
  });
});

describe('pages', () => {
  test('each page has its title; unknown paths are 404', async () => {
    const cases: Array<[string, number, string]> = [
      ['/', 200, 'Tessary'],
      ['/settings', 200, 'Business settings — Tessary'],
      ['/signup', 200, 'Sign up — Tessary'],
      ['/maker', 200, 'The maker of Tessary'],
      ['/time', 200, 'Time — Tessary'],
      ['/desktop-sign-in', 200, 'Sign in to Tessary Vodivuved'],
      ['/nope', 404, 'Not found — Tessary'],
    ];
    for (const [pathname, status, title] of cases) {
      const res = await fetch(`${webApp}${pathname}`);
      assert.equal(res.status, status, pathname);
      assert.match(res.headers.get('content-security-policy') ?? '', /script-src 'self'/, pathname);
      assert.ok((await res.text()).includes(`<title>${title}</title>`), pathname);
    }
  });

  test('the timer page starts and stops an entry that REST shows', async () => {
    const note = `webapp test ${randomToken().slice(0, 8)}`;
    const page = await newPage();
    try {
      await page.goto(`${webApp}/time`);
      await page.fill('#password', demoUser.password);
      await page.click('#sign-in');
      await page.locator('#tracker').waitFor({ state: 'visible' });
      await page.locator(`#business option[value="${demoIds.studio}"]`).waitFor({ state: 'attached' });
      await page.selectOption('#business', demoIds.studio);
      await page.locator(`#project option[value="${demoIds.projectWebsite}"]`).waitFor({ state: 'attached' });
      await page.selectOption('#project', demoIds.projectWebsite);
      await page.fill('#description', note);
      await page.click('#start');
      await page.waitForFunction((text) => document.getElementById('running')?.textContent?.includes(text), note);

      const sb = await signedIn();
      const runningRows = async () => {
        const { data, error } = await sb.from('time_entries').select('id, description, project_id, ended_at')
          .eq('org_id', demoIds.studio).is('ended_at', null);
        assert.equal(error, null);
        return data!;
      };
      const started = await runningRows();
      assert.equal(started.length, 1);
      assert.equal(started[0].description, note);
      assert.equal(started[0].project_id, demoIds.projectWebsite);

      await page.click('#stop');
      await page.waitForFunction(() => document.getElementById('running')?.textContent === 'Nothing running.');
      assert.deepEqual(await runningRows(), []);
      const { data: stopped } = await sb.from('time_entries').select('ended_at').eq('id', started[0].id).single();
      assert.ok(stopped?.ended_at, 'the entry has ended');
    } finally {
      await page.close();
      await owner().query('delete from public.time_entries where description like $1', ['webapp test%']);
    }
  });
});
