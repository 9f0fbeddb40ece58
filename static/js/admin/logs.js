/* ZORV-PCM — Auditoria page. */
ZORV.ready(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var csvLink = document.getElementById('logs-csv');
  var PAGE = 50;
  var table = ZORV.table('#logs-table', { emptyText: 'Nenhum registro encontrado', skeleton: PAGE });

  function changesText(text) {
    if (!text) return '';
    try { return JSON.stringify(JSON.parse(text)); } catch (e) { return text; }
  }

  function render(r) {
    var changes = changesText(r.changes);
    return '<tr>' +
      '<td>' + r.id + '</td>' +
      '<td class="text-nowrap" data-sort-value="' + esc(r.created_at || '') + '">' + esc(ZORV.fmt.utc(r.created_at)) + '</td>' +
      '<td>' + (r.user_id == null ? '<span class="text-body-secondary">sistema</span>' : esc(r.user_id)) + '</td>' +
      '<td class="zorv-truncate zorv-narrow"><code>' + esc(r.action) + '</code></td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(r.entity || '') + '</td>' +
      '<td>' + esc(r.entity_id == null ? '' : r.entity_id) + '</td>' +
      '<td class="small zorv-truncate zorv-long" title="' + esc(changes) + '">' + esc(changes) + '</td>' +
      '</tr>';
  }

  // The route filters and answers the newest 1000 matching rows at once; the page cuts them
  // into pages. API requests are left out unless asked for.
  var FILTERS = ['user_id', 'action', 'entity', 'start_date', 'end_date'];
  ZORV.pagedList({
    table: table, render: render, form: '#logs-filter', pager: '#logs-pager', limit: PAGE, count: '#logs-count',
    send: FILTERS,
    rows: function (sent) {
      // A date picked as "Até" includes that whole day.
      var q = Object.assign({}, sent, sent.end_date ? { end_date: sent.end_date + 'T23:59:59.999999' } : {});
      csvLink.href = '/api/admin/audit-logs' + ZORV.query(Object.assign({}, q, { format: 'csv' }));
      return ZORV.api.get('/api/admin/audit-logs' + ZORV.query(q)).then(function (res) { return res.items || []; });
    },
    match: function (r, v) { return !!v.show_requests || r.action !== 'http_request'; }
  });
});
