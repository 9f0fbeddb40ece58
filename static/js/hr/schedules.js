/* ZORV-PCM — Turnos e escalas page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var shifts = [];
  var schedules = [];
  var people = {};
  var editingShift = null;
  // A short list above another: while it loads it holds one row (what the page's first paint
  // gave it), so the list of schedules under it on a phone does not move down.
  var shiftTable = ZORV.table('#sh-table', { emptyText: 'Nenhum turno cadastrado', skeleton: 1 });
  var PAGE = 50;
  var scheduleTable = ZORV.table('#sc-table', { countEl: '#sc-count', emptyText: 'Nenhuma escala cadastrada', skeleton: PAGE });
  var scheduleList = null;

  function shiftName(id) {
    var s = shifts.find(function (x) { return x.id === id; });
    return s ? s.name + ' (' + s.start_time + '–' + s.end_time + ')' : 'Turno ' + id;
  }

  function renderShift(s) {
    return '<tr data-id="' + s.id + '"><td class="zorv-card-title fw-semibold">' + esc(s.name) + '</td>' +
      '<td>' + esc(s.start_time) + '</td><td>' + esc(s.end_time) + '</td><td class="text-end">' + esc(s.break_minutes == null ? 0 : s.break_minutes) + '</td>' +
      '<td class="text-end text-nowrap">' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" aria-label="Editar turno ' + esc(s.name) + '" title="Editar"><i class="bi bi-pencil" aria-hidden="true"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" aria-label="Excluir turno ' + esc(s.name) + '" title="Excluir"><i class="bi bi-trash" aria-hidden="true"></i></button></td></tr>';
  }

  function renderSchedule(s) {
    var e = people[s.employee_id];
    return '<tr data-id="' + s.id + '"><td class="zorv-card-title">' + esc(e ? ZORV.people.label(e) : 'Funcionário ' + s.employee_id) + '</td>' +
      '<td>' + esc(shiftName(s.shift_id)) + '</td>' +
      '<td data-sort-value="' + esc(s.valid_from) + '">' + ZORV.fmt.date(s.valid_from, false) + ' a ' + (s.valid_to ? ZORV.fmt.date(s.valid_to, false) : 'em aberto') + '</td>' +
      '<td class="text-end">' + ZORV.fmt.number(s.weekly_hours, 1) + '</td>' +
      '<td class="text-end"><button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" aria-label="Excluir escala" title="Excluir"><i class="bi bi-trash" aria-hidden="true"></i></button></td></tr>';
  }

  async function loadShifts() {
    try { shifts = await ZORV.api.get('/api/hr/shifts?limit=1000'); } catch (e) { shifts = []; }
    shiftTable.setRows(shifts, renderShift);
    document.getElementById('sc-f-shift').innerHTML = shifts.map(function (s) {
      return '<option value="' + s.id + '">' + esc(shiftName(s.id)) + '</option>';
    }).join('');
  }

  function loadSchedules() { return scheduleList && scheduleList.reload(); }

  var shiftDialog = ZORV.dialog('#sh-modal', {
    form: '#sh-form',
    onSubmit: async function (data) {
      if (data.break_minutes == null || data.break_minutes === '') data.break_minutes = 0;
      var r = editingShift ? await ZORV.api.put('/api/hr/shifts/' + editingShift.id, data, { silent: true })
        : await ZORV.api.post('/api/hr/shifts', data, { silent: true });
      if (r && r.queued) return;
      ZORV.toast(editingShift ? 'Turno atualizado' : 'Turno cadastrado', 'success');
      await loadShifts();
      loadSchedules();
    }
  });
  var scheduleDialog = ZORV.dialog('#sc-modal', {
    form: '#sc-form',
    onSubmit: async function (data) {
      var r = await ZORV.api.post('/api/hr/schedules', data, { silent: true });
      if (r && r.queued) return;
      ZORV.toast('Escala cadastrada', 'success');
      loadSchedules();
    }
  });

  document.getElementById('sh-new').addEventListener('click', function (ev) {
    editingShift = null;
    shiftDialog.open(ev.currentTarget);
    document.getElementById('sh-modal-title').textContent = 'Novo turno';
  });
  document.getElementById('sc-new').addEventListener('click', function (ev) {
    if (!shifts.length) { ZORV.toast('Cadastre um turno antes da escala.', 'warning'); return; }
    scheduleDialog.open(ev.currentTarget);
    document.getElementById('sc-modal-title').textContent = 'Nova escala';
  });
  document.getElementById('sh-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    var s = shifts.find(function (x) { return x.id === Number(btn.closest('tr').dataset.id); });
    if (!s) return;
    if (btn.dataset.act === 'edit') {
      editingShift = s;
      shiftDialog.open(btn);
      document.getElementById('sh-modal-title').textContent = 'Editar turno ' + s.name;
      ZORV.forms.fill(shiftDialog.form, s);
      return;
    }
    if (!confirm('Excluir o turno ' + s.name + '? As escalas que o usam continuam registradas.')) return;
    try { await ZORV.api.del('/api/hr/shifts/' + s.id, null, { silent: true }); ZORV.toast('Turno excluído', 'success'); loadShifts(); }
    catch (err) { ZORV.toast(err.message, 'danger'); }
  });
  document.getElementById('sc-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act="delete"]');
    if (!btn || !confirm('Excluir esta escala?')) return;
    try { await ZORV.api.del('/api/hr/schedules/' + btn.closest('tr').dataset.id, null, { silent: true }); ZORV.toast('Escala excluída', 'success'); loadSchedules(); }
    catch (err) { ZORV.toast(err.message, 'danger'); }
  });

  (async function start() {
    await Promise.all([ZORV.people.fill('#sc-employee', 'Todos', true), ZORV.people.fill('#sc-f-employee')]);
    people = await ZORV.people.byId();
    await loadShifts();
    scheduleList = ZORV.pagedList({
      table: scheduleTable, render: renderSchedule, form: '#sc-filters', pager: '#sc-pager', limit: PAGE,
      fetch: function (values, skip, limit) {
        return ZORV.api.get('/api/hr/schedules' + ZORV.query({ employee_id: values.employee_id, skip: skip, limit: limit }));
      },
      onRows: function (page) { schedules = page; }
    });
  })();
})();
