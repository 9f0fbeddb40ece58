// Browser checks of the report pages against a running server. Maintenance: the charts
// draw from the indicator routes, a new period redraws them with the period sent to the
// routes, a table downloads as CSV, and a click on an availability group lists its
// equipment. Warehouse: every chart draws from its route (a summary per class or category
// over the materials' table), a new period redraws them and goes to the routes, and a
// table downloads as CSV.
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
  shotsDir, fail, BASE_URL, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api, checkCleanRun,
} from './harness.mjs';

const suffix = crypto.randomBytes(3).toString('hex');
const manager = { username: `relat_${suffix}`, password: `Relat!${suffix}9A`, full_name: 'Gerente de Manutenção' };
const draws = (page, id) => page.evaluate((i) => Number(document.getElementById(i).getAttribute('data-draws')), id);
// A chart is drawn once it comes near the screen: scroll to its panel and wait for its n-th draw.
const drawnAt = async (page, id, n = 1) => {
  await page.locator(`#${id} canvas`).scrollIntoViewIfNeeded();
  await page.waitForFunction(([i, k]) => Number(document.getElementById(i).getAttribute('data-draws')) >= k, [id, n]);
};
const loaded = (page, id = 'maintenance-reports') => page.waitForFunction((i) => document.getElementById(i)?.getAttribute('data-loading') === 'false', id);
const chartOf = (page, panel) => page.evaluate((p) => {
  const c = Object.values(Chart.instances).find((x) => x.canvas.closest(`#${p}`));
  return c && { labels: c.data.labels, values: c.data.datasets.map((d) => d.data) };
}, panel);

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

  // The warehouse: two filters (one in stock 40 of 100, one not moved), one tyre used up to
  // its last 10, and a request for filters that nobody attended.
  const materials = {};
  for (const [code, name, category, price] of [[`FIL-${suffix}`, 'Filtro de óleo', 'Filtros', 20], [`FI2-${suffix}`, 'Filtro de ar', 'Filtros', 50], [`PNE-${suffix}`, 'Pneu 17.5', 'Pneus', 900]]) {
    const m = await api('POST', '/api/warehouse/materials', { code, name, category, unit: 'UN', minimum_stock: 1, maximum_stock: 500 }, token);
    if (m.status !== 200) fail(`material ${code} não criado: ${m.status} ${JSON.stringify(m.data)}`);
    materials[code] = m.data.id;
    const e = await api('POST', '/api/warehouse/stock-movements', { material_id: m.data.id, movement_type: 'Entrada', quantity: 100, unit_price: price }, token);
    if (e.status !== 200) fail(`entrada de ${code} falhou: ${e.status} ${JSON.stringify(e.data)}`);
  }
  for (const [code, quantity] of [[`FIL-${suffix}`, 60], [`PNE-${suffix}`, 90]]) {
    const s = await api('POST', '/api/warehouse/stock-movements', { material_id: materials[code], movement_type: 'Saída', quantity, reason: 'Manutenção' }, token);
    if (s.status !== 200) fail(`saída de ${code} falhou: ${s.status} ${JSON.stringify(s.data)}`);
  }
  const request = await api('POST', '/api/warehouse/purchase-requests',
    { requester: 'Almoxarife', justification: 'Reposição', stock_justification: 'Estoque baixo', material_id: materials[`FIL-${suffix}`], quantity: 50 }, token);
  if (request.status !== 201) fail(`requisição não criada: ${request.status} ${JSON.stringify(request.data)}`);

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
    // Far below the first screen, the fuel chart waits to be scrolled to.
    expectEqual(await draws(page, 'panel-fuel'), 0, 'gráfico de combustível desenhado antes de chegar à tela');
    await drawnAt(page, 'panel-availability');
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
    for (const panel of ['panel-mttr', 'panel-fuel', 'panel-availability']) await drawnAt(page, panel);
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
    await drawnAt(page, 'panel-mttr', before.mttr + 1);
    await drawnAt(page, 'panel-fuel', before.fuel + 1);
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

  const warehouse = await check('a página do almoxarifado desenha cada gráfico com os números das rotas', async () => {
    await page.goto(`${BASE_URL}/reports/warehouse`, { waitUntil: 'load' });
    await loaded(page, 'warehouse-reports');
    for (const panel of ['panel-abc', 'panel-turnover', 'panel-coverage', 'panel-stockout', 'panel-service', 'panel-suppliers', 'panel-fuel-category']) {
      await drawnAt(page, panel);
      expectEqual(await draws(page, panel), 1, `gráfico ${panel} desenhado uma vez`);
    }
    // Stock values 10 × 900, 100 × 50 and 40 × 20: shares of 60.8, 33.8 and 5.4 percent.
    expectEqual(await chartOf(page, 'panel-abc'), { labels: ['Classe A', 'Classe B', 'Classe C'], values: [[9000, 5000, 800]] }, 'curva ABC por classe');
    expectEqual(await page.locator('#panel-abc tbody tr').count(), 3, 'materiais da curva ABC');
    // Turnover: 60 used of 40 left (1.5) and 90 of 10 (9).
    expectEqual(await chartOf(page, 'panel-turnover'), { labels: ['Filtros', 'Pneus'], values: [[1.5, 9]] }, 'giro por categoria');
    expectEqual(await chartOf(page, 'panel-stockout'), { labels: ['Filtros'], values: [[100]] }, 'requisições não atendidas');
    expect((await page.locator('#panel-service .zorv-chart-empty').textContent()).includes('Nenhuma requisição aprovada'), 'tempo de atendimento vazio');
    expect((await page.locator('[data-period-of="coverage"]').textContent()).startsWith('Período: '), 'período padrão da cobertura');
  });

  if (warehouse) {
    await check('um novo período redesenha os gráficos do almoxarifado e vai às rotas', async () => {
      const before = await draws(page, 'panel-turnover');
      sent.length = 0;
      await page.evaluate(() => {
        document.getElementById('wr-start').value = '2020-01-01';
        document.getElementById('wr-end').value = '2020-12-31';
        document.getElementById('wr-end').dispatchEvent(new Event('change', { bubbles: true }));
      });
      await loaded(page, 'warehouse-reports');
      await drawnAt(page, 'panel-turnover', before + 1);
      for (const panel of ['panel-coverage', 'panel-stockout', 'panel-suppliers']) {
        await drawnAt(page, panel, 2);
        expectEqual(await draws(page, panel), 2, `gráfico ${panel} redesenhado`);
      }
      const turnover = sent.map((u) => new URL(u)).find((u) => u.pathname === '/api/reports/warehouse/stock-turnover-grouped');
      expect(turnover, `o giro não foi pedido: ${sent.join(', ')}`);
      expectEqual([turnover.searchParams.get('start_date'), turnover.searchParams.get('end_date')], ['2020-01-01', '2020-12-31T23:59:59.999999'], 'período enviado');
      // Nothing moved in 2020; the ABC curve has no period and stays.
      expectEqual(await page.locator('#panel-turnover .zorv-chart-empty').isHidden(), false, 'giro sem saídas no período');
      expectEqual(await page.locator('#panel-abc tbody tr').count(), 3, 'curva ABC sem período');
      expectEqual(await page.locator('[data-period-of="turnover"]').textContent(), 'Período: 01/01/2020 até 31/12/2020', 'período do giro');
      await page.screenshot({ path: path.join(shotsDir, 'reports-warehouse.png'), fullPage: false });
    });

    await check('a tabela da curva ABC baixa como CSV', async () => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.locator('#panel-abc [data-csv]').click(),
      ]);
      expectEqual(download.suggestedFilename(), 'curva-abc.csv', 'nome do arquivo');
      const lines = fs.readFileSync(await download.path(), 'utf8').replace(/^\ufeff/, '').trim().split(/\r\n/);
      expectEqual(lines[0], 'Código;Material;Valor (R$);Participação (%);Acumulado (%);Classe', 'cabeçalho do CSV');
      expectEqual(lines.slice(1).map((l) => l.split(';')[5]), ['A', 'B', 'C'], 'classes no CSV');
      expectEqual(lines[1].split(';').slice(0, 3), [`PNE-${suffix}`, 'Pneu 17.5', '9000'], 'primeira linha do CSV');
    });
  }

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('reports');
