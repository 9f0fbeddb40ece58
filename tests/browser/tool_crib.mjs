// Browser checks of the tool crib page against a running server: the attendant "scans"
// (keyboard bursts ending with Enter, as a barcode reader types) a badge, then a tool,
// confirms the loan, scans the tool again and confirms its return; a refused scan shows
// in red. Stock and open loans are compared with the API.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/tool_crib.mjs
//
// The checks register a user of a company of their own and give it an employee and a
// tool through the API, so run them against a test server. Exit code 0 when every check
// passes.

import crypto from 'node:crypto';
import fs from 'node:fs';

import { fail, BASE_URL, openBrowser, results, CheckError, expect, expectEqual, check, scanBurst, api } from './harness.mjs';

const suffix = crypto.randomBytes(3).toString('hex');
const attendant = { username: `ferram_${suffix}`, password: `Ferram!${suffix}9A`, full_name: 'Atendente da Ferramentaria' };
let token = null;
let employee = null;
let tool = null;

async function seed() {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: attendant.username, password: attendant.password, full_name: attendant.full_name,
    legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  token = reg.data.token;
  const e = await api('POST', '/api/hr/employees', {
    name: 'João Ferreira', labor_type: 'Direta', sector: 'Manutenção', role: 'Mecânico', initial_salary: 3100,
  }, token);
  if (e.status !== 200) fail(`funcionário não criado: ${e.status} ${JSON.stringify(e.data)}`);
  const badge = await fetch(`${BASE_URL}/api/hr/employees/${e.data.id}/badge`, { headers: { Authorization: `Bearer ${token}` } });
  if (badge.status !== 200) fail(`crachá não gerado: ${badge.status}`);
  employee = { ...e.data, badge_code: String(e.data.matricula) };
  const m = await api('POST', '/api/warehouse/materials', {
    name: 'Torquímetro 1/2"', unit: 'UN', minimum_stock: 0, maximum_stock: 5, category: 'Ferramentas',
  }, token);
  if (m.status !== 200) fail(`ferramenta não criada: ${m.status} ${JSON.stringify(m.data)}`);
  tool = m.data;
  const entry = await api('POST', '/api/warehouse/stock-movements',
    { material_id: tool.id, movement_type: 'Entrada', quantity: 1, unit_price: 250 }, token);
  if (entry.status !== 200) fail(`entrada de estoque falhou: ${entry.status} ${JSON.stringify(entry.data)}`);
}

async function stock() {
  return (await api('GET', `/api/tool-crib/tools/barcode/${encodeURIComponent(tool.code)}`, undefined, token)).data.current_stock;
}

// A reader types the whole code at once and ends it with Enter, wherever the focus is.
const scan = scanBurst;

async function statusIs(page, tone, fragment) {
  await page.waitForFunction(([t, f]) => {
    const box = document.getElementById('crib-status');
    return box && box.dataset.tone === t && box.textContent.includes(f);
  }, [tone, fragment]);
}

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-crib-');

try {
  await seed();

  const opened = await check('a ferramentaria abre após o login, esperando o crachá', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', attendant.username);
    await page.fill('#password', attendant.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname !== '/admin/login');
    await page.goto(`${BASE_URL}/warehouse/tool-crib`, { waitUntil: 'load' });
    expectEqual(await page.getAttribute('#crib', 'data-state'), 'badge', 'estado inicial');
    await statusIs(page, 'info', 'crachá');
  });
  if (!opened) throw new CheckError('a página não abriu; as demais verificações dependem dela');

  await check('um código desconhecido é recusado em vermelho', async () => {
    await scan(page, '99999999');
    await statusIs(page, 'danger', 'Funcionário não encontrado ou inativo');
    expectEqual(await page.getAttribute('#crib', 'data-state'), 'badge', 'continua esperando o crachá');
  });

  await check('o crachá mostra o funcionário sem ferramentas', async () => {
    await scan(page, employee.badge_code);
    await statusIs(page, 'success', 'João Ferreira');
    expectEqual(await page.textContent('#crib-employee-name'), 'João Ferreira', 'nome');
    expectEqual(await page.getAttribute('#crib', 'data-state'), 'tool', 'estado após o crachá');
  });

  await check('a ferramenta lida e confirmada com Enter é emprestada', async () => {
    await scan(page, tool.code);
    await page.waitForFunction(() => document.getElementById('crib').dataset.state === 'loan');
    expectEqual(await page.textContent('#crib-tool-name'), 'Torquímetro 1/2"', 'ferramenta proposta');
    expectEqual(await page.evaluate(() => document.activeElement.id), 'crib-quantity', 'foco na quantidade');
    await page.keyboard.press('Enter');
    await statusIs(page, 'success', 'Empréstimo realizado com sucesso');
    await page.waitForFunction(() => document.querySelectorAll('#crib-loans-table tbody tr[data-id]').length === 1);
    expectEqual(await stock(), 0, 'estoque após o empréstimo');
    const open = await api('GET', `/api/tool-crib/loans/employee/${employee.id}`, undefined, token);
    expectEqual(open.data.length, 1, 'empréstimos abertos');
  });

  await check('a mesma ferramenta lida de novo é devolvida', async () => {
    await scan(page, tool.code);
    await page.waitForFunction(() => document.getElementById('crib').dataset.state === 'return');
    expectEqual(await page.evaluate(() => document.activeElement.id), 'crib-return-confirm', 'foco em confirmar');
    await page.keyboard.press('Enter');
    await statusIs(page, 'success', 'Devolução realizada com sucesso');
    await page.waitForFunction(() => document.querySelectorAll('#crib-loans-table tbody tr[data-id]').length === 0);
    expectEqual(await stock(), 1, 'estoque após a devolução');
  });

  await check('sem estoque, o empréstimo é recusado em vermelho', async () => {
    const other = await api('POST', '/api/tool-crib/loans', { employee_id: employee.id, material_id: tool.id }, token);
    expectEqual(other.status, 200, 'empréstimo pela API');
    // The last unit went out through the API: the page proposes its return, and asking to
    // lend one more unit is refused.
    await page.click('#crib-change');
    await scan(page, employee.badge_code);
    await statusIs(page, 'success', 'João Ferreira');
    await page.waitForFunction(() => document.querySelectorAll('#crib-loans-table tbody tr[data-id]').length === 1);
    await scan(page, tool.code);
    await page.waitForFunction(() => document.getElementById('crib').dataset.state === 'return');
    await page.click('#crib-lend-another');
    await page.waitForFunction(() => document.getElementById('crib').dataset.state === 'loan');
    await page.keyboard.press('Enter');
    await statusIs(page, 'danger', 'Estoque insuficiente');
    expectEqual(await stock(), 0, 'estoque inalterado');
  });

  await check('sem erros no console nem pedidos a outros endereços', async () => {
    expectEqual(pageErrors, [], 'erros da página');
    expectEqual(consoleErrors.filter((e) => !/status of 40[04]/.test(e)), [], 'erros no console');
    expectEqual(foreignRequests, [], 'pedidos a outros endereços');
  });
} finally {
  await context.close();
  fs.rmSync(profileDir, { recursive: true, force: true });
}

const failed = results.filter((r) => !r.ok).length;
console.log(`browser: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
