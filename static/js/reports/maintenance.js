/*
 * Maintenance report page: MTTR and MTBF, availability with its drill-down to the
 * equipment of a group, utilization of the monthly quota and the equipment that went over
 * it, costs (per month and per
 * equipment, with the breakdown of one equipment), technician hours, backlog and fuel,
 * each a chart over its table, for the period picked above.
 */
(function () {
  'use strict';

  var root = document.getElementById('maintenance-reports');
  if (!root) return;
  var R = ZORV.reports;
  var fmt = ZORV.fmt;
  // Without a period picked, the page's own text (painted with the page, so nothing moves).
  var periodDefault = document.getElementById('mr-period').textContent;
  var api = function (path, params) { return ZORV.api.get('/api/reports/' + path + ZORV.query(params), { silent: true }); };
  var hours = function (v) { return fmt.number(v, 2) + ' h'; };
  var percent = function (v) { return fmt.number(v, 2) + '%'; };
  var MONTHS = ['jan', 'fev', 'mar', 'abr', 'mai', 'jun', 'jul', 'ago', 'set', 'out', 'nov', 'dez'];

  var panels = {
    mttr: R.panel('#panel-mttr', { file: 'mttr', chart: { label: 'label', series: [{ key: 'mttr_hours', label: 'MTTR (h)' }] },
      columns: [{ key: 'label', label: 'Grupo' }, { key: 'mttr_hours', label: 'MTTR (h)', numeric: true }] }),
    mtbf: R.panel('#panel-mtbf', { file: 'mtbf', chart: { label: 'label', series: [{ key: 'mtbf_hours', label: 'MTBF (h)', color: '#2e8b57' }] },
      columns: [{ key: 'label', label: 'Grupo' }, { key: 'mtbf_hours', label: 'MTBF (h)', numeric: true }],
      empty: 'Nenhum equipamento com duas falhas no período' }),
    availability: R.panel('#panel-availability', { file: 'disponibilidade', onClick: function (row) { drill(row.label); },
      chart: { label: 'label', percent: true, series: [{ key: 'availability_percent', label: 'Disponibilidade' }] },
      columns: [{ key: 'label', label: 'Grupo' }, { key: 'availability_percent', label: 'Disponibilidade (%)', numeric: true }],
      empty: 'Nenhum equipamento cadastrado' }),
    details: R.panel('#panel-details', { file: 'disponibilidade-equipamentos',
      columns: [{ key: 'prefix', label: 'Prefixo' }, { key: 'equipment', label: 'Equipamento' }, { key: 'category', label: 'Categoria' },
        { key: 'class', label: 'Classe' }, { key: 'availability_percent', label: 'Disp. (%)', numeric: true }] }),
    utilization: R.panel('#panel-utilization', { file: 'utilizacao',
      chart: { label: 'label', percent: true, series: [{ key: 'utilization_percent', label: 'Utilização', color: '#6f42c1' }] },
      columns: [{ key: 'label', label: 'Categoria' }, { key: 'utilization_percent', label: 'Utilização (%)', numeric: true }],
      empty: 'Nenhuma hora semanal registrada no mês' }),
    exceeded: R.panel('#panel-exceeded', { file: 'acima-da-franquia', empty: 'Nenhum equipamento acima da franquia no mês',
      chart: { label: 'equipment', horizontal: true,
        series: [{ key: 'used_hours', label: 'Horas trabalhadas', color: '#b23a48' }, { key: 'monthly_quota', label: 'Franquia (h)', color: '#5a6270' }] },
      columns: [{ key: 'equipment', label: 'Equipamento' }, { key: 'category', label: 'Categoria' }, { key: 'class', label: 'Classe' },
        { key: 'monthly_quota', label: 'Franquia (h)', numeric: true }, { key: 'used_hours', label: 'Horas', numeric: true },
        { key: 'exceeded_hours', label: 'Excedente (h)', numeric: true }, { key: 'percentage', label: 'Uso (%)', numeric: true }] }),
    costs: R.panel('#panel-costs', { file: 'custos-por-mes', chart: { type: 'line', label: 'period', series: [{ key: 'total_cost', label: 'Custo (R$)', color: '#b23a48' }] },
      columns: [{ key: 'period', label: 'Mês' }, { key: 'total_cost', label: 'Custo (R$)', numeric: true, format: fmt.money },
        { key: 'work_orders_count', label: 'OS fechadas', numeric: true, digits: 0 }] }),
    costsByEquipment: R.panel('#panel-costs-equipment', { file: 'custos-por-equipamento', onClick: function (row) { breakdown(row.equipment); },
      chart: { label: 'equipment', horizontal: true, series: [{ key: 'total_cost', label: 'Custo (R$)', color: '#b23a48' }] },
      columns: [{ key: 'equipment', label: 'Equipamento' }, { key: 'total_cost', label: 'Custo (R$)', numeric: true, format: fmt.money },
        { key: 'work_orders_count', label: 'OS fechadas', numeric: true, digits: 0 }] }),
    breakdown: R.panel('#panel-breakdown', { file: 'detalhamento-custos',
      columns: [{ key: 'kind', label: 'Item' }, { key: 'what', label: 'Descrição' }, { key: 'date', label: 'Data', format: function (v) { return v ? fmt.date(v) : ''; } },
        { key: 'total_cost', label: 'Valor (R$)', numeric: true, format: fmt.money }] }),
    technicians: R.panel('#panel-technicians', { file: 'produtividade-tecnicos',
      chart: { label: 'technician', horizontal: true, series: [{ key: 'total_hours', label: 'Horas', color: '#20a4a4' }] },
      columns: [{ key: 'technician', label: 'Técnico' }, { key: 'total_hours', label: 'Horas', numeric: true },
        { key: 'work_orders_count', label: 'OS', numeric: true, digits: 0 }, { key: 'avg_hours_per_os', label: 'Média por apontamento (h)', numeric: true }] }),
    backlog: R.panel('#panel-backlog', { file: 'backlog', chart: { type: 'line', label: 'name', series: [{ key: 'count', label: 'OS abertas', color: '#e08a1e' }] },
      columns: [{ key: 'name', label: 'Mês de abertura' }, { key: 'count', label: 'OS ainda abertas', numeric: true, digits: 0 }] }),
    fuel: R.panel('#panel-fuel', { file: 'combustivel', chart: { label: 'label', series: [{ key: 'avg_consumption', label: 'Litros por abastecimento', color: '#8a6d3b' }] },
      columns: [{ key: 'label', label: 'Equipamento' }, { key: 'avg_consumption', label: 'Litros por abastecimento', numeric: true },
        { key: 'events', label: 'Abastecimentos', numeric: true, digits: 0 }, { key: 'total_cost', label: 'Custo (R$)', numeric: true, format: fmt.money }] })
  };

  var current = {};
  function figure(name, text) { root.querySelector('[data-figure="' + name + '"]').textContent = text; }

  // The month utilization is measured in: the end of the period, or this month.
  function referenceMonth(values) {
    var d = values.end_date ? new Date(values.end_date + 'T12:00:00') : new Date();
    return { year: d.getFullYear(), month: d.getMonth() + 1 };
  }

  async function drill(label) {
    var by = current.availability_by || 'category';
    var params = Object.assign({ group_by: by }, R.period(current));
    // Category charts carry the short label; the drill-down compares full names.
    if (by === 'class') params.label = label;
    var answer = await api('availability/details', params);
    var items = answer.items || [];
    if (by !== 'class') items = items.filter(function (i) { return R.abbreviateCategory(i.category) === label; });
    document.getElementById('details-title').textContent = 'Equipamentos de ' + label + ' (' + ZORV.plural(items.length, 'equipamento', 'equipamentos') + ')';
    document.getElementById('panel-details').hidden = false;
    panels.details.show(items);
    document.getElementById('panel-details').scrollIntoView({ block: 'nearest' });
  }

  async function breakdown(prefix) {
    var answer = await api('maintenance-costs/breakdown', Object.assign({ equipment: prefix }, R.period(current)));
    var rows = [];
    (answer.materials || []).forEach(function (m) {
      rows.push({ kind: 'Material', what: (m.material_code || '') + ' - ' + (m.material_name || '') + ' · OS ' + (m.work_order_number || ''), date: m.date, total_cost: m.total_cost });
    });
    (answer.labor || []).forEach(function (l) {
      rows.push({ kind: 'Mão de obra', what: l.technician + ' · ' + hours(l.hours), date: l.date, total_cost: l.total_cost });
    });
    (answer.other_items || []).forEach(function (o) { rows.push({ kind: 'Outros', what: o.description, date: null, total_cost: o.total_cost }); });
    var pending = answer.pending || { work_orders: [], stock_movements: [] };
    pending.work_orders.forEach(function (w) {
      rows.push({ kind: 'Aguardando finalização', what: 'OS ' + w.work_order_number + ' · ' + w.title + ' (' + w.status + ')', date: w.created_at, total_cost: w.cost });
    });
    pending.stock_movements.forEach(function (s) {
      rows.push({ kind: 'Aguardando finalização', what: 'Saída ' + (s.material_name || '') + (s.reference_document ? ' · ' + s.reference_document : ''), date: s.date, total_cost: s.total_cost });
    });
    var sum = answer.summary || {};
    document.getElementById('breakdown-title').textContent = 'Detalhamento de ' + prefix + ': ' + fmt.money(sum.total_cost || 0) +
      ' (materiais ' + fmt.money(sum.materials_total || 0) + ', mão de obra ' + fmt.money(sum.labor_total || 0) + ')';
    document.getElementById('panel-breakdown').hidden = false;
    panels.breakdown.show(rows);
  }

  async function load(values) {
    current = values;
    root.setAttribute('data-loading', 'true');
    var p = R.period(values);
    var group = values.group_by || 'equipment';
    var ref = referenceMonth(values);
    var year = values.end_date ? Number(values.end_date.slice(0, 4)) : new Date().getFullYear();
    document.getElementById('mr-period').textContent = values.start_date || values.end_date
      ? 'Período: ' + (values.start_date ? fmt.date(values.start_date) : 'início') + ' até ' + (values.end_date ? fmt.date(values.end_date) : 'hoje')
      : periodDefault;
    document.getElementById('utilization-title').textContent = 'Utilização da franquia (%) em ' + MONTHS[ref.month - 1] + '/' + ref.year;
    document.getElementById('exceeded-title').textContent = 'Equipamentos acima da franquia em ' + MONTHS[ref.month - 1] + '/' + ref.year + ' (horas)';
    document.getElementById('backlog-title').textContent = 'OS ainda abertas por mês de abertura em ' + year;
    document.getElementById('panel-details').hidden = true;
    document.getElementById('panel-breakdown').hidden = true;
    try {
      var answers = await Promise.all([
        api('kpis/mttr', p), api('kpis/mtbf', p),
        api('kpis/mttr-grouped', Object.assign({ group_by: group }, p)), api('kpis/mtbf-grouped', Object.assign({ group_by: group }, p)),
        api('availability', Object.assign({ group_by: values.availability_by || 'category' }, p)),
        api('utilization', { year: ref.year, month: ref.month }),
        api('maintenance-costs', Object.assign({ group_by: 'month' }, p)), api('maintenance-costs', Object.assign({ group_by: 'equipment' }, p)),
        api('technician-productivity', p), api('backlog', { year: year }), api('fuel-consumption', p),
        api('exceeded-quota', { year: ref.year, month: ref.month })
      ]);
      figure('mttr', hours(answers[0].mttr_hours) + ' · ' + ZORV.plural(answers[0].count, 'OS', 'OS'));
      figure('mtbf', hours(answers[1].mtbf_hours) + ' · ' + ZORV.plural(answers[1].failures_count, 'falha', 'falhas'));
      figure('availability', percent(answers[4].overall) + ' · ' + fmt.number(answers[4].period_hours, 0) + ' h');
      figure('backlog', String(answers[9].current_backlog));
      panels.mttr.show(answers[2].grouped);
      panels.mtbf.show(answers[3].grouped);
      panels.availability.show(answers[4].grouped);
      panels.utilization.show(answers[5].grouped);
      panels.costs.show((answers[6] || []).slice().sort(function (a, b) { return a.period < b.period ? -1 : 1; }));
      panels.costsByEquipment.show((answers[7] || []).slice().sort(function (a, b) { return b.total_cost - a.total_cost; }));
      panels.technicians.show((answers[8] || []).slice().sort(function (a, b) { return b.total_hours - a.total_hours; }));
      panels.backlog.show((answers[9].evolution || []).map(function (e) { return { name: MONTHS[e.month - 1] + '/' + year, count: e.count }; }));
      panels.fuel.show(answers[10].grouped);
      panels.exceeded.show((answers[11].list || []).slice().sort(function (a, b) { return b.percentage - a.percentage; }));
    } catch (e) {
      ZORV.toast((e && e.message) || 'Não foi possível carregar os relatórios.', 'danger');
    } finally {
      root.setAttribute('data-loading', 'false');
    }
  }

  var form = document.getElementById('mr-filters');
  var filters = ZORV.filters(form, load);
  var iso = function (d) { return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); };
  Array.prototype.forEach.call(form.querySelectorAll('[data-range]'), function (btn) {
    btn.addEventListener('click', function () {
      var today = new Date();
      var start = btn.dataset.range === 'month' ? new Date(today.getFullYear(), today.getMonth(), 1) : new Date(today.getTime() - 30 * 86400000);
      form.elements.start_date.value = iso(start);
      form.elements.end_date.value = iso(today);
      filters.refresh();
    });
  });
  document.getElementById('details-close').addEventListener('click', function () { document.getElementById('panel-details').hidden = true; });
  document.getElementById('breakdown-close').addEventListener('click', function () { document.getElementById('panel-breakdown').hidden = true; });
  document.getElementById('mr-print').addEventListener('click', function () { window.print(); });
})();
