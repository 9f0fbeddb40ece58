// Browser checks of a buyer's flow against a running server: a supplier registered on
// its page, a purchase request that must justify stock above the minimum, its approval,
// the order made from it, three quotations side by side with the cheapest marked, the
// selection moving the order's supplier and value, the status change and the printed
// order downloaded from the page.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/purchasing.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required by the harness), CHROMIUM
// (optional). The checks register a buyer of a company of their own, so run them against
// a test server. Exit code 0 when every check passes.

import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  shotsDir, fail, BASE_URL, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api, checkCleanRun,
} from './harness.mjs';

async function textOf(locator) {
  return ((await locator.first().textContent()) || '').replace(/\s+/g, ' ').trim();
}

const suffix = crypto.randomBytes(3).toString('hex');
const buyer = { username: `compras_${suffix}`, password: `Compras!${suffix}9A`, full_name: 'Compradora Teste' };
let token = null;
let material = null;
const suppliers = {};

async function seed() {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: buyer.username, password: buyer.password, full_name: buyer.full_name, legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do comprador falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  token = reg.data.token;
  const m = await api('POST', '/api/warehouse/materials',
    { name: 'Rolamento 6205', unit: 'UN', minimum_stock: 10, maximum_stock: 50, code: `ROL-${suffix}` }, token);
  if (m.status !== 200) fail(`material não criado: ${m.status} ${JSON.stringify(m.data)}`);
  material = m.data;
  await api('PUT', `/api/warehouse/materials/${material.id}`, { unit_price: 25.5 }, token);
  const entry = await api('POST', '/api/warehouse/stock-movements',
    { material_id: material.id, movement_type: 'Entrada', quantity: 12, unit_price: 25.5 }, token);
  if (entry.status !== 200) fail(`entrada de estoque falhou: ${entry.status} ${JSON.stringify(entry.data)}`);
  for (const name of ['Hidráulica Centro', 'Peças Norte']) {
    const s = await api('POST', '/api/warehouse/api/suppliers', { name, contact_person: 'Bruno' }, token);
    if (s.status !== 200) fail(`fornecedor não criado: ${s.status} ${JSON.stringify(s.data)}`);
    suppliers[name] = s.data.id;
  }
}

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-purchasing-');
const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-purchasing-pdf-'));

try {
  await seed();

  const loggedIn = await check('o comprador entra e chega às requisições pelo menu do almoxarifado', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', buyer.username);
    await page.fill('#password', buyer.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname === '/dashboard');
    await page.click('.zorv-navbar .nav-link:has-text("Almoxarifado")');
    await page.waitForURL((u) => new URL(u).pathname === '/warehouse/materials');
    await page.click('.zorv-subnav a:has-text("Requisições de compra")');
    await page.waitForURL((u) => new URL(u).pathname === '/warehouse/purchase_requests');
    expectEqual(await textOf(page.locator('h1')), 'Requisições de compra', 'título');
    expectEqual(await textOf(page.locator('.zorv-subnav [aria-current="page"]')), 'Requisições de compra', 'aba atual');
    await page.waitForSelector('#requests-table .zorv-empty-row');
    expect((await textOf(page.locator('#requests-table tbody'))).includes('Nenhuma requisição encontrada'), 'lista vazia sem aviso');
  });
  if (!loggedIn) throw new CheckError('sem login não há como seguir');

  await check('fornecedor cadastrado na sua página aparece na lista', async () => {
    await page.click('.zorv-subnav a[href="/warehouse/suppliers"]');
    await page.waitForURL((u) => new URL(u).pathname === '/warehouse/suppliers');
    await page.waitForSelector('#suppliers-table tbody tr[data-supplier]');
    await page.click('#new-supplier');
    await page.fill('#sup-name', '  Rolamentos Sul ');
    await page.fill('#sup-cnpj', '12.345.678/0001-90');
    await page.fill('#sup-contact', 'Ana');
    await page.click('#supplier-form [type="submit"]');
    await page.waitForSelector('#suppliers-table tbody tr:has-text("Rolamentos Sul")');
    // The same name again is refused and said so in the form.
    await page.click('#new-supplier');
    await page.fill('#sup-name', 'Rolamentos Sul');
    await page.click('#supplier-form [type="submit"]');
    await page.waitForSelector('#supplier-error:not([hidden])');
    expectEqual(await textOf(page.locator('#supplier-error')), 'Fornecedor com esse nome já existe neste tenant', 'recusa do nome repetido');
    await page.click('#supplier-modal [data-bs-dismiss="modal"]');
    const list = await api('GET', '/api/warehouse/suppliers', undefined, token);
    suppliers['Rolamentos Sul'] = list.data.find((s) => s.name === 'Rolamentos Sul').id;
  });

  let requestNumber = null;
  await check('a requisição pede justificativa quando o saldo está acima do mínimo', async () => {
    await page.goto(`${BASE_URL}/warehouse/purchase_requests`);
    await page.waitForSelector('#requests-table .zorv-empty-row');
    await page.click('#new-request');
    await page.fill('#rq-requester', 'Carlos Almoxarife');
    await page.waitForSelector(`#rq-material option[value="${material.id}"]`, { state: 'attached' });
    await page.selectOption('#rq-material', String(material.id));
    await page.waitForSelector('#rq-stock-justification-box:not([hidden])');
    expect((await textOf(page.locator('#rq-stock'))).includes('mínimo 10'), 'saldo e mínimo não exibidos');
    await page.fill('#rq-quantity', '3');
    await page.click('#request-form [type="submit"]');
    await page.waitForSelector('#request-error:not([hidden])');
    expectEqual(await textOf(page.locator('#request-error')),
      'Existe saldo em estoque acima do mínimo. Favor justificar o motivo desta nova requisição.', 'recusa sem justificativa');
    await page.fill('#rq-stock-justification', 'Parada programada da britagem');
    await page.click('#request-form [type="submit"]');
    const row = page.locator('#requests-table tbody tr[data-request]');
    await row.first().waitFor();
    requestNumber = await textOf(row.locator('td').first());
    expect(/^RC\d{6,}$/.test(requestNumber), `número da requisição: ${requestNumber}`);
    expect((await textOf(row)).includes('R$ 76,50'), `valor da requisição: ${await textOf(row)}`);
    expectEqual(await textOf(row.locator('[data-status]')), 'Pendente', 'situação inicial');
  });

  await check('a aprovação carimba quem aprovou e libera o pedido', async () => {
    page.once('dialog', (d) => d.accept('Diretoria'));
    await page.click('#requests-table [data-approve]');
    await page.waitForSelector('#requests-table [data-status="Aprovada"]');
    expect((await textOf(page.locator('#requests-table tbody tr[data-request]'))).includes('por Diretoria'), 'aprovador não exibido');
    await page.selectOption('#rq-status', 'Pendente');
    await page.waitForSelector('#requests-table .zorv-empty-row');
    await page.selectOption('#rq-status', '');
    await page.waitForSelector('#requests-table [data-order]');
  });

  let orderId = null;
  await check('o pedido gerado da requisição abre na página de pedidos', async () => {
    await page.click('#requests-table [data-order]');
    await page.waitForSelector('#order-modal.show');
    await page.selectOption('#po-supplier', String(suppliers['Rolamentos Sul']));
    expectEqual(await page.inputValue('#po-total'), '76,5', 'valor sugerido');
    await page.fill('#po-total', '1.000,00');
    await page.fill('#po-terms', '28 dias');
    await page.click('#order-form [type="submit"]');
    await page.waitForURL((u) => new URL(u).pathname === '/warehouse/purchase_orders');
    const row = page.locator('#orders-table tbody tr[data-order]');
    await row.first().waitFor();
    orderId = Number(await row.first().getAttribute('data-order'));
    const text = await textOf(row);
    for (const expected of [requestNumber, 'Rolamentos Sul', 'R$ 1.000,00', 'Pendente'])
      expect(text.includes(expected), `linha do pedido sem "${expected}": ${text}`);
    expect(await row.first().evaluate((tr) => tr.classList.contains('table-active')), 'pedido novo não destacado');
  });

  await check('cotações lado a lado, a menor marcada, a selecionada move fornecedor e valor', async () => {
    await page.click(`#orders-table [data-quotes="${orderId}"]`);
    await page.waitForSelector('#quotes-modal.show');
    await page.waitForSelector('#quotes .zorv-empty');
    const offers = [['Rolamentos Sul', '900'], ['Hidráulica Centro', '750'], ['Peças Norte', '820,00']];
    for (const [name, value] of offers) {
      await page.selectOption('#q-supplier', String(suppliers[name]));
      await page.fill('#q-contact', 'Bruno');
      await page.fill('#q-phone', '(51) 3333-0000');
      await page.fill('#q-total', value);
      await page.fill('#q-days', '10');
      const before = await page.locator('#quotes [data-quote]').count();
      await page.evaluate(() => document.querySelectorAll('#zorv-toasts > *').forEach((t) => t.remove()));
      await page.click('#quote-form [type="submit"]');
      await page.waitForFunction((n) => document.querySelectorAll('#quotes [data-quote]').length === n + 1, before);
    }
    const values = await page.locator('#quotes [data-quote] [data-value]').allTextContents();
    expectEqual(values.map((v) => v.replace(/\s/g, ' ').trim()), ['R$ 750,00', 'R$ 820,00', 'R$ 900,00'], 'ordem das cotações');
    expect((await textOf(page.locator('#quotes [data-quote]').first())).includes('Menor preço'), 'menor preço não marcado');
    expectEqual(await page.locator('#quotes [data-cheapest]').count(), 1, 'marcas de menor preço');

    const second = page.locator('#quotes [data-quote]').nth(1);
    await second.locator('[data-select]').click();
    await page.waitForSelector('#quotes [data-selected]');
    expectEqual(await textOf(page.locator('[data-order-total]')), 'R$ 820,00', 'valor do pedido após a seleção');
    expectEqual(await textOf(page.locator('[data-order-supplier]')), 'Peças Norte', 'fornecedor do pedido após a seleção');
    expect((await textOf(page.locator('#quotes [data-quote]').nth(1))).includes('Selecionada'), 'cotação selecionada sem marca');
    expectEqual(await page.locator('#quotes [data-quote]').nth(1).locator('[data-delete]').count(), 0, 'selecionada com botão de excluir');
    await page.screenshot({ path: path.join(shotsDir, 'purchase-quotations-desktop.png') });
    await page.click('#quotes-modal [data-bs-dismiss="modal"]');
    await page.waitForSelector(`#orders-table tr[data-order="${orderId}"] td:has-text("R$ 820,00")`);
  });

  await check('a situação do pedido muda e o filtro por situação acompanha', async () => {
    await page.selectOption(`[data-status-of="${orderId}"]`, 'Enviado');
    await page.waitForSelector(`#orders-table tr[data-order="${orderId}"] [data-status="Enviado"]`);
    await page.selectOption('#po-status', 'Cancelado');
    await page.waitForSelector('#orders-table .zorv-empty-row');
    expect((await textOf(page.locator('#orders-table tbody'))).includes('Nenhum pedido de compra encontrado'), 'lista filtrada sem aviso');
    await page.selectOption('#po-status', 'Enviado');
    await page.waitForSelector(`#orders-table tr[data-order="${orderId}"]`);
  });

  await check('o pedido impresso abre da página no visualizador', async () => {
    const [popup, response] = await Promise.all([
      context.waitForEvent('page'),
      page.waitForResponse((r) => new URL(r.url()).pathname === `/api/warehouse/purchase-orders/${orderId}/pdf`),
      page.click(`#orders-table tr[data-order="${orderId}"] [data-pdf]`),
    ]);
    expectEqual(response.status(), 200, 'situação da resposta');
    expectEqual(response.headers()['content-disposition'], `attachment; filename=pedido_compra_${orderId}.pdf`, 'nome do arquivo');
    await popup.waitForURL((u) => String(u).startsWith('blob:'));
    await popup.close();
    // The same document, read back here.
    const res = await fetch(`${BASE_URL}/api/warehouse/purchase-orders/${orderId}/pdf`, { headers: { Authorization: `Bearer ${token}` } });
    const bytes = Buffer.from(await res.arrayBuffer());
    expectEqual(bytes.subarray(0, 5).toString('latin1'), '%PDF-', 'início do arquivo');
    const file = path.join(downloads, `pedido_compra_${orderId}.pdf`);
    fs.writeFileSync(file, bytes);
    let text = null;
    try { text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }); } catch { /* no pdftotext here */ }
    if (text !== null) {
      for (const expected of ['PEDIDO DE COMPRA', requestNumber, 'Peças Norte', 'R$ 820,00', 'Cotação Selecionada', 'Enviado'])
        expect(text.includes(expected), `PDF sem "${expected}"`);
    }
  });

  await check('requisições em páginas de 50, a mais nova primeiro, com o filtro e a posição no endereço', async () => {
    const numbers = [];
    for (let i = 1; i <= 52; i++) {
      const r = await api('POST', '/api/warehouse/purchase-requests', { requester: `Frente ${i}`, justification: 'Reposição' }, token);
      if (r.status !== 201) throw new CheckError(`requisição ${i} não criada: ${r.status} ${JSON.stringify(r.data)}`);
      numbers.push(r.data.number);
    }
    const rows = page.locator('#requests-table tbody tr[data-request]');
    const shownNumbers = async () => (await rows.locator('td:first-child').allTextContents()).map((t) => t.trim());
    await page.goto(`${BASE_URL}/warehouse/purchase_requests?status=Pendente`);
    await rows.first().waitFor();
    expectEqual(await rows.count(), 50, 'linhas da primeira página');
    expectEqual((await shownNumbers())[0], numbers[51], 'a mais nova primeiro');
    await page.click('#rq-pager [data-page="next"]');
    await page.waitForFunction(() => document.querySelectorAll('#requests-table tbody tr[data-request]').length === 2);
    expectEqual(await shownNumbers(), [numbers[1], numbers[0]], 'segunda página');
    let params = new URL(page.url()).searchParams;
    expectEqual([params.get('status'), params.get('skip')], ['Pendente', '50'], 'filtro e posição no endereço');
    expect(await page.isDisabled('#rq-pager [data-page="next"]'), '"Próxima" ativa na última página');
    // A reload opens the same page; a change of filter goes back to the first.
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#requests-table tbody tr[data-request]').length === 2);
    expectEqual(await page.inputValue('#rq-status'), 'Pendente', 'situação vinda do endereço');
    const today = await page.evaluate(() => ZORV.businessNow().slice(0, 10));
    await page.fill('#rq-from', today);
    await page.waitForFunction(() => document.querySelectorAll('#requests-table tbody tr[data-request]').length === 50);
    params = new URL(page.url()).searchParams;
    expectEqual([params.get('from'), params.get('skip')], [today, null], 'período no endereço, de volta à primeira página');
    await page.fill('#rq-to', '2000-01-01');
    await page.waitForSelector('#requests-table .zorv-empty-row');
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests }, /401|Unauthorized|40[09]|422/);
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir, downloads);
}

finishRun('purchasing');
