/* ZORV-PCM — Cronograma de manutenção page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var table = ZORV.table('#sch-table', { search: '#sch-search', countEl: '#sch-count', emptyText: 'Nenhum plano ativo' });
  var units = { 'Horímetro': 'h', 'Horas': 'h', 'Tempo': ' dias', days: ' dias', weeks: ' semanas', months: ' meses' };
  function due(next) {
    if (!next) return '<span class="text-body-secondary">Sem data</span>';
    var days = Math.floor((new Date(next) - new Date()) / 86400000);
    if (days < 0) return '<span class="badge text-bg-danger">Vencida há ' + ZORV.plural(-days, 'dia', 'dias') + '</span>';
    if (days <= 7) return '<span class="badge text-bg-warning">Em ' + ZORV.plural(days, 'dia', 'dias') + '</span>';
    return '<span class="badge text-bg-success">Em dia</span>';
  }
  var fleet = {};
  function render(p) {
    var eq = fleet[p.equipment_id];
    return '<tr><td class="fw-semibold">' + esc(p.name) + '<div class="small text-body-secondary">' + esc(p.description || '') + '</div></td>' +
      '<td>' + esc(eq ? ZORV.equipment.label(eq) : p.equipment_name) + '</td><td>' + esc(p.type) + '</td>' +
      '<td data-sort-value="' + esc(p.interval_value) + '">' + ZORV.fmt.number(p.interval_value, 2) + esc(units[p.interval_type] || ' ' + (p.interval_type || '')) + '</td>' +
      '<td data-sort-value="' + esc(p.last_execution || '') + '">' + ZORV.fmt.date(p.last_execution, false) + '</td>' +
      '<td data-sort-value="' + esc(p.next_execution || '') + '">' + ZORV.fmt.date(p.next_execution, false) + '</td>' +
      '<td>' + due(p.next_execution) + '</td></tr>';
  }
  Promise.all([ZORV.api.get('/api/maintenance/schedules/list'), ZORV.equipment.byId()]).then(function (answers) {
    fleet = answers[1];
    table.setRows(answers[0], render);
  }).catch(function () { table.setRows([], render); });
})();
