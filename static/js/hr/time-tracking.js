/* ZORV-PCM — Controle de ponto page: punches in and out, listed by employee and period. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var people = {};
  var shown = {};
  var table = ZORV.table('#tc-table', { countEl: '#tc-count', emptyText: 'Nenhuma marcação no período' });
  var form = document.getElementById('tc-form');

  function render(p) {
    var e = people[p.employee_id];
    var tag = p.action === 'in' ? ZORV.badge('Entrada', 'success') : ZORV.badge('Saída', 'warning');
    return '<tr><td class="zorv-card-title">' + esc(e ? ZORV.people.label(e) : 'Funcionário ' + p.employee_id) + '</td>' +
      '<td data-sort-value="' + esc(p.timestamp) + '">' + ZORV.fmt.date(p.timestamp, true) + '</td>' +
      '<td>' + tag + '</td><td>' + esc(p.source || '') + '</td><td class="zorv-truncate" title="' + esc(p.note || '') + '">' + esc(p.note || '') + '</td></tr>';
  }

  // The period is chosen on the page; the list route filters by employee.
  function inPeriod(p) {
    var day = String(p.timestamp || '').slice(0, 10);
    return (!shown.from || day >= shown.from) && (!shown.to || day <= shown.to);
  }

  async function load() {
    try { rows = await ZORV.api.get('/api/hr/timeclock' + ZORV.query({ employee_id: shown.employee_id, limit: 1000 })); }
    catch (e) { rows = []; }
    table.setRows(rows.filter(inPeriod), render);
  }

  form.addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-action]');
    if (!btn) return;
    var data = ZORV.forms.serialize(form);
    if (!data.employee_id) { ZORV.toast('Selecione o funcionário.', 'warning'); return; }
    data.action = btn.dataset.action;
    data.source = 'web';
    ZORV.forms.busy(btn, true, 'Registrando…');
    try {
      var r = await ZORV.api.post('/api/hr/timeclock', data, { silent: true });
      if (!(r && r.queued)) ZORV.toast((data.action === 'in' ? 'Entrada' : 'Saída') + ' registrada às ' + ZORV.fmt.date(r.timestamp, true), 'success');
      document.getElementById('tc-f-note').value = '';
      load();
    } catch (err) { ZORV.toast(err.message, 'danger'); }
    finally { ZORV.forms.busy(btn, false); }
  });

  (async function start() {
    await Promise.all([ZORV.people.fill('#tc-employee', 'Todos', true), ZORV.people.fill('#tc-f-employee')]);
    people = await ZORV.people.byId();
    ZORV.filters('#tc-filters', function (values) { shown = values; load(); });
  })();
})();
