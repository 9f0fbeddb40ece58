// A company with a working fleet, made through the API of a running server: 30 equipment with a
// 250-hour plan each, readings that cross the plans' milestones (the preventive work orders),
// corrective work orders in every state, 12 materials with stock movements, suppliers, purchase
// requests (one approved and ordered), technicians and employees. Used by the page benchmark (bench/lighthouse.mjs)
// and the screenshots (scripts/screenshots.mjs); run it only against a throw-away server.
//
//   import { seedFleet } from './seed-fleet.mjs';
//   const { token, username, password, companyCode } = await seedFleet(BASE_URL);

const MODELS = [
  ['ESC', 'Escavadeira hidráulica', 'Caterpillar', '320D'],
  ['CAM', 'Caminhão articulado', 'Volvo', 'A40G'],
  ['TRE', 'Trator de esteira', 'Komatsu', 'D65EX'],
  ['MOT', 'Motoniveladora', 'John Deere', '670G'],
  ['PCA', 'Pá carregadeira', 'Caterpillar', '950H'],
  ['ROL', 'Rolo compactador', 'Dynapac', 'CA250'],
];
// The registry's own statuses, so the dashboard's card and chart of the fleet count the same machines.
const STATUSES = ['Operacional', 'Operacional', 'Operacional', 'Operacional', 'Manutenção', 'Inativo'];
const MATERIALS = [
  ['Filtro de óleo do motor', 'UN', 'Filtros', 40, 10, 48.9],
  ['Filtro de combustível', 'UN', 'Filtros', 6, 10, 62.5],
  ['Filtro de ar primário', 'UN', 'Filtros', 14, 6, 189.0],
  ['Óleo 15W40', 'L', 'Lubrificantes', 180, 200, 21.4],
  ['Óleo hidráulico ISO 68', 'L', 'Lubrificantes', 420, 150, 18.9],
  ['Graxa EP2', 'KG', 'Lubrificantes', 25, 10, 32.0],
  ['Correia do alternador', 'UN', 'Peças', 8, 4, 96.0],
  ['Rolamento 6205', 'UN', 'Peças', 3, 10, 25.5],
  ['Dente de caçamba', 'UN', 'Peças', 24, 12, 310.0],
  ['Mangueira hidráulica 1/2"', 'M', 'Peças', 60, 20, 44.0],
  ['Lâmpada H4 24V', 'UN', 'Elétrica', 18, 6, 19.9],
  ['Bateria 150Ah', 'UN', 'Elétrica', 2, 4, 890.0],
];
const TROUBLES = [
  'Vazamento no cilindro da lança', 'Ruído na transmissão', 'Troca de dentes da caçamba',
  'Superaquecimento do motor', 'Pneu dianteiro furado', 'Falha no sistema elétrico',
  'Ar-condicionado sem refrigeração', 'Mangueira hidráulica rompida',
];

function randomDigits(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 10);
  return s;
}

export async function seedFleet(baseUrl, { equipment = 30 } = {}) {
  const base = baseUrl.replace(/\/+$/, '');
  let token = null;
  const failures = [];
  async function api(method, url, body) {
    const res = await fetch(base + url, {
      method,
      headers: { Accept: 'application/json', 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let data = null;
    try { data = JSON.parse(text); } catch { /* not JSON */ }
    if (res.status >= 400) failures.push(`${method} ${url} -> ${res.status} ${text.slice(0, 160)}`);
    return res.status < 400 ? data : null;
  }

  const username = `planejador_${randomDigits(6)}`;
  const password = `Frota#${randomDigits(4)}a`;
  const reg = await api('POST', '/api/admin/auth/register', {
    username, full_name: 'Ana Planejadora', email: `${username}@example.com`,
    legal_id: `1${randomDigits(13)}`, password, generate_temp_password: false,
  });
  if (!reg || !reg.token) throw new Error(`cadastro da empresa falhou: ${failures.join('; ')}`);
  token = reg.token;

  const materials = [];
  for (const [i, [name, unit, category, stock, min, price]] of MATERIALS.entries()) {
    const m = await api('POST', '/api/warehouse/materials', {
      code: `M${String(i + 1).padStart(4, '0')}`, name, unit, category, minimum_stock: min, maximum_stock: min * 5, unit_price: price,
    });
    if (!m || !m.id) continue;
    materials.push(m);
    await api('POST', '/api/warehouse/stock-movements', { material_id: m.id, movement_type: 'Entrada', quantity: stock + 5, unit_price: price, notes: 'Saldo inicial' });
    await api('POST', '/api/warehouse/stock-movements', { material_id: m.id, movement_type: 'Saída', quantity: 5, unit_price: price, notes: 'Consumo da oficina' });
  }
  const suppliers = [];
  for (const name of ['Hidráulica Centro', 'Peças Norte', 'Lubrificantes Paraná']) {
    const sup = await api('POST', '/api/warehouse/api/suppliers', { name, contact_person: 'Bruno Alves', phone: '(41) 3333-4444', email: 'vendas@example.com' });
    if (sup && sup.id) suppliers.push(sup);
  }
  // Two requests: one waiting, one approved and ordered from the first supplier.
  const orders = [];
  for (const [m, qty] of [[materials[1], 20], [materials[11], 4]]) {
    if (!m) continue;
    const req = await api('POST', '/api/warehouse/purchase-requests', {
      requester: 'Ana Planejadora', priority: 'Alta', justification: 'Estoque abaixo do mínimo', material_id: m.id, quantity: qty,
    });
    if (!req || !req.id || m !== materials[11] || !suppliers[0]) continue;
    await api('PUT', `/api/warehouse/purchase-requests/${req.id}/status`, { status: 'Aprovada', approved_by: 'Ana Planejadora' });
    const order = await api('POST', '/api/warehouse/purchase-orders', {
      purchase_request_id: req.id, supplier_id: suppliers[0].id, total_value: qty * 890, payment_terms: '30 dias', notes: 'Entrega no pátio principal',
    });
    if (order && order.id) orders.push(order);
  }
  for (const [name, fn, rate] of [['Carlos Souza', 'Mecânico', 48], ['Marcos Lima', 'Eletricista', 52], ['Pedro Rocha', 'Ajudante de manutenção', 28]]) {
    await api('POST', '/api/maintenance/api/technicians', { name, function: fn, hourly_rate: rate });
  }
  const employees = [];
  for (const [name, role, salary] of [['João Ferreira', 'Mecânico', 3100], ['Luiz Martins', 'Operador de escavadeira', 3800], ['Rita Gomes', 'Almoxarife', 2900]]) {
    const emp = await api('POST', '/api/hr/employees', { name, labor_type: 'Direta', sector: 'Manutenção', role, initial_salary: salary });
    if (emp && emp.id) employees.push(emp);
  }

  const fleet = [];
  for (let i = 0; i < equipment; i++) {
    const [code, name, maker, model] = MODELS[i % MODELS.length];
    const hours = 800 + ((i * 737) % 6000);
    const e = await api('POST', '/api/maintenance/api/equipment', {
      prefix: `${code}-${100 + i}`, name: `${name} ${model}`, manufacturer: maker, model, category: name,
      initial_horimeter: hours, current_horimeter: hours, status: STATUSES[i % STATUSES.length], location: i % 3 ? 'Obra BR-277' : 'Pátio Principal',
    });
    if (!e || !e.id) continue;
    fleet.push({ ...e, hours });
    await api('POST', '/api/maintenance/plans', {
      name: `Revisão 250 h · ${code}-${100 + i}`, equipment_id: e.id, type: 'Preventiva', interval_type: 'Horímetro', interval_value: 250,
      priority: i % 4 ? 'Média' : 'Alta', estimated_hours: 4, is_active: true,
      actions: [{ description: 'Trocar filtro de óleo do motor', action_type: 'Troca' }, { description: 'Inspecionar correias e mangueiras', action_type: 'Inspeção' }],
      materials: materials[0] ? [{ material_id: materials[0].id, quantity: 1, unit: 'UN' }] : [],
    });
    // Every other machine crosses its next milestone: the engine opens its preventive order.
    const step = i % 2 ? 120 : 260;
    await api('POST', `/api/maintenance/equipment/${e.id}/horimeter`, { new_value: hours + step, notes: 'Leitura semanal' });
  }
  const workOrders = [];
  for (let i = 0; i < Math.min(fleet.length, 16); i++) {
    const wo = await api('POST', '/api/maintenance/api/work-orders', {
      title: TROUBLES[i % TROUBLES.length], type: 'Corretiva', equipment_id: fleet[i].id, priority: ['Alta', 'Normal', 'Baixa', 'Crítica'][i % 4],
      description: 'Relatado pelo operador no fim do turno',
    });
    if (!wo || !wo.id) continue;
    workOrders.push(wo);
    if (i % 3 === 1) await api('PUT', `/api/maintenance/api/work-orders/${wo.id}`, { status: 'Em andamento' });
    if (i % 3 === 2) {
      await api('PUT', `/api/maintenance/api/work-orders/${wo.id}`, { status: 'Em andamento' });
      await api('PUT', `/api/maintenance/api/work-orders/${wo.id}`, { status: 'Fechada', actual_hours: 3.5 });
    }
  }
  return {
    token, username, password, companyCode: reg.user && reg.user.company_code,
    fleet, materials, suppliers, orders, employees, workOrders, failures,
  };
}
