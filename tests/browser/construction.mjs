// Browser checks of the construction pages against a running server: the appropriation
// page shows the default stage tree with progress bars, a measurement recorded through
// its form (which shows planned against executed) moves the task's and the
// sub-stage's progress, and the construction report page draws the two charts of
// each macro stage with the new figures.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/construction.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required by the harness),
// CHROMIUM (optional browser path; otherwise `chromium` on PATH).
// The checks register a user of a company of their own, so run them against a test
// server. Screenshots go to docs/screenshots/. Exit code 0 when every check passes.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
  shotsDir, fail, BASE_URL, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, api, checkCleanRun,
} from './harness.mjs';

const text = async (locator) => ((await locator.first().textContent()) || '').replace(/\s+/g, ' ').trim();

const suffix = crypto.randomBytes(3).toString('hex');
const engineer = { username: `obra_${suffix}`, password: `Obra!${suffix}9A`, full_name: 'Engenheira de Obra' };
const SUB = 'Terraplenagem e sondagens';
const MACRO = 'Infraestrutura Básica';

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-construction-');

try {
  const legalId = String(10 ** 13 + crypto.randomInt(0, 9 * 10 ** 12));
  const reg = await api('POST', '/api/admin/auth/register', {
    username: engineer.username, password: engineer.password, full_name: engineer.full_name,
    legal_id: legalId, generate_temp_password: false,
  });
  if (reg.status !== 200) fail(`cadastro do usuário de teste falhou: ${reg.status} ${JSON.stringify(reg.data)}`);
  const token = reg.data.token;

  let taskId = null;
  const opened = await check('a apropriação mostra as etapas padrão como árvore, com barras de avanço', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', engineer.username);
    await page.fill('#password', engineer.password);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname === '/dashboard');
    await page.goto(`${BASE_URL}/construction/appropriation`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#appropriation')?.getAttribute('data-loading') === 'false');
    expectEqual(await page.getAttribute('html', 'lang'), 'pt-BR', 'idioma da página');
    expectEqual(await text(page.locator('h1')), 'Apropriação de Obra', 'título da página');
    expectEqual(await page.locator('#tree .zorv-macro').count(), 8, 'macroetapas na árvore');
    expect((await text(page.locator('.zorv-navbar .nav-link.active'))).includes('Obras'), 'item "Obras" do menu não está ativo');
    const macro = page.locator('.zorv-macro', { hasText: MACRO });
    const sub = macro.locator('.zorv-sub', { hasText: SUB });
    expect(await sub.isHidden(), 'a macroetapa deveria começar recolhida');
    await macro.locator('.zorv-toggle').first().click();
    expect(await sub.isVisible(), 'a subetapa não apareceu ao expandir a macroetapa');
    expectEqual(await text(sub.locator('[data-progress]')), '0%', 'avanço inicial da subetapa');

    // A task of the sub-stage, created through the API; the tree shows it after a reload.
    const subId = Number(await sub.getAttribute('data-sub-id'));
    const created = await api('POST', '/api/construction/tasks', {
      sub_stage_id: subId, name: 'Corte e aterro', task_type: 'Serviço', unit: 'm³', quantity_planned: 200,
      labor_plan: [{ role: 'Operador', quantity: 2, unit_value: 150 }],
      equipment_plan: [{ equipment: 'Escavadeira', quantity: 1, tariff: 200, hours: 8 }],
    }, token);
    expectEqual(created.status, 200, 'criação da tarefa');
    expectEqual(created.data.total_cost_planned, 1900, 'custo planejado da tarefa');
    taskId = created.data.id;
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#appropriation')?.getAttribute('data-loading') === 'false');
    // The tree remembers what was expanded.
    expect(await sub.isVisible(), 'a macroetapa expandida não ficou aberta depois de recarregar');
    await sub.locator('.zorv-toggle').click();
    const row = sub.locator(`tr[data-task-id="${taskId}"]`);
    expect(await row.isVisible(), 'a tarefa não aparece na subetapa');
    expectEqual(await text(row.locator('[data-progress]')), '0%', 'avanço inicial da tarefa');
  });
  if (!opened) throw new CheckError('a página de apropriação não abriu; as demais verificações dependem dela');

  await page.screenshot({ path: path.join(shotsDir, 'construction-appropriation.png'), fullPage: false });

  await check('a medição mostra planejado contra executado e move o avanço da tarefa e da subetapa', async () => {
    const sub = page.locator('.zorv-macro', { hasText: MACRO }).locator('.zorv-sub', { hasText: SUB });
    const row = sub.locator(`tr[data-task-id="${taskId}"]`);
    await row.locator('[data-action="measure"]').click();
    const modal = page.locator('#measurement-modal');
    await modal.waitFor({ state: 'visible' });
    expectEqual(await text(modal.locator('#m-planned')), '200 m³', 'quantidade planejada no formulário');
    expectEqual(await text(modal.locator('#m-executed')), '0 m³ (0%)', 'executado no formulário');
    await modal.locator('#m-quantity').fill('150');
    expect((await text(modal.locator('#m-after'))).includes('150 m³ de 200 m³ (75%)'), `prévia: ${await text(modal.locator('#m-after'))}`);
    await modal.locator('#m-labor [data-key="role"]').fill('Operador');
    await modal.locator('#m-labor [data-key="quantity"]').fill('2');
    await modal.locator('#m-labor [data-key="unit_value"]').fill('150');
    await modal.locator('#m-labor [data-key="time_qty"]').fill('0');
    await modal.locator('#m-equipment [data-key="hours"]').fill('5');
    await modal.locator('#m-equipment [data-key="tariff"]').fill('120');
    // The preview follows every keystroke; on a busy machine give it a moment before reading.
    await page.waitForFunction(() => document.getElementById('m-cost').textContent.replace(/\u00a0/g, ' ') === 'R$ 900,00', null, { timeout: 5000 })
      .catch(() => {});
    const lines = await modal.locator('.zorv-line input').evaluateAll((inputs) => inputs.map((i) => `${i.id}=${i.value}`).join(' '));
    expectEqual((await text(modal.locator('#m-cost'))).replace(/\u00a0/g, ' '), 'R$ 900,00', `custo realizado na prévia (${lines})`);
    await page.screenshot({ path: path.join(shotsDir, 'construction-measurement.png'), fullPage: false });
    const answered = page.waitForResponse((r) => r.url().endsWith(`/api/construction/tasks/${taskId}/measurements`));
    await modal.locator('#measurement-submit').click();
    const res = await answered;
    expectEqual(res.status(), 200, 'resposta da medição');
    expectEqual((await res.json()).total_cost_realized, 900, 'custo realizado registrado');
    await modal.waitFor({ state: 'hidden' });
    await page.waitForFunction((id) => document.querySelector(`tr[data-task-id="${id}"] [data-progress]`)?.textContent.trim() === '75%', taskId);
    expectEqual(await text(row.locator('[data-executed]')), '150 m³', 'executado da tarefa');
    expectEqual(await text(sub.locator('.zorv-sub-progress [data-progress]')), '75%', 'avanço da subetapa');
    expect(await sub.locator('.zorv-sub-progress .progress-bar.bg-primary').count() === 1, 'a barra da subetapa deveria ser azul acima de 50%');
  });

  await check('o relatório da obra desenha os dois gráficos por macroetapa com o novo avanço', async () => {
    await page.goto(`${BASE_URL}/reports/construction`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#construction-reports')?.getAttribute('data-loading') === 'false');
    expectEqual(await page.locator('#macro-charts [data-macro-id]').count(), 8, 'seções de macroetapa');
    const section = page.locator('#macro-charts [data-macro-id]', { hasText: MACRO });
    expectEqual(await text(section.locator('.badge')), 'Infra Básica', 'abreviatura da macroetapa');
    const macroId = await section.getAttribute('data-macro-id');
    // Each chart is drawn once it comes near the screen.
    for (const id of [`progress-${macroId}`, `cost-${macroId}`]) {
      await page.locator(`#${id}`).scrollIntoViewIfNeeded();
      await page.waitForFunction((i) => !!(window.Chart && Chart.getChart(i)), id);
    }
    const charts = await page.evaluate(() => Object.values(Chart.instances).map((c) => ({ id: c.canvas.id, labels: c.data.labels, data: c.data.datasets[0].data })));
    const progress = charts.find((c) => c.id === `progress-${macroId}`);
    const cost = charts.find((c) => c.id === `cost-${macroId}`);
    expect(progress && cost, `gráficos da macroetapa ausentes: ${JSON.stringify(charts.map((c) => c.id))}`);
    expectEqual(progress.data, [75, 0, 0, 0], 'avanço por subetapa');
    expectEqual(cost.data, [1900, 0, 0, 0], 'custo planejado por subetapa');
    // The overview: a bar per macro stage with its figure written beside it.
    const overview = await page.$$eval('#overview-progress li', (items) => items.map((li) => ({
      label: li.querySelector('.zorv-hbar-label').textContent.trim(),
      figure: Number(li.getAttribute('data-figure')),
      text: li.querySelector('[data-figure-text]').textContent.replace(/\u00a0/g, ' ').trim(),
      width: li.querySelector('.progress-bar').style.width,
    })));
    expectEqual(overview.map((o) => o.label), ['Plan/Mob', 'Infra Básica', 'Estrut Princ', 'Inst Téc', 'Equip/Sist Ind', 'Edif Compl', 'Acab/Revest', 'Test/Comiss/Entreg'], 'macroetapas do resumo');
    expectEqual([overview[1].figure, overview[1].text, overview[1].width], [18.75, '18,75%', '18.75%'], 'avanço médio de Infra Básica');
    const costs = await page.$$eval('#overview-cost li', (items) => items.map((li) => [Number(li.getAttribute('data-figure')), li.querySelector('.progress-bar').style.width]));
    expectEqual(costs[1], [1900, '100%'], 'custo planejado de Infra Básica, a maior barra');

    // Another measurement changes the chart after "Atualizar".
    const more = await api('POST', `/api/construction/tasks/${taskId}/measurements`, { date: '2025-03-11', quantity_executed: 100 }, token);
    expectEqual(more.status, 200, 'segunda medição');
    await page.click('#reports-refresh');
    await section.scrollIntoViewIfNeeded();
    await page.waitForFunction((id) => {
      const c = Object.values(Chart.instances).find((x) => x.canvas.id === `progress-${id}`);
      return c && c.data.datasets[0].data[0] === 125;
    }, macroId);
    await section.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shotsDir, 'construction-reports.png'), fullPage: false });
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('construction');
