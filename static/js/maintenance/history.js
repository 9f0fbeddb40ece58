/* ZORV-PCM — Histórico de manutenção page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var table = ZORV.table('#hist-table', { search: '#hist-search', countEl: '#hist-count', emptyText: 'Nenhuma ordem de serviço fechada' });
  function render(w) {
    return '<tr><td class="fw-semibold">' + w.id + '</td><td>' + esc(w.title) + '<div class="small text-body-secondary">' + esc(w.description || '') + '</div></td>' +
      '<td>' + esc(w.equipment_name) + '</td><td>' + esc(w.equipment_model || '—') + '</td><td>' + esc(w.type) + '</td><td>' + esc(w.priority || '—') + '</td>' +
      '<td>' + esc(w.assigned_to || w.requested_by || '—') + '</td>' +
      '<td data-sort-value="' + esc(w.created_at || '') + '">' + ZORV.fmt.date(w.created_at) + '</td>' +
      '<td data-sort-value="' + esc(w.completed_at || '') + '">' + ZORV.fmt.date(w.completed_at) + '</td>' +
      '<td class="text-end">' + ZORV.fmt.number(w.actual_hours) + '</td>' +
      '<td class="text-end" data-sort-value="' + (w.cost || 0) + '">' + ZORV.fmt.money(w.cost) + '</td></tr>';
  }
  ZORV.api.get('/api/maintenance/history/list').then(function (rows) {
    table.setRows(rows, render);
    var hours = 0, cost = 0, preventive = 0;
    rows.forEach(function (w) { hours += Number(w.actual_hours || 0); cost += Number(w.cost || 0); if (w.type === 'Preventiva') preventive++; });
    document.getElementById('sum-count').textContent = rows.length;
    document.getElementById('sum-hours').textContent = ZORV.fmt.number(hours) + ' h';
    document.getElementById('sum-cost').textContent = ZORV.fmt.money(cost);
    document.getElementById('sum-preventive').textContent = preventive;
  }).catch(function () { table.setRows([], render); });
})();
