/* ZORV-PCM — Auditoria page. */
ZORV.ready(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var form = document.getElementById('logs-filter');
  var csvLink = document.getElementById('logs-csv');
  var hideRequests = document.getElementById('f-hide-requests');
  var table = ZORV.table('#logs-table', { countEl: '#logs-count', emptyText: 'Nenhum registro encontrado' });

  // A date picked as "Até" includes that whole day.
  function query() {
    var p = new URLSearchParams();
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || !el.value.trim()) return;
      var v = el.value.trim();
      if (el.name === 'end_date') v += 'T23:59:59.999999';
      p.set(el.name, v);
    });
    return p;
  }

  function changesText(text) {
    if (!text) return '';
    try { return JSON.stringify(JSON.parse(text), null, 1); } catch (e) { return text; }
  }

  function render(r) {
    return '<tr>' +
      '<td>' + r.id + '</td>' +
      '<td class="text-nowrap" data-sort-value="' + esc(r.created_at || '') + '">' + esc(ZORV.fmt.utc(r.created_at)) + '</td>' +
      '<td>' + (r.user_id == null ? '<span class="text-body-secondary">sistema</span>' : esc(r.user_id)) + '</td>' +
      '<td><code>' + esc(r.action) + '</code></td>' +
      '<td>' + esc(r.entity || '') + '</td>' +
      '<td>' + esc(r.entity_id == null ? '' : r.entity_id) + '</td>' +
      '<td class="small"><div style="max-width:48rem;white-space:pre-wrap;word-break:break-word">' + esc(changesText(r.changes)) + '</div></td>' +
      '</tr>';
  }

  async function load() {
    var q = query();
    var exportQuery = new URLSearchParams(q);
    exportQuery.set('format', 'csv');
    csvLink.href = '/api/admin/audit-logs?' + exportQuery.toString();
    var res = await ZORV.api.get('/api/admin/audit-logs?' + q.toString());
    var items = (res.items || []).filter(function (r) { return !hideRequests.checked || r.action !== 'http_request'; });
    table.setRows(items, render);
  }

  form.addEventListener('submit', function (ev) { ev.preventDefault(); load(); });
  hideRequests.addEventListener('change', load);
  load();
});
