// Browser checks of the lists whose route answers every row at once (equipment, schedules,
// preventive alerts, maintenance history, materials, audit log): the page cuts the rows into
// pages with the same controls as the lists paged by the server. A company with more rows
// than a page: the pager shows with the count, the next page shows other rows, and a filter
// narrows the count and is kept in the address. The history page also names every order of
// a later page by its number.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/lists.mjs
//
// It registers a company of its own (so run it against a test server). Exit code 0 when
// every check passes.
import crypto from 'node:crypto';

import {
  fail, BASE_URL, ADMIN_PASSWORD, openBrowser, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api, checkCleanRun,
} from './harness.mjs';

const M = '/api/maintenance';
const PAGE = 50;
const N = 62;  // a full page and part of a second
const suffix = crypto.randomBytes(3).toString('hex');
const user = { username: `listas_${suffix}`, password: `Listas!${suffix}9A` };
const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
const reg = await api('POST', '/api/admin/auth/register', { ...user, full_name: 'Planejador de Listas', legal_id: legalId, generate_temp_password: false });
if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
const token = reg.data.token;

async function made(method, url, body) {
  const r = await api(method, url, body, token);
  if (r.status !== 200) fail(`${method} ${url} falhou: ${r.status} ${JSON.stringify(r.data)}`);
  return r.data;
}

// N equipment 230 h into a 250-hour plan each (so N schedules and N upcoming alerts), every
// fifth in maintenance; N closed orders, two on the first equipment; N materials, every
// fourth a filter.
const LONG = 'com texto longo que não cabe numa coluna estreita da lista e é cortado';
const fleet = [];
for (let i = 0; i < N; i++) {
  fleet.push(await made('POST', `${M}/api/equipment`, {
    prefix: `L${String(i).padStart(2, '0')}-${suffix}`.toUpperCase(), name: `Escavadeira hidráulica de esteira ${LONG} ${i}`,
    status: i % 5 === 0 ? 'Manutenção' : 'Operacional', initial_horimeter: 1000, current_horimeter: 1230,
  }));
}
for (let i = 0; i < N; i++) {
  await made('POST', `${M}/plans`, { name: `Troca de óleo ${i}`, description: LONG, equipment_id: fleet[i].id, type: 'Preventiva', interval_type: 'Horímetro', interval_value: 250 });
}
for (let i = 0; i < N; i++) {
  const wo = await made('POST', `${M}/api/work-orders`, { title: `Reparo ${i} ${LONG}`, description: LONG, type: i % 2 ? 'Corretiva' : 'Preventiva', equipment_id: fleet[i % (N / 2)].id });
  await made('PUT', `${M}/api/work-orders/${wo.id}`, { status: 'Fechada', actual_hours: 2, cost: 100 });
}
for (let i = 0; i < N; i++) {
  await made('POST', '/api/warehouse/materials', { name: `Material ${i} ${LONG}`, description: LONG, unit: 'UN', category: i % 4 === 0 ? 'Filtros' : 'Peças', minimum_stock: 1, maximum_stock: 40 });
}

const yesterday = new Date(Date.now() - 86400000).toLocaleDateString('sv');  // YYYY-MM-DD, local day
const inMaintenance = fleet.filter((e) => e.status === 'Manutenção').length;
// Each list: where it is, its pieces, and one filter with the count it leaves.
const LISTS = [
  { href: '/maintenance/equipment', id: 'eq', table: '#eq-table', filter: ['select', '#eq-status', 'Manutenção'], param: 'status', expected: inMaintenance },
  { href: '/maintenance/schedules', id: 'sch', table: '#sch-table', filter: ['select', '#sch-equipment', String(fleet[3].id)], param: 'equipment_id', expected: 1 },
  { href: '/maintenance/alerts-page', id: 'al', table: '#al-table', filter: ['select', '#al-equipment', String(fleet[3].id)], param: 'equipment_id', expected: 1 },
  { href: '/maintenance/history', id: 'hist', table: '#hist-table', filter: ['select', '#hist-equipment', String(fleet[0].id)], param: 'equipment_id', expected: 2 },
  { href: '/warehouse/materials', id: 'm', table: '#materials-table', filter: ['select', '#m-category', 'Filtros'], param: 'category', expected: Math.ceil(N / 4) },
  { href: '/maintenance/equipment', id: 'eq', table: '#eq-table', filter: ['fill', '#eq-search', `l07-${suffix}`], param: 'search', expected: 1 },
  // Every order was closed today: a period that ends yesterday holds none.
  { href: '/maintenance/history', id: 'hist', table: '#hist-table', filter: ['fill', '#hist-end', yesterday], param: 'end_date', expected: 0 },
];

const rowsOf = (page, table) => page.locator(`${table} tbody tr:not(.zorv-empty-row):not(.zorv-skeleton-row)`)
  .evaluateAll((trs) => trs.map((tr) => tr.innerText.replace(/\s+/g, ' ').trim()));
const pagerText = (page, id) => page.locator(`#${id}-pager span`).textContent().catch(() => '');

async function login(page, username, password) {
  await page.goto(`${BASE_URL}/admin/login`);
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL((u) => new URL(u).pathname !== '/admin/login'), page.click('#login-submit')]);
}

// A list with more rows than a page (`total`, or as many as the pager tells): pager and
// count, then the next page.
async function pagesThrough(page, l, total) {
  await page.goto(BASE_URL + l.href, { waitUntil: 'networkidle' });
  await page.waitForFunction((id) => !document.querySelector(`#${id}-pager`).hidden, l.id);
  const told = (await pagerText(page, l.id)).trim();
  if (total == null) total = Number(told.split(' de ')[1]);
  expectEqual(told, `1–${PAGE} de ${total}`, `${l.href}: paginação`);
  const first = await rowsOf(page, l.table);
  expectEqual(first.length, PAGE, `${l.href}: linhas da primeira página`);
  // Rows one line tall, long texts cut short: 20 or more rows fit in the window, and every
  // column is in view without scrolling the table sideways.
  const m = await page.locator(l.table).evaluate((t) => {
    const heights = [...t.tBodies[0].rows].map((r) => Math.round(r.getBoundingClientRect().height));
    const box = t.closest('.table-responsive');
    return { heights: [...new Set(heights)], room: innerHeight - document.querySelector('.zorv-navbar').getBoundingClientRect().height - t.tHead.getBoundingClientRect().height, wide: box.scrollWidth - box.clientWidth };
  });
  expectEqual(m.heights.length, 1, `${l.href}: alturas das linhas ${m.heights}`);
  expect(m.heights[0] * 20 <= m.room, `${l.href}: 20 linhas de ${m.heights[0]}px não cabem em ${m.room}px`);
  expect(m.wide <= 0, `${l.href}: a tabela rola para o lado (${m.wide}px)`);
  await page.click(`#${l.id}-pager [data-page="next"]`);
  await page.waitForFunction((id) => document.querySelector(`#${id}-pager span`).textContent.startsWith(`${51}–`), l.id);
  const second = await rowsOf(page, l.table);
  expectEqual(second.length, Math.min(total, 2 * PAGE) - PAGE, `${l.href}: linhas da segunda página`);
  expectEqual(second.filter((r) => first.includes(r)), [], `${l.href}: linhas repetidas entre as páginas`);
  expectEqual(new URL(page.url()).searchParams.get('skip'), String(PAGE), `${l.href}: posição no endereço`);
  return total;
}

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-lists-');
try {
  await page.setViewportSize({ width: 1366, height: 900 });
  await login(page, user.username, user.password);

  for (const l of LISTS) {
    await check(`${l.href}: páginas de ${PAGE}, a próxima mostra outras linhas e o filtro ${l.param} estreita a contagem`, async () => {
      await pagesThrough(page, l, N);
      const [how, sel, value] = l.filter;
      if (how === 'select') {
        await page.waitForFunction(([s, v]) => !!document.querySelector(`${s} option[value="${v}"]`), [sel, value]);
        await page.selectOption(sel, value);
      } else {
        await page.fill(sel, value);
      }
      await page.waitForFunction(([id, n]) => document.getElementById(`${id}-count`).textContent.startsWith(`${n} de `), [l.id, l.expected]);
      expectEqual((await page.textContent(`#${l.id}-count`)).trim(), `${l.expected} de ${N} registros`, `${l.href}: contagem filtrada`);
      expectEqual((await rowsOf(page, l.table)).length, l.expected, `${l.href}: linhas filtradas`);
      expect(await page.locator(`#${l.id}-pager`).isHidden(), `${l.href}: paginação com uma página só`);
      const address = new URL(page.url()).searchParams;
      expectEqual([address.get(l.param), address.get('skip')], [value, null], `${l.href}: filtro no endereço, de volta à primeira página`);
      // The address opens the list filtered.
      await page.reload({ waitUntil: 'networkidle' });
      await page.waitForFunction(([id, n]) => document.getElementById(`${id}-count`).textContent.startsWith(`${n} de `), [l.id, l.expected]);
    });
  }

  await check('histórico: as ordens de uma página adiante têm número e o resumo soma as filtradas', async () => {
    const l = LISTS.find((x) => x.id === 'hist');
    await pagesThrough(page, l, N);
    await page.waitForFunction(() => [...document.querySelectorAll('#hist-table tbody tr[data-id] [data-number]')].every((td) => td.textContent.trim() !== '—'));
    const orders = (await api('GET', `${M}/api/work-orders?status=Fechada&limit=1000`, undefined, token)).data;
    const byTitle = Object.fromEntries(orders.map((w) => [w.title, w.number]));
    const shown = await page.locator('#hist-table tbody tr[data-id]').evaluateAll((trs) => trs.map((tr) => [tr.cells[1].textContent.trim(), tr.cells[0].textContent.trim()]));
    expectEqual(shown.filter(([title, number]) => byTitle[title] !== number), [], 'números das ordens da segunda página');
    expectEqual(await page.textContent('#sum-count'), String(N), 'OS fechadas no resumo');
    await page.selectOption('#hist-type', 'Preventiva');
    await page.waitForFunction((n) => document.getElementById('sum-count').textContent === String(n), N / 2);
    expectEqual((await page.textContent('#sum-cost')).replace(/\s/g, ' '), 'R$ 3.100,00', 'custo das preventivas');
  });

  await check('auditoria: páginas dos registros recebidos e as requisições da API só quando pedidas', async () => {
    await page.evaluate(() => ZORV.auth.clear());
    await login(page, 'admin', ADMIN_PASSWORD);
    const l = { href: '/admin/logs-page?show_requests=true', id: 'logs', table: '#logs-table' };
    const total = await pagesThrough(page, l, null);
    expect(total > PAGE && total <= 1000, `registros recebidos: ${total}`);
    await page.uncheck('#f-show-requests');
    await page.waitForFunction(() => / de /.test(document.getElementById('logs-count').textContent));
    const actions = await page.locator('#logs-table tbody tr:not(.zorv-empty-row) td:nth-child(4)').allTextContents();
    expect(!actions.includes('http_request'), 'requisição da API listada sem ter sido pedida');
    expectEqual(new URL(page.url()).searchParams.get('show_requests'), null, 'chave fora do endereço');
  });
  // The administrator has no company of their own: the home page's data routes refuse them.
  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests }, /status of 401 .*\/api\/dashboard\//);
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('lists');
