/* ZORV-PCM — Cronograma de manutenção page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var PAGE = 50;
  var table = ZORV.table('#sch-table', { emptyText: 'Nenhum plano ativo', skeleton: PAGE });
  var units = { 'Horímetro': 'h', 'Horas': 'h', 'Tempo': ' dias', days: ' dias', weeks: ' semanas', months: ' meses' };

  // Where a plan stands: past its next execution, due within a week, on time, or without a date.
  function situation(next) {
    if (!next) return { key: 'sem_data' };
    var days = Math.floor((new Date(next) - new Date()) / 86400000);
    if (days < 0) return { key: 'vencida', days: -days };
    return { key: days <= 7 ? 'proxima' : 'em_dia', days: days };
  }
  function due(next) {
    var s = situation(next);
    if (s.key === 'sem_data') return '<span class="text-body-secondary">Sem data</span>';
    if (s.key === 'vencida') return '<span class="badge text-bg-danger">Vencida há ' + ZORV.plural(s.days, 'dia', 'dias') + '</span>';
    if (s.key === 'proxima') return '<span class="badge text-bg-warning">Em ' + ZORV.plural(s.days, 'dia', 'dias') + '</span>';
    return '<span class="badge text-bg-success">Em dia</span>';
  }
  var fleet = {};
  function equipmentOf(p) {
    var eq = fleet[p.equipment_id];
    return eq ? ZORV.equipment.label(eq) : p.equipment_name;
  }
  function render(p) {
    var about = p.description ? p.name + ' — ' + p.description : p.name;
    return '<tr><td class="fw-semibold zorv-card-title zorv-truncate zorv-wide" title="' + esc(about) + '">' + esc(p.name) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(equipmentOf(p)) + '</td><td>' + esc(p.type) + '</td>' +
      '<td data-sort-value="' + esc(p.interval_value) + '">' + ZORV.fmt.number(p.interval_value, 2) + esc(units[p.interval_type] || ' ' + (p.interval_type || '')) + '</td>' +
      '<td data-sort-value="' + esc(p.last_execution || '') + '">' + ZORV.fmt.date(p.last_execution, false) + '</td>' +
      '<td data-sort-value="' + esc(p.next_execution || '') + '">' + ZORV.fmt.date(p.next_execution, false) + '</td>' +
      '<td>' + due(p.next_execution) + '</td></tr>';
  }

  ZORV.equipment.fill('#sch-equipment', 'Todos');
  // The route answers every active plan at once: the page cuts them into pages and filters them.
  ZORV.pagedList({
    table: table, render: render, form: '#sch-filters', pager: '#sch-pager', limit: PAGE, count: '#sch-count',
    rows: function () {
      return Promise.all([ZORV.api.get('/api/maintenance/schedules/list'), ZORV.equipment.byId()]).then(function (answers) {
        fleet = answers[1];
        return answers[0];
      });
    },
    match: function (p, v) {
      return (!v.equipment_id || String(p.equipment_id) === v.equipment_id) &&
        (!v.situacao || situation(p.next_execution).key === v.situacao) &&
        ZORV.inPeriod(p.next_execution, v.start_date, v.end_date);
    },
    text: equipmentOf
  });
})();
