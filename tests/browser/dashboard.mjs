// Browser checks of the home page (dashboard) against a running server: login lands
// on it, its cards, charts, feed, alerts and equipment list show what the API
// answers, a user without company is told so instead of being thrown out, and a
// session that is no longer valid goes back to the login page.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/dashboard.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required; user "admin"),
// CHROMIUM (optional browser path; otherwise `chromium` on PATH).
// The checks register a user of a company of their own and give it a few rows
// through the API, so run them against a test server. Screenshots of the page go
// to docs/screenshots/. Exit code 0 when every check passes.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  shotsDir, fail, BASE_URL, ADMIN_PASSWORD, ORIGIN, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api, checkCleanRun,
} from './harness.mjs';

// A JSON call from the test itself (outside the browser).
async function textOf(page, selector) {
  return (await page.locator(selector).first().textContent() || '').replace(/\s+/g, ' ').trim();
}

async function waitLoaded(page) {
  await page.waitForFunction(() => document.querySelector('#dashboard')?.getAttribute('data-loading') === 'false');
}

// The dashboard answers, asked from inside the page with the page's own token.
async function dashboardData(page) {
  return page.evaluate(async () => {
    const get = async (p) => (await ZORV.api.get(`/api/dashboard${p}`, { silent: true, redirectOn401: false })).data;
    return {
      metrics: await get('/metrics'),
      activities: await get('/recent-activities'),
      alerts: await get('/alerts'),
      equipment: await get('/equipment-status'),
      orders: await get('/charts/os-by-status'),
      fleet: await get('/charts/equipment-by-status'),
    };
  });
}

const ptNumber = (v, digits) => new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 0, maximumFractionDigits: digits }).format(v);

// -------------------------------------------------------------------- setup

const suffix = crypto.randomBytes(3).toString('hex');
const planner = { username: `painel_${suffix}`, password: `Painel!${suffix}9A`, full_name: 'Planejadora do Painel' };
let plannerToken = null;
const seeded = [];

async function seed() {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: planner.username, password: planner.password, full_name: planner.full_name,
    legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  plannerToken = reg.data.token;
  // A few rows so the cards have something to show; each step is optional, because
  // the check compares the page with whatever the API answers.
  const tries = [
    ['material', 'POST', '/api/warehouse/materials',
      { name: 'Filtro de óleo motor', unit: 'un', minimum_stock: 5, maximum_stock: 40, category: 'Filtros' }],
    ['equipamento', 'POST', '/api/maintenance/api/equipment',
      { prefix: `ESC-${suffix}`, name: 'Escavadeira hidráulica Caterpillar 320D', model: '320D', status: 'Operacional' }],
    ['equipamento', 'POST', '/api/maintenance/api/equipment',
      { prefix: `MN-${suffix}`, name: 'Motoniveladora 140K', model: '140K', status: 'Manutenção' }],
  ];
  for (const [what, method, url, body] of tries) {
    const r = await api(method, url, body, plannerToken);
    if (r.status === 200 || r.status === 201) seeded.push({ what, data: r.data, body });
    else console.log(`  # semente "${what}" não criada (${r.status}); o painel é comparado com o que a API responde`);
  }
  const eq = seeded.find((s) => s.what === 'equipamento');
  const eqId = eq && (eq.data.id ?? eq.data.equipment_id ?? eq.data.equipment?.id);
  if (eqId) {
    // One order past its due date and one preventive due within the week, for the cards
    // that open the list on those rules (made first, so the last order is the one below).
    const day = (offset) => { const d = new Date(Date.now() + offset * 86400000); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; };
    for (const [title, type, due] of [['Vazamento no cilindro', 'Corretiva', day(-2)], ['Revisão de 250 h', 'Preventiva', day(3)]]) {
      const r = await api('POST', '/api/maintenance/api/work-orders', { title, type, equipment_id: eqId, due_date: due }, plannerToken);
      if (r.status === 200 || r.status === 201) seeded.push({ what: 'OS com prazo', data: r.data });
      else console.log(`  # semente "${title}" não criada (${r.status})`);
    }
    const wo = await api('POST', '/api/maintenance/api/work-orders',
      { title: 'Troca de óleo e filtros', type: 'Corretiva', equipment_id: eqId, priority: 'Alta' }, plannerToken);
    if (wo.status === 200 || wo.status === 201) seeded.push({ what: 'ordem de serviço', data: wo.data });
    else console.log(`  # semente "ordem de serviço" não criada (${wo.status})`);
  }
}

// -------------------------------------------------------------------- run

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-dashboard-');

try {
  await seed();

  const landed = await check('o login leva ao painel, em português, com os scripts locais', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', planner.username);
    await page.fill('#password', planner.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname === '/dashboard');
    expectEqual(await page.getAttribute('html', 'lang'), 'pt-BR', 'idioma da página');
    expect((await page.title()).startsWith('Painel'), `título: ${await page.title()}`);
    expectEqual(await textOf(page, 'h1'), 'Painel', 'título da página');
    expect((await textOf(page, '.zorv-navbar .nav-link.active')).includes('Painel'), 'item "Painel" do menu não está ativo');
    await waitLoaded(page);
    expect(await page.evaluate(() => !!(window.ZORV && ZORV.api)), 'api.js não carregou');
    // Chart.js comes after the first paint, when the first chart is due.
    await page.waitForFunction(() => typeof window.Chart === 'function', null, { timeout: 15000 })
      .catch(() => { throw new CheckError('chart.umd.min.js não carregou'); });
  });
  if (!landed) throw new CheckError('o login não chegou ao painel; as demais verificações dependem dele');

  await check('os cartões mostram os números da API', async () => {
    const d = await dashboardData(page);
    const m = d.metrics;
    const shown = await page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('[data-metric]')].map((el) => [el.getAttribute('data-metric'), el.textContent.trim()])));
    for (const key of ['total_equipment', 'active_equipment', 'equipment_maintenance', 'pending_maintenance', 'os_in_progress',
      'overdue_maintenance', 'preventive_alerts', 'os_today', 'materials_stock', 'low_stock']) {
      expectEqual(shown[key], ptNumber(m[key], 0), `cartão ${key}`);
    }
    expectEqual(shown.avg_resolution_time, ptNumber(m.avg_resolution_time, 2), 'cartão avg_resolution_time');
    const equipments = seeded.filter((s) => s.what === 'equipamento').length;
    if (equipments) expectEqual(m.total_equipment, equipments, 'equipamentos criados pela semente');
    expect(await page.locator('#dashboard-error').isHidden(), `aviso de erro visível: ${await textOf(page, '#dashboard-error')}`);
    expect(await page.locator('#dashboard-no-company').isHidden(), 'aviso de usuário sem empresa para quem tem empresa');
    expect((await textOf(page, '#dashboard-updated')).startsWith('Atualizado às'), 'hora da atualização não apareceu');
  });

  await check('atividades, alertas e equipamentos seguem a API', async () => {
    const d = await dashboardData(page);
    const items = await page.locator('#activity-feed [data-activity]').evaluateAll((els) => els.map((li) => ({
      title: li.querySelector('.fw-semibold').textContent.trim(),
      description: li.querySelector('.text-break').textContent.trim(),
      time: li.querySelector('time').textContent.trim(),
    })));
    // The feed writes the server's quantities as the pages write numbers ("0.0" → "0", "12.5" → "12,5").
    const ptBR = (text) => text.replace(/\((-?\d+(?:\.\d+)?) ([^()]*)\)$/, (all, n, unit) => `(${new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 3 }).format(Number(n))} ${unit})`);
    expectEqual(items, d.activities.map((a) => ({ title: a.title, description: ptBR(a.description), time: a.time })), 'atividades');
    if (!d.activities.length) expectEqual(await textOf(page, '#activity-feed'), 'Nenhuma atividade nos últimos dias.', 'feed vazio');
    if (seeded.some((s) => s.what === 'material')) {
      expectEqual(items[0] && items[0].title, 'Alerta de Estoque', 'primeira atividade (estoque baixo vem à frente)');
      expectEqual(items[0].time, 'Agora', 'tempo do alerta de estoque');
      expectEqual(items[0].description, 'Filtro de óleo motor - Estoque baixo (0 un)', 'quantidade do alerta de estoque');
    }

    const alerts = await page.locator('#system-alerts [data-alert]').evaluateAll((els) => els.map((el) =>
      `${el.querySelector('[data-alert-title]').textContent.trim()} | ${el.querySelector('[data-alert-message]').textContent.trim()}`));
    expectEqual(alerts, d.alerts.map((a) => `${a.title} | ${a.message}`), 'alertas');
    const okShown = await page.locator('#system-alerts [data-alert-default]').isVisible();
    expectEqual(okShown, d.alerts.length === 0, '"Sistema OK!" visível só sem alertas');

    const rows = await page.locator('#equipment-table tbody tr[data-equipment]').evaluateAll((trs) =>
      trs.map((tr) => [tr.cells[0].textContent.trim(), tr.cells[1].textContent.trim(), tr.querySelector('.badge').className,
        tr.querySelector('a')?.getAttribute('href') || '']));
    // Named as on site, by prefix, each opening the equipment list on it.
    const prefixOf = Object.fromEntries(seeded.filter((s) => s.what === 'equipamento').map((s) => [s.body.name, s.body.prefix]));
    expectEqual(rows.map((r) => [r[0], r[1]]), d.equipment.map((e) => [prefixOf[e.name] ? `${prefixOf[e.name]} · ${e.name}` : e.name, e.status]), 'lista de equipamentos');
    rows.forEach((r, i) => expect(r[2].includes(`text-bg-${d.equipment[i].color}`), `cor do status de ${r[0]}: ${r[2]}`));
    rows.forEach((r, i) => { if (prefixOf[d.equipment[i].name]) expectEqual(r[3], `/maintenance/equipment?search=${encodeURIComponent(prefixOf[d.equipment[i].name])}`, `link de ${r[0]}`); });
    if (rows.length > 1) {
      await page.fill('#equipment-search', rows[0][0]);
      const visible = await page.locator('#equipment-table tbody tr[data-equipment]:visible').count();
      expect(visible >= 1 && visible < rows.length, `busca por "${rows[0][0]}" mostrou ${visible} de ${rows.length}`);
      await page.fill('#equipment-search', '');
    }
  });

  await check('os gráficos desenham os status da API', async () => {
    const d = await dashboardData(page);
    // Each chart is drawn once it comes near the screen.
    for (const [id, answer] of [['chart-os-status', d.orders], ['chart-equipment-status', d.fleet], ['chart-performance', null]]) {
      if (answer && !answer.labels.length) continue;
      await page.locator(`#${id}`).scrollIntoViewIfNeeded();
      await page.waitForFunction((i) => !!(window.Chart && Chart.getChart(i)), id);
    }
    const charts = await page.evaluate(() => {
      const of = (id) => { const c = Chart.getChart(id); return c ? { labels: c.data.labels, data: c.data.datasets[0].data } : null; };
      return { orders: of('chart-os-status'), fleet: of('chart-equipment-status'), perf: Chart.getChart('chart-performance')?.data.datasets.map((s) => s.label) };
    });
    for (const [name, answer] of [['orders', d.orders], ['fleet', d.fleet]]) {
      if (answer.labels.length) expectEqual(charts[name] && charts[name].data, answer.data, `gráfico ${name}`);
      else expectEqual(charts[name], null, `gráfico ${name} sem dados`);
    }
    expectEqual(charts.perf, ['Eficiência (%)', 'Disponibilidade (%)'], 'séries do gráfico de desempenho');
  });

  await check('últimas OS pelo número e equipamento pelo prefixo; status escrito como nas outras páginas', async () => {
    const order = seeded.find((s) => s.what === 'ordem de serviço');
    expect(order, 'a semente não criou a ordem de serviço');
    const eq = seeded.find((s) => s.what === 'equipamento');
    const row = page.locator('#recent-maintenance tbody tr[data-recent-order]').first();
    const cells = await row.locator('td').evaluateAll((tds) => tds.map((td) => td.textContent.trim()));
    expectEqual(cells.slice(0, 2), [order.data.number, `${eq.body.prefix} · ${eq.body.name}`], 'número e equipamento da última OS');
    expectEqual(await row.locator('[data-recent-status] .badge').textContent(), 'Aberta', 'status da última OS');
    expectEqual(await row.locator('a').first().getAttribute('href'), `/maintenance/work-orders?number=${order.data.number}`, 'link da OS');
    // A long equipment name ends in "…" (whole in its title) instead of pushing the list past its card.
    for (const width of [1280, 1366]) {
      await page.setViewportSize({ width, height: 900 });
      const fit = await page.evaluate(() => {
        const t = document.querySelector('#recent-maintenance');
        return { table: t.scrollWidth, card: t.closest('.card').clientWidth, page: document.documentElement.scrollWidth, screen: innerWidth };
      });
      expect(fit.table <= fit.card && fit.page <= fit.screen, `últimas OS a ${width} px: ${JSON.stringify(fit)}`);
    }
    expectEqual(await row.locator('td').nth(1).getAttribute('title'), `${eq.body.prefix} · ${eq.body.name}`, 'nome inteiro ao passar o mouse');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check('cartões e alertas levam às listas que contam, filtradas pelo endereço', async () => {
    const hrefs = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.zorv-metric a')].map((a) => [a.textContent.replace(/\s+/g, ' ').trim(), a.getAttribute('href')])));
    const today = await page.evaluate(() => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; });
    expectEqual(hrefs['OS abertas hoje'], `/maintenance/work-orders?opened_date=${today}`, 'link de OS abertas hoje');
    expectEqual(hrefs['Manutenções em atraso'], '/maintenance/work-orders?overdue=true', 'link de OS em atraso');
    expectEqual(hrefs['Preventivas nos próximos 7 dias'], '/maintenance/work-orders?type=Preventiva&due_within_days=7', 'link das preventivas da semana');
    const inProgress = Object.keys(hrefs).find((k) => k.endsWith('em andamento'));
    expectEqual(hrefs[inProgress], '/maintenance/work-orders?status=Em+andamento', 'link de OS em andamento');
    const d = await dashboardData(page);
    const open = Object.keys(hrefs).find((k) => k.endsWith('abertas'));
    expectEqual(open, `${ptNumber(d.metrics.pending_maintenance - d.metrics.os_in_progress, 0)} abertas`, 'abertas = pendentes − em andamento');
    for (const a of d.alerts) {
      const link = page.locator('#system-alerts [data-alert]', { hasText: a.title }).locator('[data-alert-link]');
      expectEqual(await link.count(), 1, `link do alerta ${a.title}`);
    }

    // The equipment "in maintenance" opens the equipment list on that status only.
    await page.locator('.zorv-metric a', { hasText: 'em manutenção' }).click();
    await page.waitForURL((u) => new URL(u).pathname === '/maintenance/equipment');
    expectEqual(await page.inputValue('#eq-status'), 'Manutenção', 'filtro de status vindo do endereço');
    await page.locator('#eq-table tbody tr[data-id]').first().waitFor();
    const statuses = await page.locator('#eq-table tbody tr[data-id]:visible td:nth-child(5)').allTextContents();
    expect(statuses.length === d.metrics.equipment_maintenance && statuses.every((t) => t.trim() === 'Manutenção'),
      `equipamentos listados: ${JSON.stringify(statuses)} (cartão: ${d.metrics.equipment_maintenance})`);

    // The open orders open the work order list on that status.
    await page.goto(`${BASE_URL}/dashboard`);
    await waitLoaded(page);
    await page.locator('.zorv-metric a', { hasText: /abertas$/ }).click();
    await page.waitForURL((u) => new URL(u).pathname === '/maintenance/work-orders');
    expectEqual(await page.inputValue('#flt-status'), 'Aberta', 'filtro de status das OS vindo do endereço');
    const openCount = d.metrics.pending_maintenance - d.metrics.os_in_progress;
    if (openCount) await page.locator('#wo-table tbody tr[data-id]').first().waitFor();
    const woStatuses = await page.locator('#wo-table tbody tr[data-id] td:nth-child(6)').allTextContents();
    expect(woStatuses.length === openCount && woStatuses.every((t) => t.trim() === 'Aberta'), `OS listadas: ${JSON.stringify(woStatuses)} (cartão: ${openCount})`);

    // The overdue and the preventive-week cards open the list on the rule they count.
    for (const [label, field, key] of [['Manutenções em atraso', '#flt-overdue', 'overdue_maintenance'],
      ['Preventivas nos próximos 7 dias', '#flt-due', 'preventive_alerts']]) {
      await page.goto(`${BASE_URL}/dashboard`);
      await waitLoaded(page);
      await page.locator('.zorv-metric a', { hasText: label }).click();
      await page.waitForURL((u) => new URL(u).pathname === '/maintenance/work-orders');
      if (field === '#flt-overdue') expect(await page.isChecked(field), 'chave "Só em atraso" vinda do endereço');
      else {
        expectEqual(await page.inputValue(field), '7', 'prazo vindo do endereço');
        expectEqual(await page.inputValue('#flt-type'), 'Preventiva', 'tipo vindo do endereço');
      }
      expect(d.metrics[key] > 0, `o cartão ${label} não contou a semente`);
      await page.locator('#wo-table tbody tr[data-id]').first().waitFor();
      expectEqual(await page.locator('#wo-table tbody tr[data-id]').count(), d.metrics[key], `OS listadas = cartão ${label}`);
    }

    // The low-stock card opens the stock list on the materials at or below their minimum.
    await page.goto(`${BASE_URL}/dashboard`);
    await waitLoaded(page);
    await page.locator('.zorv-metric a', { hasText: 'Materiais no mínimo ou abaixo' }).click();
    await page.waitForURL((u) => new URL(u).pathname === '/warehouse/stock');
    expect(await page.isChecked('#s-low'), 'chave "no mínimo ou abaixo" vinda do endereço');
    if (d.metrics.low_stock) await page.locator('#stock-table tbody tr:not(.zorv-empty-row)').first().waitFor();
    expectEqual(await page.locator('#stock-table tbody tr:not(.zorv-empty-row)').count(), d.metrics.low_stock, 'materiais listados = cartão');
    await page.goto(`${BASE_URL}/dashboard`);
    await waitLoaded(page);
  });

  await check('capturas de tela do painel (computador e tablet)', async () => {
    await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
    await page.screenshot({ path: path.join(shotsDir, 'dashboard-desktop.png'), fullPage: true });
    await page.setViewportSize({ width: 820, height: 1180 });
    await page.waitForTimeout(500);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow <= 0, `a página rola na horizontal no tablet (${overflow}px)`);
    await page.screenshot({ path: path.join(shotsDir, 'dashboard-tablet.png'), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check('sessão encerrada com o painel aberto volta ao login ao atualizar', async () => {
    const token = await page.evaluate(() => ZORV.auth.getToken());
    const out = await api('POST', '/api/admin/auth/logout', { token }, token);
    expectEqual(out.status, 200, 'logout pela API');
    await page.click('#dashboard-refresh');
    await page.waitForURL((u) => new URL(u).pathname === '/admin/login');
    await page.locator('[data-zorv-toast]', { hasText: 'Sessão expirada' }).first().waitFor();
    expectEqual(await page.evaluate(() => localStorage.getItem('zorv_token')), null, 'token ficou guardado');
  });

  await check('sessão inválida ou expirada no endereço do painel leva ao login', async () => {
    await page.evaluate(() => ZORV.auth.setToken('sessao-expirada-ou-inexistente'));
    const res = await page.goto(`${BASE_URL}/dashboard`, { waitUntil: 'load' });
    expectEqual(new URL(page.url()).pathname, '/admin/login', 'endereço final');
    expect(res && res.status() === 200, `página de login respondeu ${res && res.status()}`);
    await page.evaluate(() => ZORV.auth.clear());
    await page.goto(`${BASE_URL}/dashboard`, { waitUntil: 'load' });
    expectEqual(new URL(page.url()).pathname, '/admin/login', 'endereço final sem token');
  });

  await check('administrador sem empresa fica no painel e é avisado', async () => {
    const login = await api('POST', '/api/admin/auth/login', { username: 'admin', password: ADMIN_PASSWORD });
    expectEqual(login.status, 200, 'login do admin pela API');
    // On the first start the administrator has no company yet (the data routes refuse it).
    const withoutCompany = (await api('GET', '/api/dashboard/metrics', undefined, login.data.token)).status === 401;
    await page.evaluate((t) => ZORV.auth.setToken(t), login.data.token);
    await page.goto(`${BASE_URL}/dashboard`, { waitUntil: 'load' });
    expectEqual(new URL(page.url()).pathname, '/dashboard', 'endereço do admin');
    await waitLoaded(page);
    await page.waitForTimeout(300);
    expectEqual(new URL(page.url()).pathname, '/dashboard', 'o admin foi mandado embora do painel');
    if (withoutCompany) {
      expect(await page.locator('#dashboard-no-company').isVisible(), 'aviso de usuário sem empresa não apareceu');
      expectEqual(await textOf(page, '#dashboard-updated'), 'Indicadores indisponíveis', 'situação dos indicadores');
    } else {
      expect(await page.locator('#dashboard-no-company').isHidden(), 'aviso de usuário sem empresa para quem tem empresa');
    }
    await api('POST', '/api/admin/auth/logout', { token: login.data.token }, login.data.token);
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests }, /401|Unauthorized/);
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('dashboard');
