// Plays the user's web browser for headless runs and the desktop end-to-end
// tests: Debian's Chromium driven by playwright-core.
//
//   node web-browser.mjs sign-in URL EMAIL PASSWORD   confirms the desktop sign-in page
//                                                     opened at URL; prints the returning link
//   node web-browser.mjs timer ACTION EMAIL PASSWORD  on the web app's /time page:
//                                                     ACTION is start, pause, resume or stop
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(repo, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const profile = require(path.join(repo, 'config', `${process.env.PROFILE || 'local'}.json`));

const CHROMIUM_FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
];

async function withPage(work) {
  const userData = mkdtempSync(path.join(tmpdir(), 'tessary-browser-'));
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    // The returning link uses the app's own scheme: the test hands it to the
    // desktop itself, so the browser must not try to follow it.
    await page.route(/^tessary-companion:/, (route) => route.abort());
    return await work(page);
  } finally {
    await context.close();
    rmSync(userData, { recursive: true, force: true });
  }
}

async function signIn(url, email, password) {
  if (!url.startsWith(`${profile.webAppBaseUrl}/desktop-sign-in#`)) {
    throw new Error(`not the desktop sign-in page of this profile: ${url}`);
  }
  return withPage(async (page) => {
    await page.goto(url);
    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.click('#confirm');
    const link = page.locator('#returning-link');
    await link.waitFor({ state: 'visible', timeout: 15000 });
    return link.getAttribute('href');
  });
}

async function timer(action, email, password) {
  const button = { start: '#start', pause: '#pause', resume: '#resume', stop: '#stop' }[action];
  if (!button) throw new Error(`unknown timer action ${action}`);
  return withPage(async (page) => {
    await page.goto(`${profile.webAppBaseUrl}/time`);
    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.click('#sign-in');
    await page.locator('#tracker').waitFor({ state: 'visible', timeout: 15000 });
    await page.locator('#project option').first().waitFor({ state: 'attached', timeout: 15000 });
    // Each action ends when the page shows the state it leads to.
    const settled = {
      start: () => !document.querySelector('#pause').disabled
        && document.querySelector('#elapsed').textContent.startsWith('0:00:'),
      pause: () => !document.querySelector('#resume').disabled,
      resume: () => !document.querySelector('#pause').disabled,
      stop: () => document.querySelector('#running').textContent === 'Nothing running.',
    }[action];
    await page.locator(`${button}:enabled`).waitFor({ timeout: 15000 });
    await page.click(button);
    await page.waitForFunction(settled, null, { timeout: 15000 });
    return page.textContent('#running');
  });
}

const [command, ...args] = process.argv.slice(2);
try {
  if (command === 'sign-in') console.log(await signIn(args[0], args[1], args[2]));
  else if (command === 'timer') console.log(await timer(args[0], args[1], args[2]));
  else throw new Error('usage: web-browser.mjs sign-in URL EMAIL PASSWORD | timer ACTION EMAIL PASSWORD');
} catch (error) {
  console.error(`web-browser: ${error instanceof Error ? error.message : error}`);
  process.exit(1);
}
