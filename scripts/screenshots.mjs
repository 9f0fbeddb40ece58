// Takes the screenshots of docs/screenshots/: every page of the navigation at a desktop
// (1366×900) and a phone (390×844) size, as the first screen shows it, for a seeded fleet
// (scripts/seed-fleet.mjs); the administration pages as the administrator with the company
// picked; the first page of each printed document (PDF rendered with pdftoppm). Writes
// docs/screenshots/README.md, the index of them all.
//
//   node scripts/screenshots.mjs            # make screenshots
//
// Starts the release server (build/, or ZORV_BUILD_DIR) on a fresh database in a temporary
// folder. Environment: CHROMIUM (browser path), OUT (default docs/screenshots).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { seedFleet } from './seed-fleet.mjs';
import { startServer } from './throwaway-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const OUT = path.resolve(root, process.env.OUT || 'docs/screenshots');
const chromiumPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const SIZES = [['desktop', 1366, 900], ['phone', 390, 844]];

const server = await startServer({ root, buildDir: path.resolve(root, process.env.ZORV_BUILD_DIR || 'build') });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-shots-'));
let context;
try {
  const { base, adminPassword } = server;
  const seed = await seedFleet(base);
  if (seed.failures.length) console.log(`# semente: ${seed.failures.length} chamadas recusadas, a primeira: ${seed.failures[0]}`);

  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, locale: 'pt-BR', timezoneId: 'America/Sao_Paulo',
    viewport: { width: 1366, height: 900 }, reducedMotion: 'reduce',
    args: ['--lang=pt-BR', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  context.setDefaultTimeout(20000);
  fs.rmSync(OUT, { recursive: true, force: true });
  fs.mkdirSync(OUT, { recursive: true });
  const index = [];

  const slug = (href) => href.replace(/^\/|\/$/g, '').replace(/[^a-z0-9]+/gi, '-').toLowerCase() || 'inicio';
  async function shoot(href, who) {
    const row = { href, who, title: '', files: [] };
    for (const [size, width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.goto(base + href, { waitUntil: 'networkidle' });
      // Lists and charts settle after their data arrives.
      await page.waitForTimeout(700);
      row.title = (await page.title()).replace(/ · ZORV-PCM$/, '');
      const file = `${slug(href)}-${size}.png`;
      await page.screenshot({ path: path.join(OUT, file) });
      row.files.push(file);
    }
    index.push(row);
    console.log(`${href} (${row.title})`);
  }

  async function navigationPages() {
    await page.setViewportSize({ width: 1366, height: 900 });
    await page.goto(`${base}/dashboard`);
    const found = new Set();
    for (const href of await page.locator('.zorv-navbar .navbar-nav a.nav-link').evaluateAll((as) => as.map((a) => a.getAttribute('href')))) {
      found.add(href);
      await page.goto(base + href);
      for (const t of await page.locator('.zorv-subnav a.nav-link').evaluateAll((as) => as.map((a) => a.getAttribute('href')))) found.add(t);
    }
    return [...found];
  }

  async function login(username, password) {
    await page.setViewportSize({ width: 1366, height: 900 });
    await page.goto(`${base}/admin/login`);
    await page.fill('#username', username);
    await page.fill('#password', password);
    await Promise.all([page.waitForURL((u) => new URL(u).pathname !== '/admin/login'), page.click('#login-submit')]);
  }

  await shoot('/admin/login', 'anônimo');
  await login(seed.username, seed.password);
  const userPages = [...await navigationPages(), '/admin/change-password'];
  for (const href of userPages) await shoot(href, 'planejador');

  // The printed documents, fetched with the planner's token; their first page as a picture.
  const documents = [
    ['Ordem de serviço', seed.workOrders[0] && `/api/maintenance/api/work-orders/${seed.workOrders[0].id}/print`, 'documento-ordem-de-servico'],
    ['Pedido de compra', seed.orders[0] && `/api/warehouse/purchase-orders/${seed.orders[0].id}/pdf`, 'documento-pedido-de-compra'],
    ['Etiqueta de material', seed.materials[0] && `/api/warehouse/materials/${seed.materials[0].id}/label`, 'documento-etiqueta-de-material'],
    ['Crachá de funcionário', seed.employees[0] && `/api/hr/employees/${seed.employees[0].id}/badge`, 'documento-cracha'],
  ];
  const printed = [];
  for (const [title, url, name] of documents) {
    if (!url) { console.log(`# ${title}: sem dados na semente`); continue; }
    const res = await fetch(base + url, { headers: { Authorization: `Bearer ${seed.token}` } });
    if (res.status !== 200 || !(res.headers.get('content-type') || '').includes('pdf')) {
      console.log(`# ${title}: ${url} respondeu ${res.status}`);
      continue;
    }
    const pdf = path.join(profile, `${name}.pdf`);
    fs.writeFileSync(pdf, Buffer.from(await res.arrayBuffer()));
    execFileSync('pdftoppm', ['-png', '-r', '110', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(OUT, name)]);
    printed.push({ title, file: `${name}.png` });
    console.log(`${title}: ${name}.png`);
  }

  // The administrator, with the seeded company picked in the top bar.
  await page.evaluate(() => window.ZORV && ZORV.auth && ZORV.auth.clear());
  await login('admin', adminPassword);
  await page.goto(`${base}/maintenance/equipment`, { waitUntil: 'networkidle' });
  await page.waitForFunction(() => document.querySelectorAll('#zorv-company-select option').length > 1);
  const value = await page.locator('#zorv-company-select option', { hasText: `${seed.companyCode} · ` }).getAttribute('value');
  await Promise.all([page.waitForEvent('load'), page.locator('#zorv-company-select').selectOption(value)]);
  for (const href of (await navigationPages()).filter((h) => !userPages.includes(h))) await shoot(href, 'administrador');

  const lines = [
    '# Screenshots',
    '',
    'Every page at a desktop (1366×900) and a phone (390×844) size, as the first screen shows it,',
    'with a seeded fleet; the administration pages as the administrator with the company picked;',
    'the first page of each printed document. Retaken by `make screenshots` (`scripts/screenshots.mjs`).',
    '',
    '| page | address | as | desktop | phone |',
    '|---|---|---|---|---|',
    ...index.map((r) => `| ${r.title} | \`${r.href}\` | ${r.who} | [![${r.title}, desktop](${r.files[0]})](${r.files[0]}) | [![${r.title}, celular](${r.files[1]})](${r.files[1]}) |`),
    '',
    '## Printed documents',
    '',
    '| document | first page |',
    '|---|---|',
    ...printed.map((d) => `| ${d.title} | [![${d.title}](${d.file})](${d.file}) |`),
    '',
  ];
  fs.writeFileSync(path.join(OUT, 'README.md'), lines.join('\n'));
  console.log(`screenshots: ${index.length} páginas, ${printed.length} documentos em ${path.relative(root, OUT)}`);
} finally {
  if (context) await context.close().catch(() => {});
  fs.rmSync(profile, { recursive: true, force: true });
  await server.stop();
}
