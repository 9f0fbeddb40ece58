/* ZORV-PCM — Erros registrados page. */
ZORV.ready(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var csvLink = document.getElementById('errors-csv');
  var PAGE = 50;
  var table = ZORV.table('#errors-table', { emptyText: 'Nenhuma falha encontrada', skeleton: PAGE });

  function statusBadge(status) {
    return status === 'resolved'
      ? '<span class="badge text-bg-success">Resolvido</span>'
      : '<span class="badge text-bg-danger">Aberto</span>';
  }

  function render(r) {
    var status = r.status || 'open';
    var next = status === 'resolved' ? 'open' : 'resolved';
    return '<tr data-id="' + r.id + '">' +
      '<td>' + r.id + '</td>' +
      '<td class="text-nowrap" data-sort-value="' + esc(r.created_at || '') + '">' + esc(ZORV.fmt.utc(r.created_at)) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(r.module || '') + '</td>' +
      '<td class="zorv-truncate zorv-narrow"><code>' + esc(r.error_type || '') + '</code></td>' +
      '<td class="small zorv-truncate zorv-long" title="' + esc(r.stack ? r.message + '\n\n' + r.stack : r.message) + '">' + esc(r.message) + '</td>' +
      '<td>' + statusBadge(status) + '</td>' +
      '<td class="text-end text-nowrap"><button type="button" class="btn btn-sm ' +
      (next === 'resolved' ? 'btn-outline-success' : 'btn-outline-secondary') + '" data-status="' + next + '">' +
      (next === 'resolved' ? '<i class="bi bi-check2-circle" aria-hidden="true"></i> Marcar resolvido' : '<i class="bi bi-arrow-counterclockwise" aria-hidden="true"></i> Reabrir') +
      '</button></td></tr>';
  }

  // The route filters (the search too) and answers the newest 1000 matching rows at once;
  // the page cuts them into pages.
  var list = ZORV.pagedList({
    table: table, render: render, form: '#errors-filter', pager: '#errors-pager', limit: PAGE, count: '#errors-count',
    send: ['search', 'module', 'error_type', 'status', 'start_date', 'end_date'],
    rows: function (sent) {
      // A date picked as "Até" includes that whole day.
      var q = Object.assign({}, sent, sent.end_date ? { end_date: sent.end_date + 'T23:59:59.999999' } : {});
      csvLink.href = '/api/admin/error-logs' + ZORV.query(Object.assign({}, q, { format: 'csv' }));
      return ZORV.api.get('/api/admin/error-logs' + ZORV.query(q)).then(function (res) { return res.items || []; });
    }
  });
  function load() { return list.reload(); }

  document.getElementById('errors-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('[data-status]');
    if (!btn) return;
    var id = btn.closest('tr').getAttribute('data-id');
    ZORV.forms.busy(btn, true);
    try {
      var res = await ZORV.api.post('/api/admin/error-logs/' + id + '/status', { status: btn.getAttribute('data-status') }, { queue: false });
      ZORV.toast(res.new_status === 'resolved' ? 'Falha marcada como resolvida.' : 'Falha reaberta.', 'success');
      load();
    } catch (err) {
      ZORV.forms.busy(btn, false);
    }
  });
});
