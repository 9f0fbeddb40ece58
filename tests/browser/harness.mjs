// Shared by the browser scripts: inputs from the environment, the browser to drive, and
// a tiny check harness printing "ok N - name" / "not ok N - name".
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
// Screenshots go to docs/screenshots/ only when SCREENSHOTS_DIR asks for it (a test run
// must not change tracked files); otherwise to a temporary folder.
export const shotsDir = process.env.SCREENSHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-shots-'));

export function fail(message) {
  console.error(`browser tests: ${message}`);
  process.exit(2);
}

export const BASE_URL = (process.env.BASE_URL || '').replace(/\/+$/, '');
export const ADMIN_PASSWORD = process.env.ADMIN_PASSWORD || '';
if (!BASE_URL) fail('BASE_URL não definido (ex.: BASE_URL=http://127.0.0.1:18123)');
if (!ADMIN_PASSWORD) fail('ADMIN_PASSWORD não definido (senha do usuário "admin")');
export const ORIGIN = new URL(BASE_URL).origin;

export function findChromium() {
  if (process.env.CHROMIUM) {
    if (!fs.existsSync(process.env.CHROMIUM)) fail(`CHROMIUM aponta para um arquivo inexistente: ${process.env.CHROMIUM}`);
    return process.env.CHROMIUM;
  }
  for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
    try {
      const p = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (p) return p;
    } catch { /* not found */ }
  }
  fail('navegador não encontrado: instale chromium ou defina CHROMIUM');
}

// ------------------------------------------------------------------ harness

export const results = [];
export class CheckError extends Error {}
export function expect(cond, message) { if (!cond) throw new CheckError(message); }
export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new CheckError(`${what}: esperado ${e}, obtido ${a}`);
}

export async function check(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok ${results.length} - ${name}`);
    return true;
  } catch (err) {
    results.push({ name, ok: false });
    console.log(`not ok ${results.length} - ${name}`);
    console.log(`  ${String(err && err.stack && !(err instanceof CheckError) ? err.stack : err.message).split('\n').join('\n  ')}`);
    return false;
  }
}

// The end of a script. An error thrown outside a check stops the run and counts as one more
// failed check; the browser and its profile folder (and any other folders given) go; then the
// summary line and the exit status.
// The closing check of every script: the pages it drove threw nothing, logged no error
// (but those of refusals the script provoked on purpose: `expected` matches them) and asked
// nothing of another host.
export async function checkCleanRun({ pageErrors, consoleErrors, foreignRequests }, expected = null) {
  await check('sem erros de script e sem recursos de fora do servidor', async () => {
    expectEqual(pageErrors, [], 'erros de script');
    expectEqual(expected ? consoleErrors.filter((e) => !expected.test(e)) : consoleErrors, [], 'erros no console');
    expectEqual([...new Set(foreignRequests)], [], 'endereços externos pedidos');
  });
}

export function reportInterruption(err) {
  if (!(err instanceof CheckError)) {
    results.push({ name: 'execução', ok: false });
    console.log(`not ok ${results.length} - execução interrompida`);
    console.log(`  ${String(err && err.stack || err)}`);
  } else {
    console.log(`  # ${err.message}`);
  }
}

export async function closeBrowser(context, ...dirs) {
  await context.close().catch(() => {});
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
}

export function finishRun(name) {
  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`${name}: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// ------------------------------------------------------------------ helpers

// A fresh headless Chromium profile with one page, recording page errors, console errors
// and any request that leaves the server under test.
export async function openBrowser(profilePrefix) {
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), profilePrefix));
  fs.mkdirSync(shotsDir, { recursive: true });
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: findChromium(),
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale: 'pt-BR',
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(20000);
  const page = context.pages()[0] || await context.newPage();
  const pageErrors = [];
  const consoleErrors = [];
  const foreignRequests = [];
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(`${msg.text()} @ ${msg.location().url || ''}`); });
  context.on('request', (req) => {
    const u = req.url();
    if (!u.startsWith(ORIGIN) && !u.startsWith('data:') && !u.startsWith('blob:') && !u.startsWith('chrome')) foreignRequests.push(u);
  });
  return { context, page, profileDir, pageErrors, consoleErrors, foreignRequests };
}

// A barcode reader as the pages meet it: the code's keys and its Enter in one burst. The key
// events go to the browser all at once instead of one round trip each, so a busy machine
// cannot spread them into what the page would take for a person typing.
export async function scanBurst(page, code) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const sent = [];
    const key = (type, params) => sent.push(cdp.send('Input.dispatchKeyEvent', { type, ...params }));
    for (const ch of code) {
      const upper = ch.toUpperCase();
      const vk = /[A-Z0-9]/.test(upper) ? upper.charCodeAt(0) : 0;
      key('keyDown', { key: ch, text: ch, unmodifiedText: ch, windowsVirtualKeyCode: vk });
      key('keyUp', { key: ch, windowsVirtualKeyCode: vk });
    }
    key('keyDown', { key: 'Enter', code: 'Enter', text: '\r', unmodifiedText: '\r', windowsVirtualKeyCode: 13 });
    key('keyUp', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    await Promise.all(sent);
  } finally {
    await cdp.detach();
  }
}

// A JSON call to the server under test, as a client script makes it: { status, data }.
export async function api(method, url, body, token) {
  const headers = { Accept: 'application/json' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${BASE_URL}${url}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  let data = null;
  try { data = await res.json(); } catch { /* not JSON */ }
  return { status: res.status, data };
}
