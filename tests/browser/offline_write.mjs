// A write made while the tablet is offline is kept, sent when the network returns, and
// applied exactly once, checked through the API against a running server.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/offline_write.mjs
//
// Environment: BASE_URL, ADMIN_PASSWORD (required by the shared inputs; unused here),
// CHROMIUM (optional browser path). It registers a company of its own. Exit code 0 when
// every check passes.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { BASE_URL, openBrowser } from './harness.mjs';


let passed = 0;
let failed = 0;
function check(cond, what) {
  if (cond) { passed++; console.log(`ok   - ${what}`); } else { failed++; console.log(`FAIL - ${what}`); }
}

async function api(method, url, body, token) {
  const res = await fetch(BASE_URL + url, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, json: await res.json().catch(() => null) };
}

// A company of our own: 14 random digits as its legal id.
const suffix = crypto.randomBytes(3).toString('hex');
const username = `offline_${suffix}`;
const password = 'Offline#2026a';
const legalId = Array.from(crypto.randomBytes(14), (b) => String(b % 10)).join('');
const reg = await api('POST', '/api/admin/auth/register', { username, password, legal_id: legalId, generate_temp_password: false, full_name: 'Operador de campo' });
check(reg.status === 200 && reg.json?.token, 'registration of a company of its own');
const token = reg.json?.token;
const prefix = `OFF-${suffix}`.toUpperCase();
const countPrefix = async () => {
  const r = await api('GET', '/api/maintenance/equipment/list', undefined, token);
  return Array.isArray(r.json) ? r.json.filter((e) => e.prefix === prefix).length : -1;
};

const { context, page, profileDir } = await openBrowser('zorv-offline-');
try {
  await page.goto(BASE_URL + '/admin/login');
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL((u) => !u.pathname.startsWith('/admin/login'), { timeout: 15000 }), page.keyboard.press('Enter')]);
  await page.goto(BASE_URL + '/maintenance/equipment', { waitUntil: 'networkidle' });
  await page.evaluate(() => navigator.serviceWorker && navigator.serviceWorker.ready);

  await context.setOffline(true);
  const answer = await page.evaluate(async (p) => ZORV.api.post('/api/maintenance/api/equipment', {
    prefix: p, name: 'Retroescavadeira de campo', initial_horimeter: 100, current_horimeter: 100,
  }, { silent: true }), prefix);
  check(answer && answer.queued === true, 'offline, the write is queued instead of failing');
  check(await page.evaluate(() => ZORV.queue.count()) === 1, 'one write waits in the queue');
  check(await countPrefix() === 0, 'nothing reached the server while offline');
  const [entry] = await page.evaluate(() => ZORV.queue.list());
  const key = entry && entry.headers && entry.headers['X-Idempotency-Key'];
  check(typeof key === 'string' && key.length > 0, 'the queued write carries an idempotency key');

  const synced = page.evaluate(() => new Promise((resolve) => window.addEventListener('zorv:sync-done', (e) => resolve(e.detail), { once: true })));
  await context.setOffline(false);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  const result = await Promise.race([synced, new Promise((r) => setTimeout(() => r(null), 15000))]);
  check(result !== null, 'back online, the queue is replayed');
  check(await page.evaluate(() => ZORV.queue.count()) === 0, 'the queue is empty after the replay');
  check(await countPrefix() === 1, 'the write was applied once');

  // The same entry sent again (as when the answer of the first replay was lost) is
  // answered from storage and applied no second time.
  const again = await api('POST', '/api/sync/bulk', { requests: [{ method: entry.method, url: entry.url, data: entry.data, headers: { 'X-Idempotency-Key': key } }] }, token);
  check(again.status === 200 && again.json?.results?.[0]?.status < 400, 'the repeated entry is answered');
  check(await countPrefix() === 1, 'still exactly one after the repeat');
} finally {
  await context.close();
  fs.rmSync(profileDir, { recursive: true, force: true });
}
console.log(`offline_write: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
