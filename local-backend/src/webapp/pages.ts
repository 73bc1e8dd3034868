// Server-rendered HTML of the web application's pages. Scripts are separate
// files (the content-security policy admits no inline script); the settings a
// script needs travel in data attributes of <body>.

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

interface PageOptions {
  title: string;
  body: string;
  scripts?: string[];
  data?: Record<string, string>;
}

export function renderPage({ title, body, scripts = [], data = {} }: PageOptions): string {
  const attrs = Object.entries(data)
    .map(([name, value]) => ` data-${name}="${escapeHtml(value)}"`)
    .join('');
  const scriptTags = scripts.map((src) => `<script src="${escapeHtml(src)}" defer></script>`).join('\n');
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<link rel="stylesheet" href="/assets/style.css">
${scriptTags}
</head>
<body${attrs}>
<header class="top"><a class="brand" href="/">Tessary</a>
<nav><a href="/time">Time</a><a href="/settings">Settings</a><a href="/signup">Sign up</a></nav></header>
<main>
${body}
</main>
</body>
</html>
`;
}

/** The seeded users, offered as suggestions in the e-mail fields. */
function userSuggestions(emails: string[]): string {
  return `<datalist id="seeded-users">${emails.map((e) => `<option value="${escapeHtml(e)}">`).join('')}</datalist>`;
}

export function desktopSignInPage(emails: string[]): string {
  return renderPage({
    title: 'Sign in to Tessary Vodivuved',
    scripts: ['/assets/desktop-sign-in.js'],
    body: `<h1>Sign in to Tessary Vodivuved</h1>
<p class="muted">Confirm who you are to sign in to the desktop app.</p>
<p id="problem" class="error" hidden></p>
<form id="confirm-form" class="card" hidden>
  <label>E-mail <input id="email" name="email" type="email" autocomplete="username" list="seeded-users" value="${escapeHtml(emails[0] ?? '')}" required></label>
  <label>Password <input id="password" name="password" type="password" autocomplete="current-password" required></label>
  <p id="form-error" class="error" role="alert" hidden></p>
  <button id="confirm" type="submit">Sign in to the desktop app</button>
</form>
${userSuggestions(emails)}
<section id="done" class="card" hidden>
  <h2>You’re signed in</h2>
  <p>Tessary Vodivuved should open now. If it doesn’t, use this link:</p>
  <p><a id="returning-link" href="#">Open Tessary Vodivuved</a></p>
</section>`,
  });
}

export function timePage(config: { backendUrl: string; publishableKey: string }, emails: string[]): string {
  return renderPage({
    title: 'Time — Tessary',
    scripts: ['/vendor/supabase.js', '/assets/time.js'],
    data: { 'backend-url': config.backendUrl, 'publishable-key': config.publishableKey },
    body: `<h1>Time</h1>
<p id="error" class="error" role="alert" hidden></p>
<form id="sign-in-form" class="card" hidden>
  <label>E-mail <input id="email" type="email" autocomplete="username" list="seeded-users" value="${escapeHtml(emails[0] ?? '')}" required></label>
  <label>Password <input id="password" type="password" autocomplete="current-password" required></label>
  <button id="sign-in" type="submit">Sign in</button>
</form>
${userSuggestions(emails)}
<section id="tracker" class="card" hidden>
  <p class="muted">Signed in as <span id="user-email"></span> <button id="sign-out" type="button" class="ghost">Sign out</button></p>
  <label>Business <select id="business"></select></label>
  <label>Project <select id="project"></select></label>
  <label>Note <input id="description" type="text" placeholder="What are you working on?"></label>
  <p>Running: <strong id="running">Nothing running.</strong> <span id="elapsed" class="muted"></span></p>
  <div class="buttons">
    <button id="start" type="button">Start timer</button>
    <button id="pause" type="button" class="ghost">Pause</button>
    <button id="resume" type="button" class="ghost">Resume</button>
    <button id="stop" type="button" class="ghost">Stop timer</button>
  </div>
  <p id="live" class="muted">Connecting to live updates…</p>
</section>`,
  });
}

export function simplePage(title: string, heading: string, text: string): string {
  return renderPage({ title, body: `<h1>${escapeHtml(heading)}</h1>\n<p>${escapeHtml(text)}</p>` });
}
