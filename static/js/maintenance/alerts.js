/* ZORV-PCM — Alertas preventivos page: what falls due, and "Abrir OS" from an alert. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var base = '/api/maintenance';
  var fleet = {};
  var PAGE = 50;
  var table = ZORV.table('#al-table', { emptyText: 'Nenhum alerta preventivo no momento', skeleton: PAGE });

  var SITUATION = { overdue: ['Vencido', 'danger'], upcoming: ['Próximo', 'warning'] };

  function render(a) {
    var eq = fleet[a.equipment_id];
    var name = eq ? ZORV.equipment.label(eq) : a.equipment_name;
    var sit = SITUATION[a.alert_type] || [a.alert_type || '—', 'secondary'];
    var order = a.existing_work_order
      ? '<a href="/maintenance/work-orders?search=' + encodeURIComponent(a.existing_work_order) + '">' + esc(a.existing_work_order) + '</a>'
      : '—';
    var action = a.existing_work_order
      ? ''
      : '<button type="button" class="btn btn-sm btn-primary" data-act="open" data-plan="' + a.plan_id + '">' +
        '<i class="bi bi-clipboard-plus" aria-hidden="true"></i> Abrir OS</button>';
    return '<tr data-plan="' + a.plan_id + '">' +
      '<td class="fw-semibold zorv-card-title zorv-truncate" title="' + esc(name) + '">' + esc(name) + '</td>' +
      '<td class="zorv-truncate" title="' + esc(a.description || a.maintenance_type || '') + '">' + esc(a.maintenance_type || '—') + '</td>' +
      '<td data-sort-value="' + (a.alert_type === 'overdue' ? 0 : 1) + '">' + ZORV.badge(sit[0], sit[1]) + '</td>' +
      '<td class="zorv-truncate" title="' + esc(a.message) + '">' + esc(a.message) + '</td>' +
      '<td>' + esc(a.next_due || (a.alert_type === 'overdue' ? 'Vencido há ' + ZORV.plural(a.overdue_amount, 'dia', 'dias') : '—')) + '</td>' +
      '<td>' + order + '</td>' +
      '<td class="text-end text-nowrap">' + action + '</td></tr>';
  }

  // The route answers every alert at once: the page cuts them into pages and filters them.
  async function read() {
    var answers = await Promise.all([ZORV.api.get(base + '/preventive-alerts'), ZORV.equipment.byId()]);
    var r = answers[0];
    fleet = answers[1];
    document.getElementById('al-summary').textContent = r.error
      ? 'Não foi possível calcular os alertas: ' + r.error
      : ZORV.plural(r.overdue_count || 0, 'vencido', 'vencidos') + ' · ' + ZORV.plural(r.upcoming_count || 0, 'próximo', 'próximos');
    return r.alerts || [];
  }

  document.querySelector('#al-table tbody').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act="open"]');
    if (!btn) return;
    ZORV.forms.busy(btn, true, 'Abrindo…');
    try {
      var r = await ZORV.api.post(base + '/generate-work-order-from-alert', { plan_id: Number(btn.dataset.plan) }, { silent: true });
      if (r && r.queued) return;
      ZORV.toast(r.message, r.work_order ? 'success' : 'info');
      load();
    } catch (err) {
      ZORV.toast(err.message, 'danger');
      ZORV.forms.busy(btn, false);
    }
  });

  ZORV.equipment.fill('#al-equipment', 'Todos');
  var list = ZORV.pagedList({
    table: table, render: render, form: '#al-filters', pager: '#al-pager', limit: PAGE, count: '#al-count',
    rows: read,
    match: function (a, v) {
      return (!v.situacao || a.alert_type === v.situacao) && (!v.equipment_id || String(a.equipment_id) === v.equipment_id);
    },
    text: function (a) { return ZORV.equipment.label(fleet[a.equipment_id]); }
  });
  function load() { return list.reload(); }
})();
