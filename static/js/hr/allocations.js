/* ZORV-PCM — Alocações page: employees allocated to projects and sites. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var people = {};
  var PAGE = 50;
  var table = ZORV.table('#al-table', { countEl: '#al-count', emptyText: 'Nenhuma alocação registrada', skeleton: PAGE });
  var list = null;

  function render(a) {
    var e = people[a.employee_id];
    return '<tr data-id="' + a.id + '"><td class="zorv-card-title">' + esc(e ? ZORV.people.label(e) : 'Funcionário ' + a.employee_id) + '</td>' +
      '<td class="fw-semibold">' + esc(a.project_code) + '</td>' +
      '<td data-sort-value="' + esc(a.start_date) + '">' + ZORV.fmt.date(a.start_date, false) + '</td>' +
      '<td data-sort-value="' + esc(a.end_date || '') + '">' + (a.end_date ? ZORV.fmt.date(a.end_date, false) : 'em aberto') + '</td>' +
      '<td class="text-end">' + ZORV.fmt.percent(a.allocation_percent, 1) + '</td>' +
      '<td class="text-end"><button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" aria-label="Excluir alocação" title="Excluir"><i class="bi bi-trash" aria-hidden="true"></i></button></td></tr>';
  }

  function load() { return list && list.reload(); }

  var dialog = ZORV.dialog('#al-modal', {
    form: '#al-form',
    onSubmit: async function (data) {
      var r = await ZORV.api.post('/api/hr/allocations', data, { silent: true });
      if (r && r.queued) return;
      ZORV.toast('Alocação registrada', 'success');
      load();
    }
  });
  document.getElementById('al-new').addEventListener('click', function (ev) { dialog.open(ev.currentTarget); });
  document.getElementById('al-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act="delete"]');
    if (!btn || !confirm('Excluir esta alocação?')) return;
    try { await ZORV.api.del('/api/hr/allocations/' + btn.closest('tr').dataset.id, null, { silent: true }); ZORV.toast('Alocação excluída', 'success'); load(); }
    catch (err) { ZORV.toast(err.message, 'danger'); }
  });

  (async function start() {
    await Promise.all([ZORV.people.fill('#al-employee', 'Todos', true), ZORV.people.fill('#al-f-employee')]);
    people = await ZORV.people.byId();
    list = ZORV.pagedList({
      table: table, render: render, form: '#al-filters', pager: '#al-pager', limit: PAGE,
      fetch: function (values, skip, limit) {
        return ZORV.api.get('/api/hr/allocations' + ZORV.query({ employee_id: values.employee_id, project_code: values.project_code, skip: skip, limit: limit }));
      },
      onRows: function (page) { rows = page; }
    });
  })();
})();
