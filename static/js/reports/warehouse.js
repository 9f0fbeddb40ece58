/* Warehouse report page: the warehouse summary and fuel per equipment category. */
(function () {
  'use strict';

  var root = document.getElementById('warehouse-reports');
  if (!root) return;
  var fmt = ZORV.fmt;
  var fuel = ZORV.reports.panel('#panel-fuel-category', { file: 'combustivel-por-categoria',
    chart: { label: 'label', series: [{ key: 'avg_consumption', label: 'Litros por abastecimento', color: '#8a6d3b' }] },
    columns: [{ key: 'label', label: 'Categoria' }, { key: 'avg_consumption', label: 'Litros por abastecimento', numeric: true },
      { key: 'events', label: 'Abastecimentos', numeric: true, digits: 0 }, { key: 'total_cost', label: 'Custo (R$)', numeric: true, format: fmt.money }] });

  async function load() {
    try {
      var answers = await Promise.all([
        ZORV.api.get('/api/reports/warehouse', { silent: true }),
        ZORV.api.get('/api/reports/fuel-consumption?group_by=category', { silent: true })
      ]);
      Array.prototype.forEach.call(root.querySelectorAll('[data-figure]'), function (el) {
        var v = answers[0][el.dataset.figure];
        el.textContent = 'money' in el.dataset ? fmt.money(v) : fmt.number(v, 0);
      });
      fuel.show(answers[1].grouped);
    } catch (e) {
      ZORV.toast((e && e.message) || 'Não foi possível carregar os relatórios.', 'danger');
    } finally {
      root.setAttribute('data-loading', 'false');
    }
  }
  document.getElementById('wr-print').addEventListener('click', function () { window.print(); });
  load();
})();
