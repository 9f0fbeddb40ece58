// What the user sees of writes made without a connection, on the equipment page of a
// company of its own: each write is told once (as kept, never as done nor as failed), the
// list keeps its rows and shows the kept ones as "pendente", one connection badge, and the
// "pendentes" panel lists what waits, empties as it is sent and keeps what the server refused.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/offline_feedback.mjs
//
// Environment: BASE_URL, ADMIN_PASSWORD (required by the shared inputs; unused here),
// CHROMIUM (optional browser path). Exit code 0 when every check passes.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';

import {
  BASE_URL, openBrowser, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, fail,
} from './harness.mjs';

async function api(method, url, body, token) {
  const headers = { Accept: 'application/json' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(BASE_URL + url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, json: await res.json().catch(() => null) };
}

const text = async (loc) => ((await loc.first().textContent()) || '').replace(/\s+/g, ' ').trim();

const suffix = crypto.randomBytes(3).toString('hex').toUpperCase();
const user = { username: `campo_${suffix.toLowerCase()}`, password: `Campo#${suffix}9a` };
const known = { prefix: `ESC-${suffix}`, name: 'Escavadeira hidráulica' };
const fresh = { prefix: `RET-${suffix}`, name: 'Retroescavadeira de campo' };

const legalId = Array.from(crypto.randomBytes(14), (b) => String(b % 10)).join('');
const reg = await api('POST', '/api/admin/auth/register', { ...user, legal_id: legalId, generate_temp_password: false, full_name: 'Operador de campo' });
if (reg.status !== 200 || !reg.json?.token) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.json)}`);
const token = reg.json.token;
const made = await api('POST', '/api/maintenance/api/equipment', { ...known, initial_horimeter: 1000, current_horimeter: 1000 }, token);
if (made.status !== 200 && made.status !== 201) fail(`equipamento de teste não criado: ${made.status}`);
const knownId = made.json.id;
const serverEquipment = async () => {
  const r = await api('GET', '/api/maintenance/equipment/list', undefined, token);
  return Array.isArray(r.json) ? r.json : [];
};

const { context, page, profileDir, pageErrors, consoleErrors } = await openBrowser('zorv-offline-feedback-');

// Every toast the page shows, by kind and text, from the moment this is installed.
async function watchToasts() {
  await page.evaluate(() => {
    window.__toasts = [];
    // A toast shown inside a dialog moves to the page when the dialog closes: counted once.
    const seen = new WeakSet();
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => {
      if (n.nodeType !== 1 || !n.matches('[data-zorv-toast]') || seen.has(n)) return;
      seen.add(n);
      window.__toasts.push([n.dataset.zorvToast, n.textContent.trim()]);
    }))).observe(document.body, { childList: true, subtree: true });
  });
}
const toasts = () => page.evaluate(() => window.__toasts.splice(0));
const visibleBadges = () => page.locator('[data-zorv-net]:visible').count();
const rowOf = (prefix) => page.locator('#eq-table tbody tr', { hasText: prefix });

// Serious or critical axe-core findings inside the given parts of the page.
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function accessibilityProblems(selectors) {
  return page.evaluate(async ([source, include]) => {
    if (!window.axe) (0, eval)(source);
    const r = await window.axe.run({ include: include.map((s) => [s]) },
      { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  }, [AXE_SOURCE, selectors]);
}

async function goOffline(offline) {
  await context.setOffline(offline);
  await page.evaluate((off) => window.dispatchEvent(new Event(off ? 'offline' : 'online')), offline);
}

try {
  const ready = await check('a lista de equipamentos abre com a conexão', async () => {
    await page.goto(`${BASE_URL}/admin/login`);
    await page.fill('#username', user.username);
    await page.fill('#password', user.password);
    await Promise.all([page.waitForURL((u) => !new URL(u).pathname.startsWith('/admin/login')), page.keyboard.press('Enter')]);
    await page.goto(`${BASE_URL}/maintenance/equipment`, { waitUntil: 'networkidle' });
    await rowOf(known.prefix).waitFor();
    await watchToasts();
  });
  if (!ready) throw new CheckError('sem a lista as demais verificações não fazem sentido');

  await check('um só indicador de conexão, no computador e no celular, com e sem conexão', async () => {
    for (const size of [{ width: 1366, height: 900 }, { width: 390, height: 844 }]) {
      await page.setViewportSize(size);
      for (const offline of [false, true]) {
        await goOffline(offline);
        await page.waitForFunction((off) => document.querySelector('.zorv-navbar [data-zorv-net]').dataset.state === (off ? 'offline' : 'online'), offline);
        expectEqual(await visibleBadges(), 1, `indicadores visíveis a ${size.width}px ${offline ? 'sem' : 'com'} conexão`);
      }
    }
    await page.setViewportSize({ width: 1366, height: 900 });
    await goOffline(false);
    expectEqual(await toasts(), [], 'mensagens ao só mudar a conexão');
  });

  await check('cadastro sem conexão: uma mensagem de guardado, a lista mantém as linhas e mostra a nova como pendente', async () => {
    await goOffline(true);
    await page.click('#eq-new');
    await page.fill('#f-prefix', fresh.prefix);
    await page.fill('#f-name', fresh.name);
    await page.fill('#f-initial', '250,5');
    await page.click('#eq-form [type="submit"]');
    await page.locator('#eq-modal').waitFor({ state: 'hidden' });
    await rowOf(fresh.prefix).waitFor();
    const shown = await toasts();
    expectEqual(shown.map((t) => t[0]), ['warning'], `mensagens mostradas: ${JSON.stringify(shown)}`);
    expect(/guardad/.test(shown[0][1]) && shown[0][1].includes(fresh.prefix), `texto: ${shown[0][1]}`);
    expect(await rowOf(known.prefix).isVisible(), 'a linha que já estava na lista sumiu');
    expectEqual(await text(rowOf(fresh.prefix).locator('[data-pending-mark]')), 'pendente', 'marca da linha guardada');
    expect(!(await text(page.locator('#eq-table tbody'))).includes('Nenhum equipamento'), 'a lista mostrou o texto de lista vazia');
    expectEqual((await serverEquipment()).filter((e) => e.prefix === fresh.prefix).length, 0, 'chegou ao servidor sem conexão');
  });

  await check('leituras sem conexão confirmam que foram guardadas e aparecem pendentes na linha', async () => {
    for (const value of ['1500,5', '1200']) {
      await rowOf(known.prefix).locator('[data-act="reading"]').click();
      await page.fill('#r-value', value);
      await page.click('#reading-form [type="submit"]');
      await page.locator('#reading-modal').waitFor({ state: 'hidden' });
      const shown = await toasts();
      expectEqual(shown.map((t) => t[0]), ['warning'], `mensagens da leitura ${value}: ${JSON.stringify(shown)}`);
      expect(/leitura/i.test(shown[0][1]) && /guardada/.test(shown[0][1]) && shown[0][1].includes(known.prefix), `texto: ${shown[0][1]}`);
    }
    const cell = rowOf(known.prefix).locator('td', { has: page.locator('[data-pending-mark]') });
    expect((await text(cell)).startsWith('1.200'), `horímetro pendente na linha: ${await text(cell)}`);
  });

  await check('o painel de pendentes lista o que espera envio, com o estado', async () => {
    await page.click('.zorv-navbar [data-zorv-net]');
    const panel = page.locator('#zorv-pending');
    await panel.waitFor({ state: 'visible' });
    await panel.locator('[data-pending-list] li').nth(2).waitFor();
    const items = await panel.locator('[data-pending-list] li').evaluateAll((lis) => lis.map((li) => [
      li.querySelector('.zorv-pending-what').textContent.trim(), li.querySelector('[data-pending-item-state]').textContent.trim()]));
    expectEqual(items.map((i) => i[1]), ['Aguardando conexão', 'Aguardando conexão', 'Aguardando conexão'], 'estados');
    expect(items[0][0].includes(fresh.prefix), `primeiro item: ${items[0][0]}`);
    expect(items[1][0].includes(known.prefix) && items[1][0].includes('1.500,5'), `segundo item: ${items[1][0]}`);
    expect(await panel.locator('[data-pending-send]').isDisabled(), '"Enviar agora" ativo sem conexão');
    expect((await text(page.locator('.zorv-navbar [data-zorv-net]'))).includes('3 pendentes'), 'contagem no indicador');
    await page.waitForFunction(() => document.getElementById('zorv-pending').classList.contains('show'));
    expectEqual(await accessibilityProblems(['#zorv-pending', '#eq-table', '.zorv-navbar']), [], 'acessibilidade do painel, das linhas pendentes e do indicador');
  });

  await check('com a conexão de volta o painel esvazia, guarda a recusada e a lista mostra o que o servidor tem', async () => {
    const synced = page.evaluate(() => new Promise((resolve) => window.addEventListener('zorv:sync-done', (e) => resolve(e.detail), { once: true })));
    await goOffline(false);
    const result = await synced;
    expectEqual([result.sent, result.failed.length, result.remaining], [2, 1, 0], 'enviadas, recusadas, restantes');
    const panel = page.locator('#zorv-pending');
    await panel.locator('[data-pending-list] li').first().waitFor({ state: 'detached' });
    expect((await text(panel.locator('[data-pending-state]'))).startsWith('Nada pendente'), `estado: ${await text(panel.locator('[data-pending-state]'))}`);
    const refused = await text(panel.locator('[data-refused-list] li'));
    expect(refused.includes('1.200') && refused.includes('Recusada') && refused.includes('maior'), `recusada no painel: ${refused}`);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'hidden' });
    const told = await toasts();
    expectEqual(told.map((t) => t[0]).sort(), ['danger', 'success'], `mensagens do envio: ${JSON.stringify(told)}`);
    expect(told.find((t) => t[0] === 'danger')[1].includes(`Leitura de horímetro ${known.prefix}: 1.200`), 'a recusada não é nomeada como a página a chamou');

    await page.locator('#eq-table tbody tr[data-pending]').first().waitFor({ state: 'detached' });
    await rowOf(fresh.prefix).locator('[data-act="edit"]').waitFor();
    const onServer = await serverEquipment();
    expectEqual(onServer.filter((e) => e.prefix === fresh.prefix).length, 1, `equipamento cadastrado uma vez: ${JSON.stringify(onServer.map((e) => e.prefix))}`);
    expectEqual(onServer.find((e) => e.id === knownId).current_horimeter, 1500.5, 'horímetro no servidor');
    expectEqual(await rowOf(known.prefix).locator('[data-pending-mark]').count(), 0, 'marca pendente que ficou na linha');
    expect((await text(rowOf(known.prefix))).includes('1.500,5'), `linha após o envio: ${await text(rowOf(known.prefix))}`);
  });

  await check('sem conexão, uma lista nunca aberta não diz que o cadastro está vazio', async () => {
    await goOffline(true);
    const r = await page.evaluate(() => ZORV.api.get('/api/maintenance/equipment/list').then((x) => x.length, (e) => `erro ${e.status}`));
    expect(typeof r === 'number' && r >= 2, `a lista lida sem conexão não veio da última resposta: ${r}`);
    const never = await page.evaluate(() => ZORV.api.get('/api/warehouse/materials').then(() => 'ok', (e) => e.status));
    expectEqual(never, 0, 'leitura sem conexão e sem cópia');
    expectEqual((await toasts()).filter((t) => t[0] === 'danger'), [], 'erros mostrados para leituras sem conexão');
    // The page opened again without a connection (from the worker's copy) shows what it showed last.
    await page.goto(`${BASE_URL}/maintenance/equipment`);
    await rowOf(fresh.prefix).waitFor();
    expect(await rowOf(known.prefix).isVisible(), 'lista reaberta sem conexão sem o equipamento que mostrava');
    await goOffline(false);
  });

  await check('OS aberta sem conexão: uma mensagem, a lista mantém as OS e mostra a nova como pendente até o envio', async () => {
    await goOffline(false);
    const wo = await api('POST', '/api/maintenance/api/work-orders', { title: 'Troca de filtros', type: 'Corretiva', equipment_id: knownId }, token);
    expectEqual(wo.status, 200, 'OS de teste');
    await page.goto(`${BASE_URL}/maintenance/work-orders`, { waitUntil: 'networkidle' });
    const known = page.locator('#wo-table tbody tr[data-id]', { hasText: wo.json.number });
    await known.waitFor();
    await watchToasts();
    await goOffline(true);
    await page.click('#wo-new');
    await page.fill('#f-title', 'Vazamento no cilindro');
    await page.selectOption('#f-equipment', String(knownId));
    await page.selectOption('#f-type', 'Corretiva');
    await page.click('#wo-form button[type="submit"]');
    await page.locator('#wo-modal').waitFor({ state: 'hidden' });
    const kept = page.locator('#wo-table tbody tr[data-pending]', { hasText: 'Vazamento no cilindro' });
    await kept.waitFor();
    const shown = await toasts();
    expectEqual(shown.map((t) => t[0]), ['warning'], `mensagens: ${JSON.stringify(shown)}`);
    expect(await known.isVisible(), 'a OS que já estava na lista sumiu');
    expect((await text(kept)).includes(`ESC-${suffix}`), `equipamento na linha pendente: ${await text(kept)}`);
    expectEqual(await text(kept.locator('[data-pending-mark]')), 'pendente', 'marca da OS guardada');

    const synced = page.evaluate(() => new Promise((resolve) => window.addEventListener('zorv:sync-done', (e) => resolve(e.detail), { once: true })));
    await goOffline(false);
    expectEqual((await synced).sent, 1, 'OS enviada');
    await kept.waitFor({ state: 'detached' });
    await page.locator('#wo-table tbody tr[data-id]', { hasText: 'Vazamento no cilindro' }).waitFor();
    expectEqual((await toasts()).map((t) => t[0]), ['success'], 'mensagem do envio');
  });

  await check('sem erros no console da página', async () => {
    expectEqual(pageErrors, [], 'erros de script');
    // The browser reports each request refused for want of a network, and the refused reading
    // is a 400 answer of the replay; anything else is a fault of the page.
    expectEqual(consoleErrors.filter((e) => !/ERR_INTERNET_DISCONNECTED|Failed to load resource/.test(e)), [], 'erros no console');
  });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}
finishRun('offline_feedback');
