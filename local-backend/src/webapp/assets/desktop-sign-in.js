// Desktop sign-in: the app opened this page with #state=…&key=…. After the
// user confirms, the page encrypts the one-time token hash under that key
// (AES-256-GCM, the state text as additional data) and opens the app's link.
'use strict';

const APP_LINK = 'tessary-companion://auth';

function base64UrlEncode(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function base64UrlDecode(text) {
  if (!/^[A-Za-z0-9_-]*={0,2}$/.test(text)) throw new Error('not base64url');
  let b64 = text.replace(/=+$/, '').replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4 !== 0) b64 += '=';
  const binary = atob(b64);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function encryptTokenHash(tokenHash, state, keyText) {
  const key = await crypto.subtle.importKey('raw', base64UrlDecode(keyText), { name: 'AES-GCM' }, false, ['encrypt']);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const plaintext = new TextEncoder().encode(JSON.stringify({ tokenHash }));
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, additionalData: new TextEncoder().encode(state), tagLength: 128 },
    key,
    plaintext,
  );
  const payload = new Uint8Array(iv.length + sealed.byteLength);
  payload.set(iv, 0);
  payload.set(new Uint8Array(sealed), iv.length);
  return base64UrlEncode(payload);
}

function readRequest() {
  const params = new URLSearchParams(location.hash.replace(/^#/, ''));
  const state = params.get('state') ?? '';
  const key = params.get('key') ?? '';
  let keyBytes = null;
  try {
    keyBytes = base64UrlDecode(key);
  } catch {
    keyBytes = null;
  }
  if (state === '' || !keyBytes || keyBytes.length !== 32) return null;
  return { state, key };
}

function show(element, text) {
  element.textContent = text;
  element.hidden = false;
}

function start() {
  const form = document.getElementById('confirm-form');
  const problem = document.getElementById('problem');
  const formError = document.getElementById('form-error');
  const button = document.getElementById('confirm');
  const request = readRequest();
  if (!request) {
    show(problem, 'This sign-in link is incomplete. Start the sign-in again from Tessary Vodivuved.');
    return;
  }
  // The key is a secret: keep it out of the address bar and the history.
  history.replaceState(null, '', location.pathname);
  form.hidden = false;

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    formError.hidden = true;
    button.disabled = true;
    try {
      const answer = await fetch('/api/desktop-sign-in', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          email: document.getElementById('email').value.trim(),
          password: document.getElementById('password').value,
        }),
      });
      const body = await answer.json().catch(() => ({}));
      if (!answer.ok || typeof body.tokenHash !== 'string') {
        throw new Error(body.message || `Sign-in failed (${answer.status}).`);
      }
      const payload = await encryptTokenHash(body.tokenHash, request.state, request.key);
      const link = `${APP_LINK}?${new URLSearchParams({ state: request.state, payload })}`;
      const anchor = document.getElementById('returning-link');
      anchor.href = link;
      form.hidden = true;
      document.getElementById('done').hidden = false;
      location.href = link;
    } catch (err) {
      show(formError, err instanceof Error ? err.message : String(err));
      button.disabled = false;
    }
  });
}

start();
