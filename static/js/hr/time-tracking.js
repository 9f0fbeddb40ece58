/* ZORV-PCM — Controle de ponto page: punches in and out, listed by employee and period. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var PAGE = 50;
  var people = {};
  var list = null;
  var table = ZORV.table('#tc-table', { countEl: '#tc-count', emptyText: 'Nenhuma marcação no período', skeleton: PAGE });
  var form = document.getElementById('tc-form');

  function render(p) {
    var e = people[p.employee_id];
    var tag = p.action === 'in' ? ZORV.badge('Entrada', 'success') : ZORV.badge('Saída', 'warning');
    return '<tr><td class="zorv-card-title">' + esc(e ? ZORV.people.label(e) : 'Funcionário ' + p.employee_id) + '</td>' +
      '<td data-sort-value="' + esc(p.timestamp) + '">' + ZORV.fmt.date(p.timestamp, true) + '</td>' +
      '<td>' + tag + '</td><td>' + esc(p.source || '') + '</td><td class="zorv-truncate" title="' + esc(p.note || '') + '">' + esc(p.note || '') + '</td></tr>';
  }

  function load() { if (list) list.reload(); }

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
    // Newest first, a page at a time; employee and period are the route's filters, kept in the address.
    list = ZORV.pagedList({
      table: table, render: render, form: '#tc-filters', pager: '#tc-pager', limit: PAGE,
      fetch: function (values, skip, limit) {
        return ZORV.api.get('/api/hr/timeclock' + ZORV.query(Object.assign({}, values, { skip: skip, limit: limit })));
      }
    });
  })();
})();
