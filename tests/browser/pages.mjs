// Browser checks of the page shell and the pieces list pages share, against a running server:
// the top bar and the area tab bars reach every page, no page scrolls sideways or logs an
// error at desktop and phone sizes, tables turn into cards on a phone, and a dialog moves
// focus, shows a refused field next to it in Portuguese, accepts "1500,5", keeps its
// messages off its buttons and closes with Esc. axe-core checks every page at both sizes:
// no serious or critical violation of WCAG 2 A/AA.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/pages.mjs
//
// It registers a company of its own (so run it against a test server). Exit code 0 when
// every check passes.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';

import {
  fail, BASE_URL, ADMIN_PASSWORD, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api,
} from './harness.mjs';

const suffix = crypto.randomBytes(3).toString('hex');
const user = { username: `paginas_${suffix}`, password: `Paginas!${suffix}9A` };
const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
const reg = await api('POST', '/api/admin/auth/register', { ...user, full_name: 'Planejador de Páginas', legal_id: legalId, generate_temp_password: false });
if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
const token = reg.data.token;
const companyCode = reg.data.user.company_code;
const eqPrefix = `ESC-${suffix}`.toUpperCase();
// An equipment 230 h into a 250-hour plan: the plan's alert is due ("upcoming").
const eq = await api('POST', '/api/maintenance/api/equipment', { prefix: eqPrefix, name: 'Escavadeira hidráulica 320D', status: 'Operacional', initial_horimeter: 1000, current_horimeter: 1230 }, token);
const plan = await api('POST', '/api/maintenance/plans', { name: 'Troca de óleo 250h', equipment_id: eq.data.id, type: 'Preventiva', interval_type: 'Horímetro', interval_value: 250 }, token);
if (plan.status !== 200) fail(`plano de teste não criado: ${plan.status} ${JSON.stringify(plan.data)}`);
// A material below its minimum: its list row carries the warning icon.
const low = await api('POST', '/api/warehouse/materials', { name: 'Filtro de combustível', unit: 'UN', minimum_stock: 10, maximum_stock: 40 }, token);
if (low.status !== 200) fail(`material de teste não criado: ${low.status} ${JSON.stringify(low.data)}`);

// axe-core, evaluated in the page (the page's own CSP does not apply to evaluate).
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function accessibilityProblems(href) {
  const found = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}${v.nodes.length > 3 ? ` e mais ${v.nodes.length - 3}` : ''}`);
  }, AXE_SOURCE);
  return found.map((f) => `${href}: ${f}`);
}

const VIEWPORTS = [['desktop', 1366, 900], ['phone', 390, 844]];

const { context, page, profileDir, pageErrors, consoleErrors } = await openBrowser('zorv-pages-');
try {
  await page.goto(`${BASE_URL}/admin/login`);
  await page.fill('#username', user.username);
  await page.fill('#password', user.password);
  await Promise.all([page.waitForURL((u) => new URL(u).pathname === '/dashboard'), page.click('#login-submit')]);

  // Every address the navigation offers: the areas of the top bar, then each area's tabs.
  const pages = new Set();
  async function collectPages() {
    // Reached from the user's name in the top bar rather than from a menu.
    pages.add('/admin/change-password');
    await page.goto(`${BASE_URL}/dashboard`);
    const areas = await page.locator('.zorv-navbar .navbar-nav a.nav-link').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    expect(areas.length >= 3, `áreas no menu: ${areas}`);
    for (const href of areas) {
      await page.goto(BASE_URL + href);
      pages.add(href);
      const tabs = await page.locator('.zorv-subnav a.nav-link').evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.getAttribute('aria-current')]));
      tabs.forEach(([t]) => pages.add(t));
      if (tabs.length) expectEqual(tabs.filter(([, c]) => c === 'page').map(([t]) => t), [href], `aba atual em ${href}`);
    }
  }
  await check('a barra superior e as abas de cada área levam a todas as páginas', async () => {
    await collectPages();
    for (const p of ['/maintenance/work-orders', '/maintenance/history', '/maintenance/plans', '/maintenance/schedules',
      '/maintenance/labor', '/warehouse/stock']) expect(pages.has(p), `${p} não aparece na navegação`);
  });

  async function everyPage(who) {
  for (const [name, width, height] of VIEWPORTS) {
    await check(`${who}, ${name} ${width}x${height}: nenhuma página rola para o lado, registra erro ou tem violação grave de acessibilidade`, async () => {
      await page.setViewportSize({ width, height });
      const problems = [];
      for (const href of pages) {
        pageErrors.length = 0;
        consoleErrors.length = 0;
        await page.goto(BASE_URL + href, { waitUntil: 'networkidle' });
        const w = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: window.innerWidth }));
        if (w.scroll > w.inner) problems.push(`${href}: largura ${w.scroll} > ${w.inner}`);
        if (pageErrors.length || consoleErrors.length) problems.push(`${href}: ${[...pageErrors, ...consoleErrors].join(' | ')}`);
        // The stylesheet carries only the icons the sources name: each one on the page draws.
        const blank = await page.evaluate(() => [...new Set([...document.querySelectorAll('[class*="bi-"]')]
          .map((el) => [el, [...el.classList].find((c) => c.startsWith('bi-'))])
          .filter(([el, name]) => name && ['none', 'normal', '""'].includes(getComputedStyle(el, '::before').content))
          .map(([, name]) => name))]);
        if (blank.length) problems.push(`${href}: ícones sem desenho: ${blank.join(', ')}`);
        problems.push(...await accessibilityProblems(href));
      }
      expectEqual(problems, [], 'páginas com problema');
    });
  }
  }
  await everyPage('usuário');

  await check('alertas preventivos: o alerta do plano aparece pelo prefixo e "Abrir OS" gera a ordem', async () => {
    await page.setViewportSize({ width: 1366, height: 900 });
    await page.goto(`${BASE_URL}/maintenance/alerts-page`, { waitUntil: 'networkidle' });
    const row = page.locator(`#al-table tbody tr[data-plan="${plan.data.id}"]`);
    await row.waitFor();
    expect((await row.locator('td').first().textContent()).startsWith(`${eqPrefix} · `), 'equipamento sem prefixo');
    await row.locator('button[data-act="open"]').click();
    await page.locator('[data-zorv-toast="success"]', { hasText: 'Ordem de serviço gerada com sucesso' }).waitFor();
    await page.waitForFunction((id) => !document.querySelector(`#al-table tr[data-plan="${id}"] button[data-act="open"]`), plan.data.id);
    const orders = await api('GET', '/api/maintenance/api/work-orders?limit=100', undefined, token);
    const made = (orders.data || []).filter((w) => w.equipment_id === eq.data.id && w.type === 'Preventiva');
    expectEqual(made.length, 1, 'ordens preventivas do equipamento');
    const link = row.locator('a[href^="/maintenance/work-orders?search="]');
    expectEqual((await link.textContent()).trim(), String(made[0].number), 'número da OS no alerta');
  });

  await check('no celular a lista vira cartões com o nome de cada campo', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${BASE_URL}/maintenance/equipment`, { waitUntil: 'networkidle' });
    const row = page.locator('#eq-table tbody tr[data-id]').first();
    await row.waitFor();
    expectEqual(await page.locator('#eq-table thead').evaluate((el) => getComputedStyle(el).display), 'none', 'cabeçalho da tabela');
    expectEqual(await row.evaluate((el) => getComputedStyle(el).display), 'block', 'linha como cartão');
    expectEqual(await row.locator('td').nth(4).getAttribute('data-label'), 'Status', 'rótulo da célula');
  });

  await check('diálogo: foco no primeiro campo, recusa ao lado do campo, "1500,5" aceito, Esc fecha e o foco volta', async () => {
    await page.setViewportSize({ width: 1366, height: 900 });
    await page.goto(`${BASE_URL}/maintenance/equipment`, { waitUntil: 'networkidle' });
    await page.click('#eq-new');
    await page.locator('#eq-modal.show').waitFor();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'f-prefix');

    // No prefix: the server's refusal shows in the dialog, which stays open.
    await page.fill('#f-name', 'Rolo compactador');
    await page.click('#eq-form [type=submit]');
    await page.locator('#eq-form-error:not([hidden])').waitFor();
    expectEqual((await page.textContent('#eq-form-error')).trim(), 'Prefixo é obrigatório', 'recusa do servidor');

    // A validation answer (422) goes beside its field, in Portuguese.
    await page.route('**/api/maintenance/equipment', (route) => route.fulfill({
      status: 422, contentType: 'application/json',
      body: JSON.stringify({ detail: [{ loc: ['body', 'initial_horimeter'], msg: 'Input should be a valid number, unable to parse string as a number', type: 'float_parsing' }] }),
    }), { times: 1 });
    await page.fill('#f-prefix', 'X');
    await page.click('#eq-form [type=submit]');
    const feedback = page.locator('#f-initial ~ .invalid-feedback');
    await feedback.waitFor();
    expectEqual((await feedback.textContent()).trim(), 'Informe um número (ex.: 1500,5).', 'texto ao lado do campo');
    expect(await page.locator('#f-initial').evaluate((el) => el.classList.contains('is-invalid') && el === document.activeElement), 'campo recusado sem destaque ou sem foco');
    expect((await page.textContent('#eq-form-error')).includes('Horímetro inicial'), 'resumo não nomeia o campo');

    // A message while the dialog is open sits inside it, above its buttons.
    await page.evaluate(() => ZORV.toast('Mensagem de teste', 'danger'));
    const boxes = await page.evaluate(() => {
      const t = [...document.querySelectorAll('[data-zorv-toast]')].pop().getBoundingClientRect();
      const f = document.querySelector('#eq-modal .modal-footer').getBoundingClientRect();
      return { toastBottom: t.bottom, footerTop: f.top };
    });
    expect(boxes.toastBottom <= boxes.footerTop + 1, `mensagem sobre os botões: ${JSON.stringify(boxes)}`);

    const prefix = `RC-${suffix}`.toUpperCase();
    await page.fill('#f-prefix', prefix);
    await page.fill('#f-initial', '1500,5');
    await page.click('#eq-form [type=submit]');
    await page.locator('#eq-modal.show').waitFor({ state: 'detached' }).catch(() => {});
    await page.locator('#eq-modal').waitFor({ state: 'hidden' });
    const list = await api('GET', '/api/maintenance/equipment/list', undefined, token);
    const made = (list.data || []).find((e) => e.prefix === prefix);
    expect(made, 'equipamento não cadastrado');
    expectEqual(made.initial_horimeter, 1500.5, 'horímetro inicial');

    await page.click('#eq-new');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'f-prefix');
    await page.keyboard.press('Escape');
    await page.locator('#eq-modal').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'eq-new');
  });

  // The other pages' dialogs behave as the equipment one: each row opens its dialog, fills
  // what the page checks itself, and gets a 422 for one field from its route.
  const DIALOGS = [
    { page: '/maintenance/work-orders', opener: '#wo-new', modal: '#wo-modal', first: 'f-title', route: '**/api/maintenance/api/work-orders',
      fill: { '#f-title': 'Vazamento no cilindro', '#f-equipment': 1 },
      refusal: { loc: ['body', 'title'], type: 'string_too_long', msg: 'String should have at most 200 characters' }, field: '#f-title', text: 'Texto longo demais.' },
    { page: '/maintenance/labor', opener: '#tech-new', modal: '#tech-modal', first: 't-name', route: '**/api/maintenance/api/technicians',
      fill: { '#t-name': 'Carlos Souza' },
      refusal: { loc: ['body', 'name'], type: 'missing', msg: 'Field required' }, field: '#t-name', text: 'Campo obrigatório.' },
    { page: '/maintenance/plans', opener: '#plan-new', modal: '#plan-modal', first: 'p-name', route: '**/api/maintenance/plans',
      fill: { '#p-name': 'Lubrificação 100 h', '#p-equipment': 1, '#p-interval': '100' },
      refusal: { loc: ['body', 'interval_value'], type: 'int_parsing', msg: 'Input should be a valid integer' }, field: '#p-interval', text: 'Informe um número inteiro.' },
    { page: '/warehouse/stock', opener: '[data-new-movement="Entrada"]', modal: '#movement-modal', first: 'mv-material', route: '**/api/warehouse/stock-movements',
      fill: { '#mv-material': 1, '#mv-quantity': '1500,5' }, sent: { quantity: 1500.5 },
      refusal: { loc: ['body', 'quantity'], type: 'less_than_equal', msg: 'Input should be less than or equal to 1000' }, field: '#mv-quantity', text: 'Valor acima do permitido.' },
    { page: '/warehouse/materials', opener: '#new-material', modal: '#material-modal', first: 'f-code', route: '**/api/warehouse/materials',
      fill: { '#f-name': 'Graxa EP2', '#f-min': '10', '#f-max': '40,5' }, sent: { maximum_stock: 40.5 },
      refusal: { loc: ['body', 'maximum_stock'], type: 'float_parsing', msg: 'Input should be a valid number' }, field: '#f-max', text: 'Informe um número (ex.: 1500,5).' },
    { page: '/construction/appropriation', opener: '#new-substage', modal: '#substage-modal', first: 's-macro', route: '**/api/construction/substages',
      fill: { '#s-name': 'Sondagem do terreno', '#s-value': '1.500,5' }, sent: { contractual_value: 1500.5 },
      refusal: { loc: ['body', 'contractual_value'], type: 'greater_than_equal', msg: 'Input should be greater than or equal to 0' }, field: '#s-value', text: 'Valor abaixo do permitido.' },
  ];
  await check('diálogos das outras páginas: foco no primeiro campo, recusa ao lado do campo, "1500,5" lido como número, Esc fecha e o foco volta', async () => {
    await page.setViewportSize({ width: 1366, height: 900 });
    const problems = [];
    for (const d of DIALOGS) {
      await page.goto(BASE_URL + d.page, { waitUntil: 'networkidle' });
      const opener = page.locator(d.opener).first();
      await opener.click();
      await page.locator(`${d.modal}.show`).waitFor();
      const focused = await page.waitForFunction((id) => document.activeElement && document.activeElement.id === id, d.first, { timeout: 3000 }).then(() => true, () => false);
      if (!focused) problems.push(`${d.page}: foco em ${await page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.tagName))}`);
      for (const [sel, value] of Object.entries(d.fill)) {
        if (typeof value === 'number') await page.locator(sel).selectOption({ index: value });
        else await page.fill(sel, value);
      }
      let sent = null;
      const answer = (route) => {
        if (route.request().method() !== 'POST') return route.continue();
        sent = route.request().postDataJSON();
        return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ detail: [d.refusal] }) });
      };
      await page.route(d.route, answer);
      try {
        await page.locator(`${d.modal} [type=submit]`).first().click();
        const feedback = page.locator(`${d.field} ~ .invalid-feedback[data-zorv-error], ${d.field}-erro`).first();
        const shown = await feedback.waitFor({ timeout: 3000 }).then(() => true, () => false);
        if (!shown) problems.push(`${d.page}: recusa não aparece ao lado de ${d.field}`);
        else if ((await feedback.textContent()).trim() !== d.text) problems.push(`${d.page}: texto "${(await feedback.textContent()).trim()}"`);
        if (!(await page.locator(`${d.modal}.show`).count())) problems.push(`${d.page}: o diálogo fechou com a recusa`);
        for (const [k, v] of Object.entries(d.sent || {})) if (!sent || sent[k] !== v) problems.push(`${d.page}: ${k} enviado ${sent && JSON.stringify(sent[k])}`);
      } finally {
        await page.unroute(d.route, answer);
      }
      await page.keyboard.press('Escape');
      const closed = await page.locator(d.modal).waitFor({ state: 'hidden', timeout: 3000 }).then(() => true, () => false);
      if (!closed) { problems.push(`${d.page}: Esc não fechou`); continue; }
      const back = await page.waitForFunction((sel) => document.activeElement === document.querySelector(sel), d.opener, { timeout: 3000 }).then(() => true, () => false);
      if (!back) problems.push(`${d.page}: o foco não voltou para ${d.opener}`);
    }
    expectEqual(problems, [], 'diálogos com problema');
  });

  await check('página inexistente: o usuário logado continua com o menu; o visitante, com o caminho do login', async () => {
    const answer = await page.goto(`${BASE_URL}/maintenance/nao-existe`);
    expectEqual(answer.status(), 404, 'situação');
    const shown = await page.evaluate(() => ({
      areas: document.querySelectorAll('.zorv-navbar .navbar-nav a.nav-link').length,
      skip: !!document.querySelector('a.zorv-skip'),
      next: document.querySelector('#error-page a.btn')?.getAttribute('href'),
    }));
    expect(shown.areas >= 3 && shown.skip, `menu na página 404: ${JSON.stringify(shown)}`);
    expectEqual(shown.next, '/dashboard', 'saída da página 404');
    const anonymous = await (await fetch(`${BASE_URL}/maintenance/nao-existe`, { headers: { Accept: 'text/html' } })).text();
    expect(!anonymous.includes('navbar-nav') && anonymous.includes('href="/admin/login"'), 'visitante vê o menu de quem está logado');
  });

  await check('administrador sem empresa: continua logado, escolhe a empresa no topo e vê os dados dela', async () => {
    await page.evaluate(() => ZORV.auth.clear());
    await page.goto(`${BASE_URL}/admin/login`);
    await page.fill('#username', 'admin');
    await page.fill('#password', ADMIN_PASSWORD);
    await Promise.all([page.waitForURL((u) => new URL(u).pathname !== '/admin/login'), page.click('#login-submit')]);
    await page.goto(`${BASE_URL}/maintenance/equipment`, { waitUntil: 'networkidle' });
    await page.locator('[data-zorv-toast]', { hasText: 'Escolha no topo da página' }).first().waitFor();
    expectEqual(new URL(page.url()).pathname, '/maintenance/equipment', 'continua na página');
    expect(await page.evaluate(() => !!ZORV.auth.getToken()), 'sessão descartada');
    const picker = page.locator('#zorv-company-select');
    await page.waitForFunction(() => document.querySelectorAll('#zorv-company-select option').length > 1);
    const value = await picker.locator('option', { hasText: `${companyCode} · ` }).getAttribute('value');
    await Promise.all([page.waitForEvent('load'), picker.selectOption(value)]);
    await page.locator(`#eq-table tbody tr[data-id]`, { hasText: eqPrefix }).waitFor();
    await page.goto(`${BASE_URL}/maintenance/work-orders`, { waitUntil: 'networkidle' });
    expectEqual(await page.locator('#zorv-company-select').inputValue(), value, 'empresa lembrada entre páginas');
  });
  await check('o administrador alcança também as páginas da administração', async () => {
    await collectPages();
    for (const p of ['/admin/', '/admin/users-page', '/admin/logs-page', '/admin/errors-page']) expect(pages.has(p), `${p} não aparece na navegação`);
  });
  await everyPage('administrador com empresa escolhida');
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('pages');
