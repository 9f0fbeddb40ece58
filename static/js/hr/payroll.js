/* ZORV-PCM — Folha de pagamento page: entries by employee and month, with totals. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var money = ZORV.fmt.money;
  var PAGE = 50;
  var rows = [];
  var people = {};
  var list = null;
  var table = ZORV.table('#pay-table', { countEl: '#pay-count', emptyText: 'Nenhum lançamento na folha', skeleton: PAGE });

  function render(p) {
    var e = people[p.employee_id];
    return '<tr data-id="' + p.id + '"><td class="zorv-card-title">' + esc(e ? ZORV.people.label(e) : 'Funcionário ' + p.employee_id) + '</td>' +
      '<td>' + esc(p.period) + '</td>' +
      '<td class="text-end" data-sort-value="' + p.base_salary + '">' + money(p.base_salary) + '</td>' +
      '<td class="text-end" data-sort-value="' + p.overtime_hours + '">' + ZORV.fmt.number(p.overtime_hours, 2) + '</td>' +
      '<td class="text-end" data-sort-value="' + p.overtime_value + '">' + money(p.overtime_value) + '</td>' +
      '<td class="text-end" data-sort-value="' + p.deductions + '">' + money(p.deductions) + '</td>' +
      '<td class="text-end fw-semibold" data-sort-value="' + p.net_pay + '">' + money(p.net_pay) + '</td>' +
      '<td data-sort-value="' + esc(p.processed_at) + '">' + ZORV.fmt.date(p.processed_at, true) + '</td>' +
      '<td class="text-end"><button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" aria-label="Excluir lançamento" title="Excluir"><i class="bi bi-trash" aria-hidden="true"></i></button></td></tr>';
  }

  // The sums of the entries listed; when the list has more than one page they say so.
  function totals() {
    document.getElementById('pay-t-scope').hidden = document.getElementById('pay-pager').hidden;
    var sum = function (k) { return rows.reduce(function (t, p) { return t + (Number(p[k]) || 0); }, 0); };
    document.getElementById('pay-t-base').textContent = money(sum('base_salary'));
    document.getElementById('pay-t-overtime').textContent = money(sum('overtime_value'));
    document.getElementById('pay-t-deductions').textContent = money(sum('deductions'));
    document.getElementById('pay-t-net').textContent = money(sum('net_pay'));
  }

  function load() { if (list) list.reload(); }

  var dialog = ZORV.dialog('#pay-modal', {
    form: '#pay-form',
    onSubmit: async function (data) {
      ['base_salary', 'overtime_value', 'net_pay', 'overtime_hours', 'deductions'].forEach(function (k) {
        if (data[k] === '' || data[k] == null) delete data[k];
      });
      var r = await ZORV.api.post('/api/hr/payrolls', data, { silent: true });
      if (r && r.queued) return;
      ZORV.toast('Lançamento registrado: líquido ' + money(r.net_pay), 'success');
      load();
    }
  });

  document.getElementById('pay-new').addEventListener('click', function (ev) {
    dialog.open(ev.currentTarget);
    var shown = list ? list.values : {};
    if (shown.period) document.getElementById('pay-f-period').value = shown.period;
    if (shown.employee_id) document.getElementById('pay-f-employee').value = shown.employee_id;
  });
  document.getElementById('pay-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act="delete"]');
    if (!btn || !confirm('Excluir este lançamento da folha?')) return;
    try { await ZORV.api.del('/api/hr/payrolls/' + btn.closest('tr').dataset.id, null, { silent: true }); ZORV.toast('Lançamento excluído', 'success'); load(); }
    catch (err) { ZORV.toast(err.message, 'danger'); }
  });

  (async function start() {
    await Promise.all([ZORV.people.fill('#pay-employee', 'Todos', true), ZORV.people.fill('#pay-f-employee')]);
    people = await ZORV.people.byId();
    // Newest first, a page at a time; employee and month are the route's filters, kept in the address.
    list = ZORV.pagedList({
      table: table, render: render, form: '#pay-filters', pager: '#pay-pager', limit: PAGE,
      fetch: function (values, skip, limit) {
        return ZORV.api.get('/api/hr/payrolls' + ZORV.query(Object.assign({}, values, { skip: skip, limit: limit })));
      },
      onRows: function (page) { rows = page; totals(); }
    });
  })();
})();
