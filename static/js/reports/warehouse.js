/*
 * Warehouse report page: the warehouse summary, the ABC curve of the stock value, stock
 * turnover and coverage per category, unattended requests and their time to approval per
 * category, supplier performance and fuel per equipment category, each a chart over its
 * table, for the period picked above (without one, each indicator's own default period).
 */
(function () {
  'use strict';

  var root = document.getElementById('warehouse-reports');
  if (!root) return;
  var R = ZORV.reports;
  var fmt = ZORV.fmt;
  // Without a period picked, the page's own text (painted with the page, so nothing moves).
  var periodDefault = document.getElementById('wr-period').textContent;
  var api = function (path, params) { return ZORV.api.get('/api/reports/' + path + ZORV.query(params), { silent: true }); };
  var percent = function (v) { return fmt.number(v, 2) + '%'; };
  var days = function (v) { return fmt.number(v, 2) + ' dias'; };

  var panels = {
    abc: R.panel('#panel-abc', { file: 'curva-abc', empty: 'Nenhum material ativo',
      chart: { label: 'label', series: [{ key: 'stock_value', label: 'Valor em estoque (R$)' }] },
      columns: [{ key: 'code', label: 'Código' }, { key: 'name', label: 'Material' },
        { key: 'stock_value', label: 'Valor (R$)', numeric: true, format: fmt.money },
        { key: 'percentage', label: 'Participação (%)', numeric: true },
        { key: 'accumulated_percentage', label: 'Acumulado (%)', numeric: true },
        { key: 'classification', label: 'Classe' }] }),
    turnover: R.panel('#panel-turnover', { file: 'giro-de-estoque', empty: 'Nenhuma saída de material com estoque no período',
      chart: { label: 'label', series: [{ key: 'turnover', label: 'Giro', color: '#2e8b57' }] },
      columns: [{ key: 'category', label: 'Categoria' }, { key: 'label', label: 'Material' },
        { key: 'turnover', label: 'Giro', numeric: true }] }),
    coverage: R.panel('#panel-coverage', { file: 'cobertura-de-estoque', empty: 'Nenhuma saída de material no período',
      chart: { label: 'label', series: [{ key: 'coverage_days', label: 'Cobertura (dias)', color: '#20a4a4' }] },
      columns: [{ key: 'category', label: 'Categoria' }, { key: 'label', label: 'Material' },
        { key: 'coverage_days', label: 'Cobertura (dias)', numeric: true }] }),
    stockout: R.panel('#panel-stockout', { file: 'requisicoes-nao-atendidas', empty: 'Nenhuma requisição no período',
      chart: { label: 'label', percent: true, series: [{ key: 'stockout_rate', label: 'Não atendidas', color: '#b23a48' }] },
      columns: [{ key: 'label', label: 'Categoria' }, { key: 'stockout_rate', label: 'Não atendidas (%)', numeric: true },
        { key: 'not_attended', label: 'Não atendidas', numeric: true, digits: 0 }, { key: 'total', label: 'Requisições', numeric: true, digits: 0 }] }),
    service: R.panel('#panel-service', { file: 'tempo-de-atendimento', empty: 'Nenhuma requisição aprovada no período',
      chart: { label: 'label', series: [{ key: 'avg_days', label: 'Dias até a aprovação', color: '#e08a1e' }] },
      columns: [{ key: 'label', label: 'Categoria' }, { key: 'avg_days', label: 'Dias até a aprovação', numeric: true }] }),
    suppliers: R.panel('#panel-suppliers', { file: 'desempenho-fornecedores', empty: 'Nenhuma requisição aprovada no período',
      chart: { label: 'supplier_name', horizontal: true, series: [{ key: 'total_value', label: 'Valor aprovado (R$)', color: '#6f42c1' }] },
      columns: [{ key: 'supplier_name', label: 'Fornecedor' }, { key: 'orders_count', label: 'Requisições', numeric: true, digits: 0 },
        { key: 'total_value', label: 'Valor (R$)', numeric: true, format: fmt.money }, { key: 'avg_rating', label: 'Avaliação', numeric: true }] }),
    fuel: R.panel('#panel-fuel-category', { file: 'combustivel-por-categoria',
      chart: { label: 'label', series: [{ key: 'avg_consumption', label: 'Litros por abastecimento', color: '#8a6d3b' }] },
      columns: [{ key: 'label', label: 'Categoria' }, { key: 'avg_consumption', label: 'Litros por abastecimento', numeric: true },
        { key: 'events', label: 'Abastecimentos', numeric: true, digits: 0 }, { key: 'total_cost', label: 'Custo (R$)', numeric: true, format: fmt.money }] })
  };

  // One bar per class, with the value and the number of materials of each.
  function abcClasses(materials) {
    var out = ['A', 'B', 'C'].map(function (c) { return { label: 'Classe ' + c, cls: c, stock_value: 0, count: 0 }; });
    materials.forEach(function (m) {
      var row = out[['A', 'B', 'C'].indexOf(m.classification)];
      if (!row) return;
      row.stock_value += m.stock_value;
      row.count += 1;
    });
    return materials.length ? out : [];
  }

  function periodNote(key, label) {
    var el = root.querySelector('[data-period-of="' + key + '"]');
    var parts = String(label || '').split(' até ');
    el.textContent = parts.length === 2 ? 'Período: ' + fmt.date(parts[0], false) + ' até ' + fmt.date(parts[1], false) : '';
  }

  async function load(values) {
    root.setAttribute('data-loading', 'true');
    var p = R.period(values);
    document.getElementById('wr-period').textContent = values.start_date || values.end_date
      ? 'Período: ' + (values.start_date ? fmt.date(values.start_date) : 'início') + ' até ' + (values.end_date ? fmt.date(values.end_date) : 'hoje')
      : periodDefault;
    try {
      var answers = await Promise.all([
        api('warehouse'), api('abc-analysis'), api('warehouse/stock-turnover-grouped', p), api('warehouse/stock-coverage', p),
        api('warehouse/stockout-rate', p), api('warehouse/request-service-time', p), api('supplier-performance', p),
        api('fuel-consumption', Object.assign({ group_by: 'category' }, p))
      ]);
      Array.prototype.forEach.call(root.querySelectorAll('[data-figure]'), function (el) {
        var v = answers[0][el.dataset.figure];
        el.textContent = 'money' in el.dataset ? fmt.money(v) : fmt.number(v, 0);
      });
      var abc = answers[1].materials || [];
      panels.abc.show(abc, abcClasses(abc));
      panels.turnover.show(answers[2].materials, answers[2].grouped);
      periodNote('turnover', answers[2].period);
      panels.coverage.show(answers[3].materials, answers[3].grouped);
      periodNote('coverage', answers[3].period);
      panels.stockout.show(answers[4].grouped);
      panels.service.show(answers[5].grouped);
      panels.suppliers.show((answers[6] || []).slice().sort(function (a, b) { return b.total_value - a.total_value; }));
      panels.fuel.show(answers[7].grouped);
    } catch (e) {
      ZORV.toast((e && e.message) || 'Não foi possível carregar os relatórios.', 'danger');
    } finally {
      root.setAttribute('data-loading', 'false');
    }
  }

  var form = document.getElementById('wr-filters');
  var filters = ZORV.filters(form, load);
  var iso = function (d) { return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); };
  Array.prototype.forEach.call(form.querySelectorAll('[data-range]'), function (btn) {
    btn.addEventListener('click', function () {
      var today = new Date();
      form.elements.start_date.value = iso(new Date(today.getTime() - Number(btn.dataset.range) * 86400000));
      form.elements.end_date.value = iso(today);
      filters.refresh();
    });
  });
  document.getElementById('wr-print').addEventListener('click', function () { window.print(); });
})();
