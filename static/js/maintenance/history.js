/* ZORV-PCM — Histórico de manutenção page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var table = ZORV.table('#hist-table', { search: '#hist-search', countEl: '#hist-count', emptyText: 'Nenhuma ordem de serviço fechada' });
  // Orders are known by their number and equipment by its prefix: the closed orders of the
  // work order list (one call) give the numbers, the fleet the prefixes.
  var numbers = {};
  var fleet = {};
  function render(w) {
    var eq = fleet[w.equipment_id];
    var equipment = eq ? ZORV.equipment.label(eq) : w.equipment_name;
    var number = numbers[w.id];
    return '<tr><td class="fw-semibold zorv-card-title">' +
      (number ? '<a href="/maintenance/work-orders?number=' + encodeURIComponent(number) + '">' + esc(number) + '</a>' : '—') + '</td>' +
      '<td>' + esc(w.title) + '<div class="small text-body-secondary">' + esc(w.description || '') + '</div></td>' +
      '<td>' + esc(equipment) + '</td><td>' + esc(w.equipment_model || '—') + '</td><td>' + esc(w.type) + '</td><td>' + esc(w.priority || '—') + '</td>' +
      '<td>' + esc(w.assigned_to || w.requested_by || '—') + '</td>' +
      '<td data-sort-value="' + esc(w.created_at || '') + '">' + ZORV.fmt.date(w.created_at) + '</td>' +
      '<td data-sort-value="' + esc(w.completed_at || '') + '">' + ZORV.fmt.date(w.completed_at) + '</td>' +
      '<td class="text-end">' + ZORV.fmt.number(w.actual_hours) + '</td>' +
      '<td class="text-end" data-sort-value="' + (w.cost || 0) + '">' + ZORV.fmt.money(w.cost) + '</td></tr>';
  }
  Promise.all([
    ZORV.api.get('/api/maintenance/history/list'),
    ZORV.api.get('/api/maintenance/api/work-orders?status=Fechada&limit=100000', { silent: true }).catch(function () { return []; }),
    ZORV.equipment.byId()
  ]).then(function (answers) {
    var rows = answers[0];
    answers[1].forEach(function (w) { numbers[w.id] = w.number; });
    fleet = answers[2];
    table.setRows(rows, render);
    var hours = 0, cost = 0, preventive = 0;
    rows.forEach(function (w) { hours += Number(w.actual_hours || 0); cost += Number(w.cost || 0); if (w.type === 'Preventiva') preventive++; });
    document.getElementById('sum-count').textContent = ZORV.fmt.number(rows.length, 0);
    document.getElementById('sum-hours').textContent = ZORV.fmt.number(hours) + ' h';
    document.getElementById('sum-cost').textContent = ZORV.fmt.money(cost);
    document.getElementById('sum-preventive').textContent = ZORV.fmt.number(preventive, 0);
  }).catch(function () { table.setRows([], render); });
})();
