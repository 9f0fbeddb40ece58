// Browser checks of the maintenance assistant on the maintenance report page, against a
// running server without a language-model service: a question shows the "thinking" state
// while it waits, the answer and its sources appear as text and links, the conversation
// stays on the page and goes with the next question, and markup in a question or an
// answer is shown, never run.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/assistant.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required by the harness),
// CHROMIUM (optional browser path; otherwise `chromium` on PATH).
// The checks register a user of a company of their own. Exit code 0 when every check passes.

import crypto from 'node:crypto';
import path from 'node:path';

import {
  shotsDir, fail, BASE_URL, openBrowser, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api, checkCleanRun,
} from './harness.mjs';

const suffix = crypto.randomBytes(3).toString('hex');
const user = { username: `assist_${suffix}`, password: `Assist!${suffix}9A`, full_name: 'Planejadora de Manutenção' };
const CHAT = '/api/reports/maintenance/ai-chat';

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-assistant-');

try {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: user.username, password: user.password, full_name: user.full_name,
    legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  const token = reg.data.token;
  for (const prefix of [`ESC-${suffix}`, `CAM-${suffix}`]) {
    const r = await api('POST', '/api/maintenance/api/equipment', { prefix, name: `Máquina ${prefix}`, category: 'Caminhões', status: 'Operacional' }, token);
    if (r.status !== 200 && r.status !== 201) fail(`equipamento ${prefix} não criado: ${r.status} ${JSON.stringify(r.data)}`);
  }

  // Each question is held until the test lets it go, so the waiting state can be seen.
  const bodies = [];
  let release = null;
  await page.route(`**${CHAT}`, async (route) => {
    bodies.push(JSON.parse(route.request().postData() || 'null'));
    await new Promise((resolve) => { release = resolve; });
    await route.continue();
  });
  const letGo = async () => {
    await page.waitForFunction(() => !document.getElementById('assistant-thinking').hidden);
    expect(await page.locator('#assistant-send').isDisabled(), 'o botão fica desativado enquanto espera');
    for (let i = 0; i < 100 && !release; i += 1) await new Promise((r) => setTimeout(r, 20));
    const go = release;
    release = null;
    go();
  };

  const opened = await check('o painel do assistente aparece na página de manutenção', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', user.username);
    await page.fill('#password', user.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname === '/dashboard');
    await page.goto(`${BASE_URL}/reports/maintenance`, { waitUntil: 'load' });
    await page.waitForSelector('#assistant-form');
    expectEqual(await page.locator('label[for="assistant-question"]').textContent(), 'Pergunta', 'rótulo da pergunta');
    expect(await page.locator('#assistant-thinking').isHidden(), 'sem espera antes da primeira pergunta');
  });
  if (!opened) throw new CheckError('a página não abriu; as demais verificações dependem dela');

  await check('uma pergunta mostra a espera, depois a resposta com as fontes como links', async () => {
    await page.fill('#assistant-question', 'Quantos equipamentos cadastrados?');
    await page.click('#assistant-send');
    await letGo();
    await page.waitForSelector('#assistant-history li[data-role="assistant"]');
    expect(await page.locator('#assistant-thinking').isHidden(), 'a espera some com a resposta');
    expectEqual(await page.locator('#assistant-history li[data-role="user"] div').nth(1).textContent(),
      'Quantos equipamentos cadastrados?', 'pergunta na conversa');
    expectEqual(await page.locator('#assistant-history li[data-role="assistant"] div').nth(1).textContent(),
      'Há 2 equipamentos cadastrados no sistema. Período: Últimos 30 dias.', 'resposta');
    const link = page.locator('#assistant-history li[data-role="assistant"] a');
    expectEqual(await link.count(), 1, 'uma fonte');
    expectEqual(await link.getAttribute('href'), '/api/maintenance/equipment/list', 'endereço da fonte');
    expectEqual(bodies[0], { messages: [{ role: 'user', content: 'Quantos equipamentos cadastrados?' }], filters: {} }, 'pedido enviado');
    expectEqual(await page.inputValue('#assistant-question'), '', 'caixa de pergunta limpa');
  });

  await check('a conversa segue com o período escolhido e marcação aparece como texto', async () => {
    await page.fill('#assistant-year', '2025');
    await page.selectOption('#assistant-month', '2');
    const question = 'Qual o MTTR? <img src=x onerror="window.__injected=1">';
    await page.fill('#assistant-question', question);
    await page.press('#assistant-question', 'Enter');
    await letGo();
    await page.waitForFunction(() => document.querySelectorAll('#assistant-history li[data-role="assistant"]').length === 2);
    expectEqual(bodies[1].filters, { year: 2025, month: 2 }, 'filtros enviados');
    expectEqual(bodies[1].messages.map((m) => m.role), ['user', 'assistant', 'user'], 'conversa enviada');
    expectEqual(bodies[1].messages[1].content, 'Há 2 equipamentos cadastrados no sistema. Período: Últimos 30 dias.', 'resposta anterior enviada');
    const last = page.locator('#assistant-history li[data-role="assistant"]').nth(1);
    expectEqual(await last.locator('div').nth(1).textContent(),
      'MTTR médio: 0.00 h. Maiores MTTR por categoria: —. Período: 2025-02.', 'resposta do MTTR');
    expectEqual(await page.locator('#assistant-history li[data-role="user"] div').nth(3).textContent(), question, 'pergunta mostrada como texto');
    expectEqual(await page.locator('#assistant-history img').count(), 0, 'nenhum elemento criado pela pergunta');
    expectEqual(await page.evaluate(() => window.__injected), undefined, 'nenhum script executado');
    await page.screenshot({ path: path.join(shotsDir, 'reports-assistant.png'), fullPage: false });
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('assistant');
