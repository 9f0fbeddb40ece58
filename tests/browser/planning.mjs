// Browser checks of the planning lists, against a running server: work orders newest first,
// a page at a time with the position and the filters kept in the address, the overdue
// marker on the due date, plans with their next due hour-meter or date and how far away it
// is, rows one line tall (a window holds 20 and more at 1366x900, long texts cut with the
// whole text on hover), and the table's room reserved while it loads.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/planning.mjs
//
// It registers a company of its own (so run it against a test server). Exit code 0 when
// every check passes.
import crypto from 'node:crypto';

import {
  fail, BASE_URL, openBrowser, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun,
} from './harness.mjs';

async function api(method, url, body, token) {
  const headers = { Accept: 'application/json' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${BASE_URL}${url}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  let data = null;
  try { data = await res.json(); } catch { /* not JSON */ }
  if (res.status >= 300) fail(`${method} ${url}: ${res.status} ${JSON.stringify(data)}`);
  return data;
}

// ------------------------------------------------------------------ data

const suffix = crypto.randomBytes(3).toString('hex');
const user = { username: `planejamento_${suffix}`, password: `Planeja!${suffix}9A` };
const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
const reg = await api('POST', '/api/admin/auth/register', { ...user, full_name: 'Planejador', legal_id: legalId, generate_temp_password: false });
const token = reg.token;
const M = '/api/maintenance';

function iso(daysFromNow) {
  const d = new Date(Date.now() + daysFromNow * 86400000);
  return d.toISOString().slice(0, 19);
}

const tag = suffix.toUpperCase();
// 1000 h at mobilization, 1230 h now: 230 h worked, 20 h before the 250 h milestone.
const excavator = await api('POST', `${M}/api/equipment`, { prefix: `ESC-${tag}`, name: 'Escavadeira hidráulica', initial_horimeter: 1000, current_horimeter: 1230 }, token);
const truck = await api('POST', `${M}/api/equipment`, { prefix: `CAM-${tag}`, name: 'Caminhão basculante' }, token);
const hourPlan = await api('POST', `${M}/plans`, { name: 'Troca de óleo 250h', equipment_id: excavator.id, type: 'Preventiva', interval_type: 'Horímetro', interval_value: 250 }, token);
const dayPlan = await api('POST', `${M}/plans`, { name: 'Inspeção mensal', equipment_id: excavator.id, type: 'Preventiva', interval_type: 'Tempo', interval_value: 30 }, token);
const noReading = await api('POST', `${M}/plans`, { name: 'Lubrificação 100h', equipment_id: truck.id, type: 'Preventiva', interval_type: 'Horímetro', interval_value: 100 }, token);

// 56 orders: the oldest is past due and open, the second past due and closed, the third
// due in the future; the truck's have long titles.
const LONG = 'Vazamento no cilindro hidráulico da lança com perda de pressão durante a escavação em solo argiloso';
const orders = [];
for (let i = 0; i < 56; i++) {
  const onTruck = i % 7 === 3;
  const body = { title: onTruck ? `${LONG} ${i}` : `Revisão ${i}`, type: 'Corretiva', equipment_id: onTruck ? truck.id : excavator.id };
  if (i === 0 || i === 1) body.due_date = iso(-3);
  if (i === 2) body.due_date = iso(5);
  orders.push(await api('POST', `${M}/api/work-orders`, body, token));
}
await api('PUT', `${M}/api/work-orders/${orders[1].id}`, { status: 'Fechada' }, token);
const newest = orders[orders.length - 1];

// ------------------------------------------------------------------ checks

const { context, page, profileDir, pageErrors, consoleErrors } = await openBrowser('zorv-planning-');
const rowNumbers = () => page.locator('#wo-table tbody tr[data-id] td:first-child').allTextContents().then((t) => t.map((s) => s.trim()));
async function openOrders(query = '') {
  await page.goto(`${BASE_URL}/maintenance/work-orders${query}`, { waitUntil: 'networkidle' });
  await page.locator('#wo-table tbody tr[data-id], #wo-table tbody tr.zorv-empty-row').first().waitFor();
}

try {
  await page.setViewportSize({ width: 1366, height: 900 });
  await page.goto(`${BASE_URL}/admin/login`);
  await page.fill('#username', user.username);
  await page.fill('#password', user.password);
  await Promise.all([page.waitForURL((u) => new URL(u).pathname === '/dashboard'), page.click('#login-submit')]);

  await check('ordens de serviço: mais novas primeiro, 50 por página, a página fica no endereço', async () => {
    await openOrders();
    const first = await rowNumbers();
    expectEqual(first.length, 50, 'linhas na primeira página');
    expectEqual(first[0], newest.number, 'primeira linha');
    expectEqual(first, [...first].sort((a, b) => Number(b) - Number(a)), 'ordem da primeira página');
    await page.click('#wo-pager [data-page="next"]');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('skip') === '50');
    await page.waitForFunction(() => document.querySelectorAll('#wo-table tbody tr[data-id]').length === 6);
    const second = await rowNumbers();
    expectEqual(second[second.length - 1], orders[0].number, 'última linha da última página');
    expect(!second.some((n) => first.includes(n)), 'ordem repetida entre páginas');
    expect(await page.locator('#wo-pager [data-page="next"]').isDisabled(), '"Próxima" ativa na última página');
    // A reload (or a link) opens the same page.
    await openOrders('?skip=50');
    expectEqual(await rowNumbers(), second, 'página aberta pelo endereço');
    await page.click('#wo-pager [data-page="prev"]');
    await page.waitForFunction(() => !new URL(location.href).searchParams.has('skip'));
    await page.waitForFunction((n) => document.querySelector('#wo-table tbody tr[data-id] td')?.textContent.trim() === n, newest.number);
    // A page past the end (an old link) steps back to the last one there is.
    await openOrders('?skip=500');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('skip') === '50');
    await page.locator('#wo-table tbody tr[data-id]').first().waitFor();
    expectEqual((await rowNumbers()).length, 6, 'linhas da última página');
  });

  await check('ordens de serviço: filtros lidos do endereço e escritos nele; mudar o filtro volta à primeira página', async () => {
    await openOrders(`?equipment_id=${truck.id}&status=Aberta`);
    const numbers = await rowNumbers();
    const expected = orders.filter((_, i) => i % 7 === 3).map((o) => o.number).reverse();
    expectEqual(numbers, expected, 'ordens do caminhão');
    await page.waitForFunction(() => document.querySelector('#flt-equipment').selectedOptions[0]?.textContent.includes('CAM-'));
    expectEqual(await page.inputValue('#flt-status'), 'Aberta', 'status no filtro');
    await openOrders('?skip=50');
    await page.selectOption('#flt-status', 'Fechada');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('status') === 'Fechada' && !new URL(location.href).searchParams.has('skip'));
    await page.waitForFunction((n) => [...document.querySelectorAll('#wo-table tbody tr[data-id] td:first-child')].map((t) => t.textContent.trim()).join() === n, orders[1].number);
    // A link naming one order (from an alert) lists it even when it is far down the list.
    await openOrders(`?search=${orders[0].number}`);
    expectEqual(await rowNumbers(), [orders[0].number], 'ordem do link');
  });

  await check('ordens de serviço: prazo vencido marcado só nas ordens não fechadas', async () => {
    await openOrders('?skip=50');
    const due = async (o) => page.locator(`#wo-table tbody tr[data-id="${o.id}"] td`).nth(8);
    const late = await due(orders[0]);
    expect(await late.evaluate((td) => td.hasAttribute('data-overdue')), 'ordem aberta vencida sem marca');
    expect(/^Vencida: \d{2}\/\d{2}\/\d{4}$/.test((await late.locator('.badge.text-bg-danger').textContent()).trim()), 'marca de vencida');
    expectEqual(await (await due(orders[1])).locator('.badge').count(), 0, 'ordem fechada não é marcada');
    expectEqual(await (await due(orders[2])).locator('.badge').count(), 0, 'prazo futuro não é marcado');
    expect(/^\d{2}\/\d{2}\/\d{4}/.test((await (await due(orders[2])).textContent()).trim()), 'data do prazo');
    expectEqual((await (await due(orders[3])).textContent()).trim(), '—', 'ordem sem prazo');
  });

  await check('linhas de uma altura só: 20 ou mais cabem na janela de 1366x900 e o texto longo mostra tudo ao passar o mouse', async () => {
    await openOrders();
    const m = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#wo-table tbody tr[data-id]')];
      const heights = rows.map((r) => Math.round(r.getBoundingClientRect().height));
      const bar = document.querySelector('.zorv-navbar').getBoundingClientRect().height;
      const head = document.querySelector('#wo-table thead').getBoundingClientRect().height;
      return { heights, room: innerHeight - bar - head };
    });
    expectEqual(new Set(m.heights).size, 1, `alturas das linhas ${[...new Set(m.heights)]}`);
    expect(m.heights[0] * 20 <= m.room, `20 linhas de ${m.heights[0]}px não cabem em ${m.room}px`);
    const long = page.locator('#wo-table tbody tr[data-id] td:nth-child(2)', { hasText: LONG }).first();
    expect(await long.evaluate((td) => td.scrollWidth > td.clientWidth), 'título longo não foi cortado');
    await long.hover();
    expect((await long.getAttribute('title')).startsWith(LONG), 'título completo ao passar o mouse');
    const page2 = await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth);
    expect(page2, 'a página rola para o lado');
    // Every column, the actions included, is in view without scrolling the table.
    for (const [path, table] of [['/maintenance/work-orders', '#wo-table'], ['/maintenance/plans', '#plan-table']]) {
      await page.goto(BASE_URL + path, { waitUntil: 'networkidle' });
      await page.locator(`${table} tbody tr[data-id]`).first().waitFor();
      const box = await page.locator(table).evaluate((t) => { const d = t.closest('.table-responsive'); return [d.scrollWidth, d.clientWidth]; });
      expect(box[0] <= box[1], `${path}: a tabela rola para o lado (${box[0]} > ${box[1]})`);
    }
  });

  // The other lists: a filter in the address shows in its field and reaches the route,
  // with the page's position and size.
  const LISTS = [
    ['/maintenance/labor?active_only=false', '#tech-active', '/api/maintenance/api/technicians', { active_only: 'false' }],
    ['/maintenance/plans?active_only=false', '#plan-active', '/api/maintenance/plans', { active_only: 'false' }],
    ['/warehouse/suppliers?active_only=false', '#sup-inactive', '/api/warehouse/suppliers', { active_only: 'false' }],
    ['/warehouse/stock?movement_type=Sa%C3%ADda&mv_skip=50', '#mv-type', '/api/warehouse/stock-movements', { movement_type: 'Saída', skip: '50' }],
    ['/hr/employees?active_only=false', '#emp-active', '/api/hr/employees', { active_only: 'false' }],
    ['/hr/schedules?employee_id=999999', null, '/api/hr/schedules', { employee_id: '999999' }],
  ];
  await check('as outras listas: o filtro do endereço aparece no campo e chega à rota com a paginação', async () => {
    const problems = [];
    for (const [address, field, route, want] of LISTS) {
      const asked = page.waitForRequest((r) => new URL(r.url()).pathname === route);
      await page.goto(BASE_URL + address);
      const q = new URL((await asked).url()).searchParams;
      for (const [k, v] of Object.entries({ skip: '0', limit: '51', ...want })) {
        if (q.get(k) !== v) problems.push(`${address}: ${k}=${q.get(k)} (esperado ${v})`);
      }
      if (field) {
        const shown = await page.locator(field).evaluate((el) => (el.type === 'checkbox' ? String(el.checked) : el.value));
        const expected = field === '#sup-inactive' ? 'true' : Object.values(want)[0];
        if (shown !== expected) problems.push(`${address}: campo ${field} = ${shown}`);
      }
    }
    expectEqual(problems, [], 'listas');
  });

  await check('planos: próximo vencimento pelo horímetro ou pela data e quanto falta', async () => {
    await page.goto(`${BASE_URL}/maintenance/plans`, { waitUntil: 'networkidle' });
    const cells = async (p) => (await page.locator(`#plan-table tbody tr[data-id="${p.id}"] td`).allTextContents()).map((t) => t.trim());
    await page.locator(`#plan-table tbody tr[data-id="${hourPlan.id}"]`).waitFor();
    const hour = await cells(hourPlan);
    expectEqual([hour[4], hour[5]], ['1.250 h', '20 h Próxima'], 'plano de 250 h a 230 h trabalhadas');
    const day = await cells(dayPlan);
    expect(/^\d{2}\/\d{2}\/\d{4}$/.test(day[4]), `data do plano mensal: ${day[4]}`);
    expectEqual(day[5], '30 dias', 'quanto falta no plano mensal');
    expectEqual((await cells(noReading))[5], 'sem leitura', 'equipamento sem leitura');
    expectEqual(await page.locator(`#plan-table tbody tr[data-id="${noReading.id}"] td`).nth(5).getAttribute('title'), 'Equipamento sem leitura de horímetro', 'motivo');
    // Filtered by the address, with the equipment named by prefix in the filter.
    await page.goto(`${BASE_URL}/maintenance/plans?equipment_id=${truck.id}`, { waitUntil: 'networkidle' });
    await page.locator(`#plan-table tbody tr[data-id="${noReading.id}"]`).waitFor();
    expectEqual(await page.locator('#plan-table tbody tr[data-id]').count(), 1, 'planos do caminhão');
    expect((await page.locator('#plan-equipment').evaluate((s) => s.selectedOptions[0].textContent)).startsWith(`CAM-${tag} · `), 'equipamento pelo prefixo');
  });

  await check('a tabela guarda o seu espaço enquanto carrega e a página não salta ao preencher', async () => {
    for (const [width, height] of [[1366, 900], [390, 844]]) {
      await page.setViewportSize({ width, height });
      // A first visit in this browser: nothing remembered about the list's size.
      await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('zorv.rows.')).forEach((k) => localStorage.removeItem(k)));
      let release;
      const held = new Promise((r) => { release = r; });
      const isList = (u) => u.pathname === '/api/maintenance/api/work-orders';
      await page.route(isList, async (route) => { await held; await route.continue(); });
      await page.goto(`${BASE_URL}/maintenance/work-orders`, { waitUntil: 'domcontentloaded' });
      await page.locator('#wo-table tbody tr.zorv-skeleton-row').first().waitFor();
      const before = await page.evaluate(() => {
        const t = document.querySelector('#wo-table');
        const tb = t.tBodies[0];
        return { busy: tb.getAttribute('aria-busy'), bottom: t.getBoundingClientRect().bottom, text: tb.textContent.trim() };
      });
      expectEqual(before.busy, 'true', 'tabela marcada como carregando');
      expectEqual(before.text, 'Carregando…', 'texto para leitores de tela');
      expect(before.bottom >= height, `a tabela carregando termina em ${before.bottom}px, antes do fim da janela (${height}px)`);
      await page.evaluate(() => {
        window.__shift = 0;
        new PerformanceObserver((l) => l.getEntries().forEach((e) => { if (!e.hadRecentInput) window.__shift += e.value; })).observe({ type: 'layout-shift' });
      });
      release();
      await page.locator('#wo-table tbody tr[data-id]').first().waitFor();
      await page.waitForLoadState('networkidle');
      const after = await page.evaluate(() => ({ shift: window.__shift, skeletons: document.querySelectorAll('.zorv-skeleton-row').length }));
      await page.unroute(isList);
      expectEqual(after.skeletons, 0, 'linhas provisórias que ficaram');
      expect(after.shift < 0.1, `deslocamento ao preencher a tabela em ${width}x${height}: ${after.shift.toFixed(3)}`);
      // The first tap gives back the room a short list does not fill: no tall empty box stays.
      await page.locator('h1').click();
      const room = await page.evaluate(() => {
        const t = document.querySelector('#wo-table');
        return { holder: t.closest('.table-responsive').getBoundingClientRect().height, table: t.getBoundingClientRect().height };
      });
      expect(room.holder <= room.table + 20, `a lista de ${room.table}px ficou numa caixa de ${room.holder}px após o primeiro toque em ${width}x${height}`);
    }
    await page.setViewportSize({ width: 1366, height: 900 });
  });

  await check('a tabela põe as linhas na ordem dada, em HTML ou elemento, e pula as que não vêm', async () => {
    const cases = [
      // [what render answers for each row, the rows expected]
      [['html', 'html', 'html'], ['a', 'b', 'c']],
      [['html', 'element', 'html', 'element'], ['a', 'b', 'c', 'd']],
      [['element', 'empty', 'html', 'null', 'html'], ['a', 'c', 'e']],
      [['empty', 'null'], []],
    ];
    for (const [kinds, want] of cases) {
      const got = await page.evaluate((ks) => {
        const t = document.createElement('table');
        t.innerHTML = '<thead><tr><th>Nome</th><th>Valor</th></tr></thead><tbody></tbody>';
        document.querySelector('main').appendChild(t);
        const names = 'abcdefgh'.split('');
        ZORV.table(t).setRows(ks.map((k, i) => ({ k, name: names[i] })), (r) => {
          if (r.k === 'null') return null;
          if (r.k === 'empty') return '';
          if (r.k === 'html') return `<tr><td>${r.name}</td><td>1</td></tr>`;
          const tr = document.createElement('tr');
          tr.innerHTML = `<td>${r.name}</td><td>2</td>`;
          return tr;
        });
        const rows = [...t.tBodies[0].rows].filter((tr) => !tr.classList.contains('zorv-empty-row'));
        const out = { names: rows.map((tr) => tr.cells[0].textContent), labels: rows.every((tr) => tr.cells[1].getAttribute('data-label') === 'Valor') };
        t.remove();
        return out;
      }, kinds);
      expectEqual(got.names, want, `linhas de ${kinds.join(', ')}`);
      expect(got.labels, `rótulo da coluna nas linhas de ${kinds.join(', ')}`);
    }
  });

  await check('nenhum erro no console', async () => {
    expectEqual([...pageErrors, ...consoleErrors], [], 'erros');
  });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('planning');
