/* ZORV-PCM — Erros registrados page. */
ZORV.ready(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var form = document.getElementById('errors-filter');
  var csvLink = document.getElementById('errors-csv');
  var table = ZORV.table('#errors-table', { countEl: '#errors-count', emptyText: 'Nenhuma falha encontrada' });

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
      '<td>' + esc(r.module || '') + '</td>' +
      '<td><code>' + esc(r.error_type || '') + '</code></td>' +
      '<td class="small"><div style="max-width:48rem;word-break:break-word">' + esc(r.message) + '</div>' +
      (r.stack ? '<details class="mt-1"><summary>Rastreamento</summary><pre class="small mb-0" style="white-space:pre-wrap">' + esc(r.stack) + '</pre></details>' : '') +
      '</td>' +
      '<td>' + statusBadge(status) + '</td>' +
      '<td class="text-end text-nowrap"><button type="button" class="btn btn-sm ' +
      (next === 'resolved' ? 'btn-outline-success' : 'btn-outline-secondary') + '" data-status="' + next + '">' +
      (next === 'resolved' ? '<i class="bi bi-check2-circle" aria-hidden="true"></i> Marcar resolvido' : '<i class="bi bi-arrow-counterclockwise" aria-hidden="true"></i> Reabrir') +
      '</button></td></tr>';
  }

  async function load() {
    var q = query();
    var exportQuery = new URLSearchParams(q);
    exportQuery.set('format', 'csv');
    csvLink.href = '/api/admin/error-logs?' + exportQuery.toString();
    var res = await ZORV.api.get('/api/admin/error-logs?' + q.toString());
    table.setRows(res.items || [], render);
  }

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

  form.addEventListener('submit', function (ev) { ev.preventDefault(); load(); });
  form.addEventListener('change', function () { load(); });
  load();
});
