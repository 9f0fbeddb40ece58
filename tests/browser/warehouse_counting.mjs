// Browser checks of the inventory counting page and the fuelling form against a running
// server: codes "scanned" by a keyboard-wedge scanner (fast keys ending in Enter) focus
// their line wherever the focus was, the progress follows the counts, processing asks
// first and adjusts the stock; the fuelling form proposes the last reading and the
// fuel's average price on a phone-sized screen and registers the fuelling; the stock page
// lists the balances and registers an entry from its dialog, and a long list of material
// requests shows its first cards and one button for the rest.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/warehouse_counting.mjs
//
// The checks register a user of a company of their own and give it materials, fuel and
// an equipment through the API, so run them against a test server.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { shotsDir, fail, BASE_URL, openBrowser, results, CheckError, expect, expectEqual, check, scanBurst, api, checkCleanRun } from './harness.mjs';

async function must(method, url, body, token) {
  const r = await api(method, url, body, token);
  if (r.status !== 200) fail(`${method} ${url} falhou: ${r.status} ${JSON.stringify(r.data)}`);
  return r.data;
}

const textOf = async (page, selector) => (await page.locator(selector).first().textContent() || '').replace(/\s+/g, ' ').trim();

// A reader types the whole code at once and ends it with Enter, wherever the focus is.
const scan = scanBurst;

// ------------------------------------------------------------------ setup

const suffix = crypto.randomBytes(3).toString('hex');
const user = { username: `almox_${suffix}`, password: `Almox!${suffix}9A`, full_name: 'Almoxarife da Contagem' };
let token = null;
const materials = [];
let fuel = null;
let equipment = null;

async function seed() {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: user.username, password: user.password, full_name: user.full_name, legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  token = reg.data.token;
  for (const [code, name, stock] of [[`FO${suffix}`, 'Filtro de óleo', 10], [`CR${suffix}`, 'Correia dentada', 5], [`GX${suffix}`, 'Graxa', 3]]) {
    const m = await must('POST', '/api/warehouse/materials',
      { code, name, unit: 'un', minimum_stock: 1, maximum_stock: 50, category: 'Peças' }, token);
    await must('POST', '/api/warehouse/stock-movements', { material_id: m.id, movement_type: 'Entrada', quantity: stock, unit_price: 10 }, token);
    materials.push({ id: m.id, code, stock });
  }
  const f = await must('POST', '/api/warehouse/materials',
    { code: `DS${suffix}`, name: 'Diesel S10', description: 'Diesel S10', unit: 'L', minimum_stock: 100, maximum_stock: 5000, category: 'Combustível' }, token);
  await must('POST', '/api/warehouse/stock-movements', { material_id: f.id, movement_type: 'Entrada', quantity: 1000, unit_price: 6 }, token);
  await must('POST', '/api/warehouse/stock-movements', { material_id: f.id, movement_type: 'Entrada', quantity: 1000, unit_price: 6.5 }, token);
  fuel = { id: f.id };
  const eq = await api('POST', '/api/maintenance/api/equipment',
    { prefix: `CB-${suffix}`, name: 'Caminhão basculante', model: 'Axor', status: 'Operacional', initial_horimeter: 1000, current_horimeter: 1200 }, token);
  if (eq.status !== 200 && eq.status !== 201) fail(`equipamento não criado: ${eq.status} ${JSON.stringify(eq.data)}`);
  equipment = { id: eq.data.id ?? eq.data.equipment_id ?? eq.data.equipment?.id };
}

// -------------------------------------------------------------------- run

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-counting-');

try {
  await seed();

  const landed = await check('a página de contagem abre com a lista e o progresso', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', user.username);
    await page.fill('#password', user.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname === '/dashboard');
    await page.setViewportSize({ width: 820, height: 1180 });  // a tablet
    await page.goto(`${BASE_URL}/warehouse/inventory`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#inventory')?.getAttribute('data-loading') === 'false');
    expectEqual(await textOf(page, 'h1'), 'Inventário físico', 'título');
    expectEqual(await page.locator('#inv-lines tr').count(), 4, 'linhas da contagem (o combustível também)');
    expectEqual(await textOf(page, '#inv-progress'), '0 de 4 contados', 'progresso inicial');
    expect(await page.locator('#inv-process').isDisabled(), 'processar sem nada contado');
  });
  if (!landed) throw new CheckError('a página de contagem não abriu; as demais verificações dependem dela');

  await check('a leitura de um código leva à sua linha, onde quer que esteja o foco', async () => {
    const [a, b] = materials;
    await page.focus('#inv-scan');
    await scan(page, a.code);
    expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-count')), String(a.id), 'foco após a leitura');
    // Read again while the count field of the first line has the focus: the code's
    // characters must not stay in that field.
    await scan(page, b.code.toLowerCase());
    expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-count')), String(b.id), 'foco após a segunda leitura');
    expectEqual(await page.inputValue(`[data-count="${a.id}"]`), '', 'campo da primeira linha ficou limpo');
    await page.keyboard.type('7');
    await page.keyboard.press('Enter');
    expectEqual(await page.evaluate(() => document.activeElement?.id), 'inv-scan', 'Enter volta para a leitura');
    expectEqual(await textOf(page, '#inv-progress'), '1 de 4 contados', 'progresso após uma contagem');
    await scan(page, a.code);
    await page.keyboard.type('10');
    await page.keyboard.press('Enter');
    expectEqual(await textOf(page, '#inv-progress'), '2 de 4 contados', 'progresso após duas contagens');
    expectEqual(await textOf(page, `[data-diff="${b.id}"]`), '+2', 'diferença mostrada');
    await scan(page, `XX${suffix}`);
    expect((await textOf(page, '#inv-scan-message')).includes('não está na lista de contagem'), 'código desconhecido sem aviso');
    await page.screenshot({ path: path.join(shotsDir, 'inventory-tablet.png'), fullPage: true });
  });

  await check('processar pede confirmação e ajusta o estoque', async () => {
    const [a, b, c] = materials;
    await page.click('#inv-process');
    await page.locator('#inv-confirm').waitFor({ state: 'visible' });
    const question = await textOf(page, '#inv-confirm-text');
    expect(question.includes('2 de 4 materiais'), `texto da confirmação: ${question}`);
    await page.click('#inv-confirm-ok');
    await page.locator('#inv-result').waitFor({ state: 'visible' });
    const number = await textOf(page, '#inv-result-number');
    expect(/^INV-\d{8}-\d{3,}$/.test(number), `número do inventário: ${number}`);
    expect((await textOf(page, '#inv-result-summary')).includes('acurácia 50%'), await textOf(page, '#inv-result-summary'));
    const sheet = await must('GET', '/api/warehouse/api/inventory/materials-with-stock', undefined, token);
    const stockOf = (id) => sheet.find((l) => l.id === id)?.current_stock;
    expectEqual(stockOf(b.id), 7, 'estoque ajustado');
    expectEqual(stockOf(a.id), 10, 'estoque sem diferença');
    expectEqual(stockOf(c.id), 3, 'material não contado');
    await page.waitForFunction(() => document.querySelector('#inv-progress')?.textContent.trim() === '0 de 4 contados');
  });

  await check('no celular cada linha da contagem cabe na tela: nome, saldo, campo e diferença', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    const a = materials[0];
    await page.fill(`[data-count="${a.id}"]`, '9,5');
    const line = await page.evaluate((id) => {
      const tr = document.querySelector(`tr[data-line="${id}"]`);
      const right = Math.max(...[...tr.cells].filter((td) => td.offsetParent).map((td) => td.getBoundingClientRect().right));
      return { right, page: document.documentElement.scrollWidth, diff: tr.querySelector('[data-diff]').textContent.trim(), labels: [...tr.querySelectorAll('td[data-label]')].map((td) => td.dataset.label) };
    }, a.id);
    expect(line.right <= 390 && line.page <= 390, `linha além da tela: ${JSON.stringify(line)}`);
    expectEqual([line.labels, line.diff], [['Sistema', 'Contado', 'Diferença'], '-0,5'], 'rótulos e diferença da linha');
    await page.fill(`[data-count="${a.id}"]`, '');
  });

  await check('o estoque lista os saldos; a entrada pelo diálogo mostra o saldo e o atualiza', async () => {
    const b = materials[1];
    await page.setViewportSize({ width: 1366, height: 900 });
    await page.goto(`${BASE_URL}/warehouse/stock`, { waitUntil: 'load' });
    const row = page.locator('#stock-table tbody tr', { hasText: b.code });
    await row.waitFor();
    expectEqual((await row.locator('td').nth(4).textContent()).trim(), '7 un', 'saldo listado');
    await row.locator('[data-move="Entrada"]').click();
    await page.locator('#movement-modal.show').waitFor();
    expectEqual(await page.inputValue('#mv-material'), String(b.id), 'material escolhido no diálogo');
    expectEqual(await textOf(page, '#mv-balance'), 'Saldo atual: 7 un', 'saldo no diálogo');
    await page.fill('#mv-quantity', '5');
    await page.fill('#mv-price', '10');
    await page.click('#movement-form [type="submit"]');
    await page.locator('#movement-modal').waitFor({ state: 'hidden' });
    await page.waitForFunction((code) => [...document.querySelectorAll('#stock-table tbody tr')]
      .some((tr) => tr.textContent.includes(code) && tr.children[4]?.textContent.trim() === '12 un'), b.code);
    expectEqual(await page.locator(`#mv-material-filter option[value="${b.id}"]`).count(), 1, 'material no filtro das movimentações');
  });

  await check('no celular uma lista longa de solicitações de materiais mostra as primeiras e um botão para as demais', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    const requests = Array.from({ length: 8 }, (_, i) => ({
      id: 9000 + i, status: 'Pendente', priority: 'Alta', work_order_number: String(100100 + i), equipment_prefix: `CB-${suffix}`,
      equipment_name: 'Caminhão basculante', maintenance_plan_name: 'Revisão 250 h', created_at: '2026-03-02T08:00:00',
      items: [{ material_code: materials[0].code, material_name: 'Filtro de óleo', material_unit: 'un', quantity_needed: 1, quantity_available: 10, quantity_reserved: 0, status: 'Pendente' }],
    }));
    const listed = (route) => route.request().method() !== 'GET' ? route.continue()
      : route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(requests) });
    await page.route('**/api/warehouse/stock-notifications?**', listed);
    try {
      await page.goto(`${BASE_URL}/warehouse/stock`, { waitUntil: 'networkidle' });
      await page.click('#tab-requests');
      await page.locator('[data-notification="9000"]').waitFor();
      expectEqual(await page.locator('[data-notification]:visible').count(), 6, 'cartões visíveis');
      const more = page.locator('[data-show-more]');
      expectEqual((await more.textContent()).trim(), 'Mostrar mais 2 solicitações', 'botão das demais');
      await more.click();
      expectEqual(await page.locator('[data-notification]:visible').count(), 8, 'cartões após "Mostrar mais"');
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-notification')), '9006', 'foco no primeiro cartão revelado');
    } finally {
      await page.unroute('**/api/warehouse/stock-notifications?**', listed);
    }
  });

  await check('o abastecimento propõe o último horímetro e o preço médio, e é registrado', async () => {
    await page.setViewportSize({ width: 390, height: 844 });  // a phone
    await page.goto(`${BASE_URL}/warehouse/fueling`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#fueling')?.getAttribute('data-loading') === 'false');
    await page.selectOption('#fu-equipment', String(equipment.id));
    expectEqual(await page.inputValue('#fu-horimeter'), '1.200', 'horímetro proposto');
    await page.selectOption('#fu-fuel', String(fuel.id));
    expectEqual(await page.inputValue('#fu-unit-cost'), '6,25', 'preço médio proposto');
    const submit = await page.locator('#fu-submit').boundingBox();
    expect(submit && submit.y + submit.height <= 844 && submit.y > 844 / 2, 'botão de registrar fora do alcance do polegar');
    await page.fill('#fu-horimeter', '1.262,5');  // written the way people here write it
    await page.fill('#fu-quantity', '80');
    expectEqual(await textOf(page, '#fu-total'), new Intl.NumberFormat('pt-BR', { style: 'currency', currency: 'BRL' }).format(500).replace(/\s+/g, ' '), 'total');
    await page.fill('#fu-operator', 'Marcos');
    await page.click('#fu-submit');
    await page.locator('#fu-recent [data-fueling]').first().waitFor();
    const list = await must('GET', '/api/warehouse/fueling/list', undefined, token);
    expectEqual(list.fuelings.length, 1, 'abastecimentos');
    expectEqual([list.fuelings[0].quantity, list.fuelings[0].horimeter, list.fuelings[0].total_cost, list.fuelings[0].operator],
      [80, 1262.5, 500, 'Marcos'], 'abastecimento registrado');
    expectEqual(await page.inputValue('#fu-horimeter'), '1.262,5', 'novo horímetro proposto');
    expectEqual(await textOf(page, '#fu-recent [data-fueling] strong'), `CB-${suffix} · Caminhão basculante`, 'equipamento no último abastecimento');
    // A validation answer is told beside its field, in Portuguese.
    const refuse = (route) => route.request().method() !== 'POST' ? route.continue() : route.fulfill({
      status: 422, contentType: 'application/json',
      body: JSON.stringify({ detail: [{ loc: ['body', 'quantity'], msg: 'Input should be greater than 0', type: 'greater_than' }] }),
    });
    await page.route('**/api/warehouse/fueling', refuse);
    await page.fill('#fu-horimeter', '1.270');
    await page.fill('#fu-quantity', '10');
    await page.click('#fu-submit');
    await page.locator('#fu-quantity-erro').waitFor();
    await page.unroute('**/api/warehouse/fueling', refuse);
    expectEqual(await textOf(page, '#fu-quantity-erro'), 'Valor abaixo do permitido.', 'recusa ao lado da quantidade');
    expect(await page.locator('#fu-quantity').evaluate((el) => el.classList.contains('is-invalid')), 'quantidade sem destaque');
    await page.fill('#fu-horimeter', '1.262,5');
    // The same reading again is refused next to the field.
    await page.fill('#fu-quantity', '10');
    await page.click('#fu-submit');
    await page.locator('#fu-horimeter.is-invalid').waitFor();
    expect((await textOf(page, '#fu-horimeter-error')).startsWith('Horímetro deve ser maior que o último registro'), 'recusa do horímetro');
    await page.screenshot({ path: path.join(shotsDir, 'fueling-phone.png'), fullPage: true });
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests }, /\b400\b|\b422\b|Bad Request|Unprocessable/);
} catch (err) {
  if (!(err instanceof CheckError)) {
    results.push({ name: 'execução', ok: false });
    console.log(`not ok ${results.length} - execução interrompida`);
    console.log(`  ${String(err && err.stack || err)}`);
  } else {
    console.log(`  # ${err.message}`);
  }
} finally {
  await context.close().catch(() => {});
  fs.rmSync(profileDir, { recursive: true, force: true });
}

const passed = results.filter((r) => r.ok).length;
const failed = results.length - passed;
console.log(`warehouse counting: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
