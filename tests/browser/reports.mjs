// Browser checks of the maintenance report page against a running server: the charts
// draw from the indicator routes, a new period redraws them with the period sent to the
// routes, a table downloads as CSV, and a click on an availability group lists its
// equipment.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/reports.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required by the harness),
// CHROMIUM (optional browser path; otherwise `chromium` on PATH).
// The checks register a user of a company of their own. Screenshots go to
// docs/screenshots/. Exit code 0 when every check passes.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
  shotsDir, fail, BASE_URL, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun,
} from './harness.mjs';

async function api(method, url, body, token) {
  const headers = { Accept: 'application/json' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${BASE_URL}${url}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  let data = null;
  try { data = await res.json(); } catch { /* not JSON */ }
  return { status: res.status, data };
}

const suffix = crypto.randomBytes(3).toString('hex');
const manager = { username: `relat_${suffix}`, password: `Relat!${suffix}9A`, full_name: 'Gerente de Manutenção' };
const draws = (page, id) => page.evaluate((i) => Number(document.getElementById(i).getAttribute('data-draws')), id);
const loaded = (page) => page.waitForFunction(() => document.getElementById('maintenance-reports')?.getAttribute('data-loading') === 'false');

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-reports-');

try {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: manager.username, password: manager.password, full_name: manager.full_name,
    legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  const token = reg.data.token;
  for (const [prefix, category] of [[`ESC-${suffix}`, 'Escavadeira Hidráulica'], [`ES2-${suffix}`, 'Escavadeira Hidráulica'], [`CAM-${suffix}`, 'Caminhões']]) {
    const r = await api('POST', '/api/maintenance/api/equipment', { prefix, name: `Máquina ${prefix}`, category, status: 'Operacional' }, token);
    if (r.status !== 200 && r.status !== 201) fail(`equipamento ${prefix} não criado: ${r.status} ${JSON.stringify(r.data)}`);
  }

  const sent = [];
  page.on('request', (req) => { if (req.url().includes('/api/reports/')) sent.push(req.url()); });

  const opened = await check('a página de manutenção desenha os gráficos com os números das rotas', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', manager.username);
    await page.fill('#password', manager.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname === '/dashboard');
    await page.goto(`${BASE_URL}/reports/maintenance`, { waitUntil: 'load' });
    await loaded(page);
    expectEqual(await page.getAttribute('html', 'lang'), 'pt-BR', 'idioma da página');
    expect((await page.locator('h1').textContent()).includes('Relatórios de Manutenção'), 'título da página');
    const chart = await page.evaluate(() => {
      const c = Object.values(Chart.instances).find((x) => x.canvas.closest('#panel-availability'));
      return c && { labels: c.data.labels, values: c.data.datasets[0].data };
    });
    expectEqual(chart, { labels: ['Esc. Hid.', 'Cam.'], values: [100, 100] }, 'gráfico de disponibilidade');
    expectEqual(await page.locator('#panel-availability tbody tr').count(), 2, 'linhas da tabela de disponibilidade');
    expect((await page.locator('[data-figure="availability"]').textContent()).includes('100'), 'cartão da disponibilidade');
  });
  if (!opened) throw new CheckError('a página não abriu; as demais verificações dependem dela');

  await check('um novo período redesenha os gráficos e vai às rotas com o dia final inteiro', async () => {
    const before = { mttr: await draws(page, 'panel-mttr'), availability: await draws(page, 'panel-availability'), fuel: await draws(page, 'panel-fuel') };
    sent.length = 0;
    // Both dates set before one change, as a picker closing on the end date does.
    await page.evaluate(() => {
      document.getElementById('mr-start').value = '2025-03-01';
      document.getElementById('mr-end').value = '2025-03-31';
      document.getElementById('mr-end').dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction((n) => Number(document.getElementById('panel-availability').getAttribute('data-draws')) > n, before.availability);
    await loaded(page);
    expect(await draws(page, 'panel-mttr') > before.mttr, 'o gráfico de MTTR não foi redesenhado');
    expect(await draws(page, 'panel-fuel') > before.fuel, 'o gráfico de combustível não foi redesenhado');
    const availability = sent.map((u) => new URL(u)).find((u) => u.pathname === '/api/reports/availability' && u.searchParams.get('start_date'));
    expect(availability, `a disponibilidade não foi pedida com o período: ${sent.join(', ')}`);
    expectEqual(availability.searchParams.get('end_date'), '2025-03-31T23:59:59.999999', 'fim do período enviado');
    expectEqual(new URL(page.url()).searchParams.get('start_date'), '2025-03-01', 'período no endereço');
    expect((await page.locator('[data-figure="availability"]').textContent()).includes('744'), 'horas do período no cartão');
  });

  await check('a tabela de disponibilidade baixa como CSV', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('#panel-availability [data-csv]').click(),
    ]);
    expectEqual(download.suggestedFilename(), 'disponibilidade.csv', 'nome do arquivo');
    const text = fs.readFileSync(await download.path(), 'utf8').replace(/^\ufeff/, '');
    expectEqual(text.trim().split(/\r\n/), ['Grupo;Disponibilidade (%)', 'Esc. Hid.;100', 'Cam.;100'], 'conteúdo do CSV');
  });

  await check('a busca filtra a tabela e o clique num grupo lista os seus equipamentos', async () => {
    await page.fill('#panel-availability input[type=search]', 'cam');
    expectEqual(await page.locator('#panel-availability tbody tr:not([hidden])').count(), 1, 'linhas após a busca');
    await page.fill('#panel-availability input[type=search]', '');
    await page.locator('#panel-availability tbody tr', { hasText: 'Esc. Hid.' }).click();
    await page.waitForSelector('#panel-details:not([hidden]) tbody tr');
    const prefixes = await page.locator('#panel-details tbody tr td:first-child').allTextContents();
    expectEqual(prefixes.sort(), [`ES2-${suffix}`, `ESC-${suffix}`].sort(), 'equipamentos do grupo');
    await page.screenshot({ path: path.join(shotsDir, 'reports-maintenance.png'), fullPage: false });
  });

  await check('sem erros de script e sem recursos de fora do servidor', async () => {
    expectEqual(pageErrors, [], 'erros de script');
    expectEqual(consoleErrors, [], 'erros no console');
    expectEqual([...new Set(foreignRequests)], [], 'endereços externos pedidos');
  });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('reports');
