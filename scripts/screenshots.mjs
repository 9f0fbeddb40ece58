// Takes the screenshots of docs/screenshots/ from a running server: registers a company
// with a little data through the API, logs in and photographs the main pages on a desktop
// and on a tablet.
//
//   BASE_URL=http://127.0.0.1:8000 node scripts/screenshots.mjs
//
// Environment: BASE_URL (required), CHROMIUM (optional browser path), OUT (default
// docs/screenshots). Run it against a throw-away server: it adds rows.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const BASE_URL = (process.env.BASE_URL || '').replace(/\/+$/, '');
if (!BASE_URL) { console.error('BASE_URL não definido'); process.exit(2); }
const OUT = process.env.OUT || 'docs/screenshots';
const chromiumPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

async function api(method, url, body, token) {
  const res = await fetch(BASE_URL + url, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  if (res.status >= 400) console.warn(`${method} ${url} -> ${res.status} ${text.slice(0, 200)}`);
  return json;
}

const password = 'Frota#2026a';
const reg = await api('POST', '/api/admin/auth/register', {
  username: 'planejador', full_name: 'Ana Planejadora', email: 'ana@example.com',
  legal_id: '11.222.333/0001-81', password, generate_temp_password: false,
});
const token = reg?.token;
const fleet = [
  ['CAT-320', 'Escavadeira hidráulica 320', 'Caterpillar', 1000],
  ['VOL-A40', 'Caminhão articulado A40', 'Volvo', 4200],
  ['KOM-D65', 'Trator de esteira D65', 'Komatsu', 7800],
  ['JD-670', 'Motoniveladora 670G', 'John Deere', 2500],
];
const materials = [];
for (const [code, name, unit, stock, min] of [['M0001', 'Filtro de óleo do motor', 'UN', 12, 4], ['M0002', 'Óleo 15W40', 'L', 180, 200], ['M0003', 'Graxa EP2', 'KG', 25, 10]]) {
  const m = await api('POST', '/api/warehouse/materials', { code, name, unit, category: 'Lubrificantes', current_stock: stock, minimum_stock: min, maximum_stock: min * 5, unit_price: 35.5 }, token);
  const id = m?.id || m?.material?.id;
  if (!id) continue;
  materials.push(id);
  await api('POST', '/api/warehouse/stock-movements', { material_id: id, movement_type: 'Entrada', quantity: stock, unit_price: 35.5, notes: 'Saldo inicial' }, token);
}
for (const [prefix, name, manufacturer, hours] of fleet) {
  const eq = await api('POST', '/api/maintenance/api/equipment', { prefix, name, manufacturer, model: prefix, initial_horimeter: hours, current_horimeter: hours, status: 'Operacional', location: 'Pátio Principal' }, token);
  const id = eq?.id || eq?.equipment?.id;
  if (!id) continue;
  await api('POST', '/api/maintenance/plans', {
    name: `Revisão 250 h - ${prefix}`, equipment_id: id, type: 'Preventiva', interval_type: 'Horímetro', interval_value: 250,
    priority: 'Alta', estimated_hours: 4, is_active: true,
    actions: [{ description: 'Trocar filtro de óleo do motor', action_type: 'Troca' }, { description: 'Inspecionar correias', action_type: 'Inspeção' }],
    materials: materials.length ? [{ material_id: materials[0], quantity: 1, unit: 'UN' }] : [],
  }, token);
  await api('POST', `/api/maintenance/equipment/${id}/horimeter`, { new_value: hours + 260, notes: 'Leitura semanal' }, token);
}

// Construction: the first visit creates the default stages; a few tasks and measurements.
const appropriation = await fetch(BASE_URL + '/construction/appropriation', { headers: { Accept: 'text/html', Authorization: `Bearer ${token}` } });
const attr = ((await appropriation.text()).match(/data-hierarchy="([^"]*)"/) || [])[1] || '[]';
const stages = JSON.parse(attr.replace(/&quot;/g, '"').replace(/&#39;|&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&'));
const works = [
  [1, 0, 'Limpeza e raspagem do terreno', 'm²', 5000, 5000, 8], [1, 0, 'Sondagem SPT', 'furo', 12, 9, 0],
  [1, 1, 'Estacas hélice contínua', 'm', 840, 610, 0], [1, 2, 'Rede de drenagem pluvial', 'm', 320, 80, 0],
  [2, 0, 'Pilares do térreo', 'm³', 60, 18, 0],
];
for (const [m, sIndex, name, unit, planned, done, hours] of works) {
  const sub = stages[m]?.sub_stages?.[sIndex];
  if (!sub) continue;
  const task = await api('POST', '/api/construction/tasks', {
    sub_stage_id: sub.id, name, task_type: 'Serviço', unit, quantity_planned: planned,
    labor_plan: [{ role: 'Pedreiro', quantity: 4, unit_value: 180 }], equipment_plan: hours ? [{ equipment: 'Escavadeira', quantity: 1, tariff: 250, hours }] : [],
  }, token);
  if (task?.id) await api('POST', `/api/construction/tasks/${task.id}/measurements`, { date: '2026-03-10', quantity_executed: done }, token);
  await api('PUT', `/api/construction/substages/${sub.id}/contractual-value`, { contractual_value: planned * 95 }, token);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-shots-'));
const context = await chromium.launchPersistentContext(dir, { executablePath: chromiumPath, headless: true, args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const page = context.pages()[0] || await context.newPage();
await page.goto(BASE_URL + '/admin/login');
await page.fill('input[name="username"], #username', 'planejador');
await page.fill('input[name="password"], #password', password);
await Promise.all([page.waitForURL((u) => !u.pathname.startsWith('/admin/login'), { timeout: 15000 }).catch(() => {}), page.keyboard.press('Enter')]);
fs.mkdirSync(OUT, { recursive: true });
const pages = [
  ['dashboard', '/dashboard'], ['equipment', '/maintenance/equipment'], ['work-orders', '/maintenance/work-orders'],
  ['plans', '/maintenance/plans'], ['materials', '/warehouse/materials'], ['stock', '/warehouse/stock'],
  ['construction', '/construction/appropriation'], ['construction-reports', '/reports/construction'],
];
for (const [name, url] of pages) {
  for (const [suffix, viewport] of [['desktop', { width: 1280, height: 800 }], ['tablet', { width: 820, height: 1180 }]]) {
    await page.setViewportSize(viewport);
    await page.goto(BASE_URL + url, { waitUntil: 'networkidle' }).catch(() => {});
    await page.waitForTimeout(600);
    await page.screenshot({ path: path.join(OUT, `${name}-${suffix}.png`) });
    console.log(`${name}-${suffix}.png`);
  }
}
await context.close();
fs.rmSync(dir, { recursive: true, force: true });
