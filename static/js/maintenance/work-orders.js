/* ZORV-PCM — Ordens de serviço page. */
(function () {
  'use strict';
  var base = '/api/maintenance';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var editing = null;
  var logging = null;
  var PAGE = 50;
  var table = ZORV.table('#wo-table', { search: '#wo-search', countEl: '#wo-count', emptyText: 'Nenhuma ordem de serviço encontrada', skeleton: PAGE });
  var now = ZORV.businessNow();
  // Links from other pages open the list on one order: /maintenance/work-orders?search=100022
  var wanted = new URLSearchParams(window.location.search).get('search');
  if (wanted) {
    document.getElementById('wo-search').value = wanted;
    var numberField = document.getElementById('flt-number');
    if (/^\d+$/.test(wanted.trim()) && !numberField.value) numberField.value = wanted.trim();
  }
  // Focus to the first field and back to the opener, Esc closes.
  var woModal = ZORV.dialog('#wo-modal', { reset: false });
  var logModal = ZORV.dialog('#log-modal', { reset: false });

  var statusBadge = ZORV.badge;
  var priorityBadge = ZORV.badge;
  // A 422 beside each refused field, in Portuguese; anything else in the form's box.
  function showError(el, err) { ZORV.forms.showErrors(el.closest('form'), err); }

  // An order opened without a connection, shown until it is sent (it has no number yet).
  var fleetById = {};
  ZORV.equipment.byId().then(function (m) { fleetById = m; });
  function renderPending(w) {
    var eq = fleetById[w.equipment_id];
    return '<tr class="zorv-pending-row" data-pending>' +
      '<td class="fw-semibold zorv-card-title">' + ZORV.pending.mark() + '</td>' +
      '<td class="zorv-truncate zorv-wide" title="' + esc(w.title) + '">' + esc(w.title) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(eq ? ZORV.equipment.label(eq) : '—') + '</td>' +
      '<td>' + esc(w.type || '—') + '</td>' +
      '<td>' + priorityBadge(w.priority) + '</td>' +
      '<td>' + statusBadge('Aberta') + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(w.assigned_to || '—') + '</td>' +
      '<td>—</td>' + dueCell(w) + '<td class="text-end zorv-xl">—</td>' +
      '<td class="text-end text-nowrap"><button type="button" class="btn btn-sm btn-outline-secondary" data-act="pending" ' +
      'title="Ver operações pendentes" aria-label="Ver operações pendentes"><i class="bi bi-cloud-upload"></i></button></td></tr>';
  }

  function render(w) {
    if (w._pending) return renderPending(w);
    return '<tr data-id="' + w.id + '">' +
      '<td class="fw-semibold zorv-card-title">' + esc(w.number) + '</td>' +
      '<td class="zorv-truncate zorv-wide" title="' + esc(w.title) + '">' + esc(w.title) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(w.equipment_prefix ? w.equipment_prefix + ' · ' + w.equipment_name : w.equipment_name) + '</td>' +
      '<td>' + esc(w.type) + '</td>' +
      '<td>' + priorityBadge(w.priority) + '</td>' +
      '<td>' + statusBadge(w.status) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(w.technician_name || '—') + '</td>' +
      '<td data-sort-value="' + esc(w.created_at || '') + '" title="' + esc(ZORV.fmt.date(w.created_at)) + '">' + ZORV.fmt.date(w.created_at, false) + '</td>' +
      dueCell(w) +
      '<td class="text-end zorv-xl">' + ZORV.fmt.number(w.actual_hours) + ' / ' + ZORV.fmt.number(w.estimated_hours) + '</td>' +
      '<td class="text-end text-nowrap">' +
      (w.status === 'Aberta' ? '<button type="button" class="btn btn-sm btn-outline-warning me-1" data-act="start" title="Iniciar" aria-label="Iniciar"><i class="bi bi-play-fill"></i></button>' : '') +
      (w.status !== 'Fechada' ? '<button type="button" class="btn btn-sm btn-outline-success me-1" data-act="close" title="Fechar OS" aria-label="Fechar OS"><i class="bi bi-check2-square"></i></button>' : '') +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="logs" title="Apontar horas" aria-label="Apontar horas"><i class="bi bi-stopwatch"></i></button>' +
      '<a class="btn btn-sm btn-outline-secondary me-1" href="' + base + '/api/work-orders/' + w.id + '/print" data-pdf data-filename="os_' + esc(w.number || String(w.id)) + '.pdf" title="Imprimir" aria-label="Imprimir a OS ' + esc(w.number) + '"><i class="bi bi-printer"></i></a>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" title="Editar" aria-label="Editar"><i class="bi bi-pencil"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" title="Excluir" aria-label="Excluir"><i class="bi bi-trash"></i></button>' +
      '</td></tr>';
  }

  // The due date, marked when it has passed on an order not yet closed.
  function dueCell(w) {
    if (!w.due_date) return '<td data-sort-value="">—</td>';
    var late = w.status !== 'Fechada' && String(w.due_date).slice(0, 19) < now;
    var day = ZORV.fmt.date(w.due_date, false);
    if (!late) return '<td data-sort-value="' + esc(w.due_date) + '" title="' + esc(ZORV.fmt.date(w.due_date)) + '">' + day + '</td>';
    return '<td data-sort-value="' + esc(w.due_date) + '" data-overdue title="Prazo vencido: ' + esc(ZORV.fmt.date(w.due_date)) + '">' +
      '<span class="badge text-bg-danger"><i class="bi bi-exclamation-triangle-fill" aria-hidden="true"></i> ' +
      '<span class="visually-hidden">Vencida: </span>' + day + '</span></td>';
  }

  // Newest first (the route lists them so), a page at a time, filtered as the address says.
  var list = ZORV.pagedList({
    pending: { method: 'POST', path: /\/api\/maintenance\/api\/work-orders$/, row: function (e) { return Object.assign({}, e.data); } },
    table: table, render: render, form: '#wo-filters', pager: '#wo-pager', limit: PAGE,
    fetch: function (values, skip, limit) {
      now = ZORV.businessNow();
      return ZORV.api.get(base + '/api/work-orders' + ZORV.query(Object.assign({}, values, { skip: skip, limit: limit })));
    },
    onRows: function (page) { rows = page; }
  });
  function load() { return list.reload(); }

  function options(select, items, value, label) {
    items.forEach(function (it) {
      var o = document.createElement('option');
      o.value = it[value];
      o.textContent = label(it);
      select.appendChild(o);
    });
  }

  async function loadChoices() {
    try {
      // Equipment by prefix, as it is known on site; a filter from the address is kept.
      await ZORV.equipment.fill('#flt-equipment', 'Todos');
      await ZORV.equipment.fill('#f-equipment', 'Selecione…');
      var techs = await ZORV.api.get(base + '/api/technicians/list/active');
      var techFilter = document.getElementById('flt-technician');
      options(techFilter, techs, 'id', function (t) { return t.name; });
      if (techFilter.dataset.value) techFilter.value = techFilter.dataset.value;
      options(document.getElementById('f-technician'), techs, 'id', function (t) { return t.name + ' (' + t.function + ')'; });
      var names = document.getElementById('technician-names');
      techs.forEach(function (t) { var o = document.createElement('option'); o.value = t.name; names.appendChild(o); });
    } catch (err) { /* the toast already told the user */ }
  }

  function openForm(w, opener) {
    var form = document.getElementById('wo-form');
    form.reset();
    ZORV.forms.clearErrors(form);
    editing = w ? w.id : null;
    document.getElementById('wo-modal-title').textContent = w ? 'Editar OS ' + w.number : 'Nova ordem de serviço';
    form.querySelectorAll('[data-new-only]').forEach(function (el) {
      el.hidden = !!w;
      el.querySelectorAll('input,select,textarea').forEach(function (i) { i.disabled = !!w; });
    });
    form.querySelectorAll('[data-edit-only]').forEach(function (el) {
      el.hidden = !w;
      el.querySelectorAll('input,select,textarea').forEach(function (i) { i.disabled = !w; });
    });
    if (w) ZORV.forms.fill(form, w);
    woModal.open(opener);
  }

  ZORV.forms.onSubmit(document.getElementById('wo-form'), async function (data, form) {
    var errorEl = document.getElementById('wo-form-error');
    ZORV.forms.clearErrors(form);
    Object.keys(data).forEach(function (k) { if (data[k] === null || data[k] === '') delete data[k]; });
    try {
      if (editing) {
        await ZORV.api.put(base + '/api/work-orders/' + editing, data, { silent: true });
        ZORV.toast('Ordem de serviço atualizada', 'success');
      } else {
        var created = await ZORV.api.post(base + '/api/work-orders', data, { silent: true, label: 'Abertura de OS: ' + (data.title || '') });
        ZORV.toast(created && created.number ? 'OS ' + created.number + ' aberta' : 'Ordem de serviço registrada', 'success');
      }
      woModal.close();
      load();
    } catch (err) { showError(errorEl, err); }
  });

  async function openLogs(w, opener) {
    logging = w;
    document.getElementById('log-modal-title').textContent = 'Apontamento de horas · OS ' + w.number;
    document.getElementById('log-form').reset();
    ZORV.forms.clearErrors(document.getElementById('log-form'));
    var body = document.querySelector('#log-table tbody');
    body.innerHTML = '<tr><td colspan="5"><span class="spinner-border spinner-border-sm"></span> Carregando…</td></tr>';
    if (opener !== undefined) logModal.open(opener);
    try {
      var logs = await ZORV.api.get(base + '/api/work-orders/' + w.id + '/time-logs');
      body.innerHTML = logs.length ? logs.map(function (l) {
        return '<tr><td>' + esc(l.technician) + '</td><td>' + ZORV.fmt.date(l.start_time) + '</td><td>' + ZORV.fmt.date(l.end_time) +
          '</td><td class="text-end">' + ZORV.fmt.number(l.hours_worked) + '</td><td>' + esc(l.activity_description || '') + '</td></tr>';
      }).join('') : '<tr><td colspan="5" class="text-body-secondary">Nenhum apontamento ainda.</td></tr>';
    } catch (err) { body.innerHTML = ''; }
  }

  ZORV.forms.onSubmit(document.getElementById('log-form'), async function (data, form) {
    var errorEl = document.getElementById('log-form-error');
    ZORV.forms.clearErrors(form);
    try {
      await ZORV.api.post(base + '/api/work-orders/' + logging.id + '/time-logs', data, { silent: true });
      ZORV.toast('Horas lançadas', 'success');
      openLogs(logging);
      load();
    } catch (err) { showError(errorEl, err); }
  });

  document.getElementById('wo-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    if (btn.dataset.act === 'pending') { ZORV.pending.open(); return; }
    var id = Number(btn.closest('tr').dataset.id);
    var w = rows.find(function (r) { return r.id === id; });
    if (!w) return;
    var act = btn.dataset.act;
    if (act === 'edit') return openForm(w, btn);
    if (act === 'logs') return openLogs(w, btn);
    try {
      if (act === 'start' || act === 'close') {
        if (act === 'close' && !confirm('Fechar a OS ' + w.number + '? As solicitações de materiais pendentes serão encerradas.')) return;
        ZORV.forms.busy(btn, true, '');
        await ZORV.api.put(base + '/api/work-orders/' + id, { status: act === 'start' ? 'Em andamento' : 'Fechada' });
        ZORV.toast(act === 'start' ? 'OS ' + w.number + ' em andamento' : 'OS ' + w.number + ' fechada', 'success');
        load();
      } else if (act === 'delete') {
        if (!confirm('Excluir a OS ' + w.number + '? Os apontamentos de horas também serão excluídos.')) return;
        var r = await ZORV.api.del(base + '/api/work-orders/' + id);
        ZORV.toast(r && r.message ? r.message : 'Ordem de serviço excluída', 'success');
        load();
      }
    } catch (err) { ZORV.forms.busy(btn, false); }
  });

  document.getElementById('wo-new').addEventListener('click', function (ev) { openForm(null, ev.currentTarget); });
  loadChoices();
})();
