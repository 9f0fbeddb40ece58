// Lighthouse over every page, as a phone on a slow network sees it (the mobile preset:
// simulated slow 4G, 4x CPU slowdown), in Debian's Chromium. Starts the release server on a
// fresh SQLite database, seeds a company with a fleet (scripts/seed-fleet.mjs), logs in as its
// planner for the pages of the navigation and as the administrator, with that company picked,
// for the administration pages. Prints one table and writes it to the "Lighthouse" section of
// bench/RESULTS.md (RESULTS_MD=- leaves the file alone).
//
//   node bench/lighthouse.mjs                 # make bench-lighthouse
//
// Environment: ZORV_BUILD_DIR (default build), CHROMIUM (browser path), PAGES (comma-separated
// paths: only those), RUNS (runs per page, the median is kept; default 1), OUT (folder for the
// JSON reports; default a temporary one), RESULTS_MD (default bench/RESULTS.md), NOTE (a line
// written above the table).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import lighthouse from 'lighthouse';
import { chromium } from 'playwright-core';

import { seedFleet } from '../scripts/seed-fleet.mjs';
import { startServer, stopChild } from '../scripts/throwaway-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(root, process.env.ZORV_BUILD_DIR || 'build');
const runs = Math.max(1, Number(process.env.RUNS || 1));
const only = (process.env.PAGES || '').split(',').map((p) => p.trim()).filter(Boolean);
const resultsMd = process.env.RESULTS_MD === '-' ? null : path.resolve(root, process.env.RESULTS_MD || 'bench/RESULTS.md');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lighthouse-'));
const outDir = process.env.OUT ? path.resolve(process.env.OUT) : path.join(work, 'reports');
fs.mkdirSync(outDir, { recursive: true });

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      const p = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (p) return p;
    } catch { /* not found */ }
  }
  console.error('lighthouse: navegador não encontrado: instale chromium ou defina CHROMIUM');
  return process.exit(2);
}
const browserPath = chromiumPath();

// The server and the browser: stopped (and waited for) before the work folder goes.
const children = [];
let server = null;
async function shutdown(code) {
  await Promise.all(children.map(stopChild));
  if (server) await server.stop();
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 3 });
  process.exit(code);
}
process.on('exit', () => { for (const c of children) if (c.exitCode === null) c.kill('SIGKILL'); });
process.on('SIGINT', () => shutdown(130));
process.on('SIGTERM', () => shutdown(143));

// ------------------------------------------------------------------ browser

// Chromium with a debugging port: Playwright logs in through it, Lighthouse measures through it,
// and both see the same profile (the login token in localStorage and the cookie).
async function startChromium() {
  const profile = path.join(work, 'profile');
  // Raised priority (as root): the other work of a shared machine disturbs the measure less.
  const raise = process.getuid && process.getuid() === 0 ? ['nice', '-n', '-10'] : [];
  const browser = spawn(raise.length ? raise[0] : browserPath, [...raise.slice(1), ...(raise.length ? [browserPath] : []),
    '--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
    '--disable-gpu', '--disable-quic', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--lang=pt-BR',
    // As root (a container, CI) Chromium starts only without its sandbox, as Playwright does it.
    ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
    'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(browser);
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`Chromium não abriu a porta de depuração: ${seen.slice(-500)}`)), 20000);
    browser.stderr.on('data', (chunk) => {
      seen += chunk;
      const m = seen.match(/DevTools listening on ws:\/\/[^:]+:(\d+)\//);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    browser.once('exit', (code) => reject(new Error(`Chromium saiu (${code}): ${seen.slice(-500)}`)));
  });
  browser.stderr.resume();
  return port;
}

async function login(page, base, username, password) {
  await page.goto(`${base}/admin/login`);
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL((u) => new URL(u).pathname !== '/admin/login'), page.click('#login-submit')]);
}

// The pages the navigation offers: the areas of the top bar, then each area's tabs.
async function navigationPages(page, base) {
  const found = new Set();
  await page.goto(`${base}/dashboard`);
  const areas = await page.locator('.zorv-navbar .navbar-nav a.nav-link').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  for (const href of areas) {
    found.add(href);
    await page.goto(base + href);
    for (const t of await page.locator('.zorv-subnav a.nav-link').evaluateAll((as) => as.map((a) => a.getAttribute('href')))) found.add(t);
  }
  return [...found];
}

// ------------------------------------------------------------------ measuring

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

async function measure(port, url, name) {
  const kept = [];
  for (let i = 0; i < runs; i++) {
    const result = await lighthouse(url, {
      port, output: 'json', logLevel: 'error', onlyCategories: ['performance', 'accessibility'], locale: 'pt-BR',
    });
    if (!result || !result.lhr) throw new Error(`Lighthouse não mediu ${url}`);
    const { lhr } = result;
    if (lhr.runtimeError) throw new Error(`${url}: ${lhr.runtimeError.code} ${lhr.runtimeError.message}`);
    fs.writeFileSync(path.join(outDir, `${name}${runs > 1 ? `-${i + 1}` : ''}.json`), result.report);
    const a = lhr.audits;
    const finalPath = new URL(lhr.finalDisplayedUrl || lhr.finalUrl || url).pathname;
    kept.push({
      performance: Math.round(lhr.categories.performance.score * 100),
      accessibility: Math.round(lhr.categories.accessibility.score * 100),
      fcp: a['first-contentful-paint'].numericValue,
      lcp: a['largest-contentful-paint'].numericValue,
      cls: a['cumulative-layout-shift'].numericValue,
      tbt: a['total-blocking-time'].numericValue,
      bytes: a['total-byte-weight'].numericValue,
      benchmark: lhr.environment.benchmarkIndex,
      redirected: finalPath !== new URL(url).pathname ? finalPath : '',
      failing: Object.values(lhr.categories.accessibility.auditRefs)
        .filter((r) => r.weight > 0 && a[r.id].score !== null && a[r.id].score < 1).map((r) => r.id),
      shifts: ((a['layout-shifts'] && a['layout-shifts'].details && a['layout-shifts'].details.items) || [])
        .map((it) => `${(it.node && it.node.selector) || '?'} ${it.score.toFixed(3)}`),
      // What blocks the page longest: its longest tasks, named by the file they ran for.
      longTasks: ((a['long-tasks'] && a['long-tasks'].details && a['long-tasks'].details.items) || [])
        .slice().sort((x, y) => y.duration - x.duration).slice(0, 4)
        .map((t) => `${String(t.url || '?').replace(/^https?:\/\/[^/]+/, '').replace(/\?v=\d+$/, '')} ${Math.round(t.duration)} ms`),
    });
  }
  // The run of median performance stands for the page.
  const mid = median(kept.map((k) => k.performance));
  return kept.find((k) => k.performance === mid);
}

function row(who, href, m) {
  const kb = (m.bytes / 1024).toFixed(0);
  return `| ${href}${m.redirected ? ` (→ ${m.redirected})` : ''} | ${who} | ${m.performance} | ${m.accessibility} | ${(m.fcp / 1000).toFixed(1)} | ${(m.lcp / 1000).toFixed(1)} | ${m.cls.toFixed(3)} | ${Math.round(m.tbt)} | ${kb} |`;
}

// ------------------------------------------------------------------ run

async function main() {
  const started = new Date();
  server = await startServer({ root, buildDir, resourceDir: process.env.ZORV_RESOURCE_DIR || root });
  const { base, adminPassword } = server;
  const seed = await seedFleet(base);
  if (seed.failures.length) console.log(`# semente: ${seed.failures.length} chamadas recusadas:\n#   ${[...new Set(seed.failures)].slice(0, 5).join('\n#   ')}`);
  const cdpPort = await startChromium();
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`);
  const context = browser.contexts()[0];
  const page = context.pages()[0] || await context.newPage();
  context.setDefaultTimeout(20000);
  // A desktop window for the logins: the company picker sits in the top bar, open from 1200 px.
  await page.setViewportSize({ width: 1366, height: 900 });

  const want = (href) => !only.length || only.includes(href);
  const measured = [];
  async function measureAll(who, hrefs) {
    for (const href of hrefs.filter(want)) {
      const name = `${who}-${href.replace(/^\/|\/$/g, '').replace(/[^a-z0-9]+/gi, '-') || 'root'}`;
      try {
        const m = await measure(cdpPort, base + href, name);
        measured.push({ who, href, m });
        console.log(row(who, href, m));
        if (m.failing.length) console.log(`    acessibilidade: ${m.failing.join(', ')}`);
        if (m.cls >= 0.1) console.log(`    deslocamentos: ${m.shifts.join('; ')}`);
        if (m.performance < 90 && m.longTasks.length) console.log(`    tarefas longas: ${m.longTasks.join('; ')}`);
      } catch (err) {
        console.log(`| ${href} | ${who} | erro: ${String(err.message || err).split('\n')[0]} |`);
        measured.push({ who, href, error: String(err.message || err) });
      }
    }
  }

  // The login page, before anyone logs in.
  await measureAll('anônimo', ['/admin/login']);

  await login(page, base, seed.username, seed.password);
  const userPages = [...await navigationPages(page, base), '/admin/change-password'];
  await measureAll('usuário', userPages);

  // The administrator, with the seeded company picked in the top bar.
  await page.evaluate(() => window.ZORV && ZORV.auth && ZORV.auth.clear());
  await login(page, base, 'admin', adminPassword);
  await page.goto(`${base}/maintenance/equipment`, { waitUntil: 'networkidle' });
  await page.waitForFunction(() => document.querySelectorAll('#zorv-company-select option').length > 1);
  const value = await page.locator('#zorv-company-select option', { hasText: `${seed.companyCode} · ` }).getAttribute('value');
  await Promise.all([page.waitForEvent('load'), page.locator('#zorv-company-select').selectOption(value)]);
  const adminPages = (await navigationPages(page, base)).filter((h) => !userPages.includes(h));
  await measureAll('administrador', adminPages);
  await page.goto('about:blank');
  await browser.close().catch(() => {});

  // ------------------------------------------------------------------ table

  const ok = measured.filter((x) => x.m);
  const head = [
    '| page | as | performance | accessibility | FCP s | LCP s | CLS | TBT ms | bytes KiB |',
    '|---|---|---:|---:|---:|---:|---:|---:|---:|',
  ];
  const lines = [...head, ...measured.map((x) => (x.m ? row(x.who, x.href, x.m) : `| ${x.href} | ${x.who} | erro | | | | | | |`))];
  const worst = ok.length ? {
    perf: Math.min(...ok.map((x) => x.m.performance)), a11y: Math.min(...ok.map((x) => x.m.accessibility)),
    cls: Math.max(...ok.map((x) => x.m.cls)), lcp: Math.max(...ok.map((x) => x.m.lcp)),
  } : null;
  const summary = worst
    ? `${ok.length} pages: performance ${worst.perf}–${Math.max(...ok.map((x) => x.m.performance))}, accessibility ${worst.a11y}–${Math.max(...ok.map((x) => x.m.accessibility))}, worst LCP ${(worst.lcp / 1000).toFixed(1)} s, worst CLS ${worst.cls.toFixed(3)}${measured.length > ok.length ? `, ${measured.length - ok.length} not measured` : ''}.`
    : 'No page measured.';
  // Pages under 90: what held them, from their reports.
  const below = ok.filter((x) => x.m.performance < 90)
    .map((x) => `- ${x.href} (${x.m.performance}, TBT ${Math.round(x.m.tbt)} ms): ${x.m.longTasks.join('; ') || 'no long task'}`);
  const held = below.length ? ['', 'Pages under 90 and their longest tasks (simulated on the 4x slower CPU, by the file they ran for):', ...below] : [];
  // How fast the machine was while measuring: a busy machine lowers every page's figures.
  const index = ok.map((x) => x.m.benchmark).sort((a, b) => a - b);
  const speed = index.length
    ? `Chromium's CPU benchmark index per page ${Math.round(index[0])}–${Math.round(index[index.length - 1])} (median ${Math.round(median(index))}; the lower, the busier the machine).`
    : '';
  console.log(`\n${lines.join('\n')}\n\n${summary}${held.length ? `\n${held.join('\n')}` : ''}${speed ? `\n${speed}` : ''}`);

  if (resultsMd && !only.length) {
    const version = JSON.parse(fs.readFileSync(path.join(root, 'bench/node_modules/lighthouse/package.json'), 'utf8')).version;
    let chromeVersion = '';
    try { chromeVersion = execFileSync(browserPath, ['--version'], { encoding: 'utf8' }).trim(); } catch { /* unknown */ }
    let commit = '';
    try { commit = execFileSync('git', ['-C', root, 'log', '-1', '--format=%h %s'], { encoding: 'utf8' }).trim(); } catch { /* not a checkout */ }
    const section = [
      '## Lighthouse (`make bench-lighthouse`)',
      '',
      `Run of ${started.toISOString().slice(0, 16).replace('T', ' ')} UTC, Lighthouse ${version}, ${chromeVersion}, mobile preset`,
      '(simulated slow 4G: 150 ms round trip, 1.6 Mbit/s down; 4x CPU slowdown; 412×823 screen), one run per page',
      `unless RUNS says otherwise, the release server on SQLite with the seeded fleet (\`scripts/seed-fleet.mjs\`), at \`${commit}\`.`,
      'FCP, LCP: first and largest contentful paint; CLS: cumulative layout shift; TBT: total blocking time;',
      'bytes: everything the page loads, as sent (compressed).',
      ...(process.env.NOTE || speed ? [''] : []),
      ...(process.env.NOTE ? [process.env.NOTE] : []),
      ...(speed ? [speed] : []),
      '',
      ...lines,
      '',
      summary,
      ...held,
      '',
    ].join('\n');
    const text = fs.existsSync(resultsMd) ? fs.readFileSync(resultsMd, 'utf8') : '# Benchmark results\n';
    // Only this section is replaced: from its heading to the next one of the same level.
    const start = text.search(/^## Lighthouse\b.*$/m);
    let next;
    if (start < 0) next = -1;
    else {
      const rest = text.slice(start + 1).search(/^## /m);
      next = rest < 0 ? text.length : start + 1 + rest;
    }
    const updated = start < 0 ? `${text.replace(/\n*$/, '\n\n')}${section}` : `${text.slice(0, start)}${section}\n${text.slice(next)}`;
    fs.writeFileSync(resultsMd, updated);
    console.log(`lighthouse: tabela escrita em ${path.relative(root, resultsMd)}`);
  }
  await shutdown(measured.length > ok.length ? 1 : 0);
}

main().catch((err) => {
  console.error(err);
  return shutdown(1);
});
