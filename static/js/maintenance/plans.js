/* ZORV-PCM — Planos de manutenção page. */
(function () {
  'use strict';
  var base = '/api/maintenance';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var materials = [];
  var editing = null;
  var PAGE = 50;
  var table = ZORV.table('#plan-table', { search: '#plan-search', countEl: '#plan-count', emptyText: 'Nenhum plano cadastrado', skeleton: PAGE });
  var due = {};
  // Focus to the first field and back to the opener, Esc closes.
  var planDialog = ZORV.dialog('#plan-modal', { reset: false });
  var docsDialog = ZORV.dialog('#docs-modal', { reset: false });

  function interval(p) {
    var unit = { 'Horímetro': 'h', 'Horas': 'h', 'Tempo': ' dias', days: ' dias', weeks: ' semanas', months: ' meses' }[p.interval_type];
    return ZORV.fmt.number(p.interval_value, 2) + esc(unit || ' ' + (p.interval_type || ''));
  }

  // ---------------------------------------------------------- next due
  //
  // Worked out here from what the lists give, as the preventive engine and the alert
  // list count it:
  // - hour-meter plans: worked hours W = reading − initial reading; the next milestone is
  //   the next whole multiple of the interval above W; the last 10% before it is "próxima";
  // - "Tempo" plans (days): from the completion of the equipment's latest closed preventive
  //   order, else from the plan's creation;
  // - schedule plans (days, weeks, months): the schedule list's next execution.
  var HOUR_TYPES = ['horímetro', 'horimetro', 'horas'];
  var SCHEDULE_TYPES = ['days', 'weeks', 'months'];

  function hourDue(p, e) {
    var I = Number(p.interval_value);
    if (!e || !(I > 0) || e.current_horimeter == null) return { text: '—', left: 'sem leitura', why: 'Equipamento sem leitura de horímetro', sort: '' };
    var initial = Number(e.initial_horimeter || 0);
    var worked = Number(e.current_horimeter) - initial;
    if (worked < 0) return { text: '—', left: 'sem leitura', why: 'Leitura atual abaixo da inicial', sort: '' };
    var next = (Math.floor(worked / I) + 1) * I;
    var remaining = next - worked;
    var soon = worked >= next - 0.1 * I;
    return {
      text: ZORV.fmt.number(initial + next, 1) + ' h',
      title: 'Marco de ' + ZORV.fmt.number(next, 0) + ' h trabalhadas',
      left: ZORV.fmt.number(remaining, 1) + ' h',
      badge: soon ? 'Próxima' : null,
      sort: remaining / I
    };
  }

  function dayDue(p, dueDate) {
    var I = Number(p.interval_value) || 1;
    if (!dueDate) return { text: '—', left: 'sem data prevista', sort: '' };
    var late = ZORV.daysBetween(dueDate, ZORV.businessNow());
    var left = -late;
    return {
      text: ZORV.fmt.date(dueDate, false),
      left: late >= 0 ? 'vencido há ' + ZORV.plural(late, 'dia', 'dias') : ZORV.plural(left, 'dia', 'dias'),
      badge: late >= 0 ? 'Vencida' : left <= 7 ? 'Próxima' : null,
      sort: (left) / I
    };
  }

  function addDays(iso, days) {
    var t = Date.parse(String(iso).slice(0, 19) + (String(iso).length <= 10 ? 'T00:00:00' : '') + 'Z');
    if (isNaN(t)) return null;
    return new Date(t + days * 86400000).toISOString().slice(0, 19);
  }

  // The readings, closed preventive orders and schedule dates the page's plans need: a
  // handful of list requests for the whole page, never one per plan.
  async function dueDates(plans) {
    var out = {};
    var need = function (f) { return plans.some(f); };
    var hourly = function (p) { return HOUR_TYPES.indexOf(String(p.interval_type || '').toLowerCase()) >= 0; };
    var timed = function (p) { return p.interval_type === 'Tempo'; };
    var scheduled = function (p) { return SCHEDULE_TYPES.indexOf(p.interval_type) >= 0; };
    var got = await Promise.all([
      need(hourly) ? ZORV.api.get(base + '/equipment', { silent: true }).catch(function () { return []; }) : [],
      need(timed) ? ZORV.api.get(base + '/history/list', { silent: true }).catch(function () { return []; }) : [],
      need(scheduled) ? ZORV.api.get(base + '/schedules/list', { silent: true }).catch(function () { return []; }) : []
    ]);
    var readings = {};
    (Array.isArray(got[0]) ? got[0] : []).forEach(function (e) { readings[e.id] = e; });
    var lastClosed = {};
    (Array.isArray(got[1]) ? got[1] : []).forEach(function (w) {
      if (w.type !== 'Preventiva' || w.status !== 'Fechada' || !w.completed_at) return;
      if (!lastClosed[w.equipment_id] || w.completed_at > lastClosed[w.equipment_id]) lastClosed[w.equipment_id] = w.completed_at;
    });
    var schedule = {};
    (Array.isArray(got[2]) ? got[2] : []).forEach(function (s) { schedule[s.id] = s.next_execution; });
    plans.forEach(function (p) {
      if (hourly(p)) out[p.id] = hourDue(p, readings[p.equipment_id]);
      else if (timed(p) && Number(p.interval_value) > 0) {
        var from = lastClosed[p.equipment_id] || p.created_at || ZORV.businessNow();
        out[p.id] = dayDue(p, addDays(from, Number(p.interval_value)));
      } else if (scheduled(p)) out[p.id] = dayDue(p, schedule[p.id]);
      else out[p.id] = { text: '—', left: '—', sort: '' };
    });
    return out;
  }

  function dueCells(p) {
    var d = due[p.id] || { text: '—', left: '—', sort: '' };
    return '<td' + (d.title ? ' title="' + esc(d.title) + '"' : '') + '>' + esc(d.text) + '</td>' +
      '<td data-sort-value="' + esc(d.sort) + '"' + (d.why ? ' title="' + esc(d.why) + '"' : '') + (d.badge === 'Vencida' ? ' data-overdue' : '') + '><span>' + esc(d.left) +
      (d.badge ? ' ' + ZORV.badge(d.badge, d.badge === 'Próxima' ? 'warning' : null) : '') + '</span></td>';
  }

  function render(p) {
    return '<tr data-id="' + p.id + '">' +
      '<td class="fw-semibold zorv-card-title zorv-truncate zorv-wide" title="' + esc(p.name) + '">' + esc(p.name) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(p.equipment_prefix) + ' · ' + esc(p.equipment_name) + '</td>' +
      '<td>' + esc(p.type) + '</td><td>' + interval(p) + '</td>' + dueCells(p) + '<td>' + esc(p.priority || '—') + '</td>' +
      '<td class="text-end zorv-xl">' + ZORV.fmt.number(p.estimated_hours) + '</td>' +
      '<td>' + (p.is_active ? '<span class="badge text-bg-success">Ativo</span>' : '<span class="badge text-bg-secondary">Inativo</span>') + '</td>' +
      '<td class="text-end text-nowrap">' +
      '<button type="button" class="btn btn-sm btn-outline-primary me-1" data-act="generate" title="Gerar OS" aria-label="Gerar OS"><i class="bi bi-clipboard-plus"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="docs" title="Documentos" aria-label="Documentos"><i class="bi bi-paperclip"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" title="Editar" aria-label="Editar"><i class="bi bi-pencil"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" title="Excluir" aria-label="Excluir"><i class="bi bi-trash"></i></button>' +
      '</td></tr>';
  }

  var list = ZORV.pagedList({
    table: table, render: render, form: '#plan-filters', pager: '#plan-pager', limit: PAGE,
    fetch: async function (values, skip, limit) {
      var got = await ZORV.api.get(base + '/plans' + ZORV.query({
        skip: skip, limit: limit, equipment_id: values.equipment_id, active_only: values.active_only || 'true'
      }));
      due = await dueDates((got || []).slice(0, PAGE));
      return got;
    },
    onRows: function (page) { rows = page; }
  });
  function load() { return list.reload(); }

  async function loadChoices() {
    try {
      // Equipment by prefix, as it is known on site.
      await ZORV.equipment.fill('#plan-equipment', 'Todos os equipamentos');
      await ZORV.equipment.fill('#p-equipment', 'Selecione…');
    } catch (err) { /* toast shown */ }
    try { materials = await ZORV.api.get('/api/warehouse/materials', { silent: true }); } catch (err) { materials = []; }
    if (!Array.isArray(materials)) materials = materials && Array.isArray(materials.items) ? materials.items : [];
  }

  function actionRow() {
    var div = document.createElement('div');
    div.className = 'row g-2 align-items-center';
    div.innerHTML = '<div class="col-4 col-md-3"><select class="form-select" data-f="action_type"><option>Inspeção</option><option>Troca</option><option>Ajuste</option><option>Lubrificação</option><option>Limpeza</option></select></div>' +
      '<div class="col"><input class="form-control" data-f="description" placeholder="Descrição da tarefa" aria-label="Descrição da tarefa"></div>' +
      '<div class="col-auto"><button type="button" class="btn btn-outline-danger" data-remove aria-label="Remover"><i class="bi bi-x-lg"></i></button></div>';
    document.getElementById('actions-list').appendChild(div);
  }

  function materialRow() {
    var div = document.createElement('div');
    div.className = 'row g-2 align-items-center';
    var options = materials.map(function (m) { return '<option value="' + m.id + '">' + esc((m.code ? m.code + ' — ' : '') + m.name) + '</option>'; }).join('');
    div.innerHTML = '<div class="col-12 col-md-6">' + (materials.length
      ? '<select class="form-select" data-f="material_id"><option value="">Selecione o material…</option>' + options + '</select>'
      : '<input class="form-control" data-f="material_id" inputmode="numeric" placeholder="Código interno (id) do material">') + '</div>' +
      '<div class="col-5 col-md-2"><input class="form-control" data-f="quantity" inputmode="decimal" placeholder="Qtd." aria-label="Quantidade"></div>' +
      '<div class="col-4 col-md-2"><input class="form-control" data-f="unit" value="un" placeholder="Unidade"></div>' +
      '<div class="col-auto"><button type="button" class="btn btn-outline-danger" data-remove aria-label="Remover"><i class="bi bi-x-lg"></i></button></div>';
    document.getElementById('materials-list').appendChild(div);
  }

  function collect(listId) {
    return Array.prototype.map.call(document.getElementById(listId).children, function (row) {
      var out = {};
      row.querySelectorAll('[data-f]').forEach(function (el) { out[el.dataset.f] = el.value.trim(); });
      return out;
    });
  }

  async function openForm(plan, opener) {
    var form = document.getElementById('plan-form');
    form.reset();
    ZORV.forms.clearErrors(form);
    document.getElementById('actions-list').innerHTML = '';
    document.getElementById('materials-list').innerHTML = '';
    document.getElementById('plan-form-error').hidden = true;
    editing = plan ? plan.id : null;
    document.getElementById('plan-modal-title').textContent = plan ? 'Editar plano ' + plan.name : 'Novo plano';
    form.querySelectorAll('[data-new-only]').forEach(function (el) { el.hidden = !!plan; });
    form.querySelectorAll('[data-edit-only]').forEach(function (el) { el.hidden = !plan; });
    if (plan) {
      var detail = await ZORV.api.get(base + '/api/plans/' + plan.id);
      ZORV.forms.fill(form, detail);
      document.getElementById('plan-detail').innerHTML =
        '<h3 class="h6">Tarefas</h3><ol>' + detail.actions.map(function (a) { return '<li><span class="badge text-bg-light me-1">' + esc(a.action_type) + '</span>' + esc(a.description) + '</li>'; }).join('') + '</ol>' +
        '<h3 class="h6">Materiais</h3><ul>' + detail.materials.map(function (m) { return '<li>' + esc(m.material_name || 'Material #' + m.material_id) + ' — ' + ZORV.fmt.number(m.quantity) + ' ' + esc(m.unit || '') + '</li>'; }).join('') + '</ul>';
    } else {
      actionRow();
    }
    planDialog.open(opener);
  }

  ZORV.forms.onSubmit(document.getElementById('plan-form'), async function (data, form) {
    ZORV.forms.clearErrors(form);
    if (!data.next_execution_date) delete data.next_execution_date;
    try {
      if (editing) {
        await ZORV.api.put(base + '/api/plans/' + editing, data, { silent: true });
        ZORV.toast('Plano atualizado', 'success');
      } else {
        data.actions = collect('actions-list').filter(function (a) { return a.description; });
        data.materials = collect('materials-list').filter(function (m) { return m.material_id || m.quantity; }).map(function (m) {
          return { material_id: Number(m.material_id) || m.material_id, quantity: ZORV.parseNumber(m.quantity), unit: m.unit || 'un' };
        });
        var files = document.getElementById('p-documents').files;
        var result;
        if (files.length) {
          var fd = new FormData();
          fd.append('data', JSON.stringify(data));
          Array.prototype.forEach.call(files, function (f) { fd.append('documents', f, f.name); });
          result = await ZORV.progress.run('Enviando plano e documentos…', function () { return ZORV.api.post(base + '/plans', fd, { silent: true }); });
        } else {
          result = await ZORV.api.post(base + '/plans', data, { silent: true });
        }
        var saved = result.documents_saved || [];
        ZORV.toast('Plano "' + result.name + '" criado' + (saved.length ? ' com ' + ZORV.plural(saved.length, 'documento', 'documentos') : ''), 'success');
      }
      planDialog.close();
      load();
    } catch (err) {
      // A 422 beside each refused field, in Portuguese; anything else in the box above.
      ZORV.forms.showErrors(form, err);
    }
  });

  document.getElementById('plan-form').addEventListener('click', function (ev) {
    var rm = ev.target.closest('[data-remove]');
    if (rm) rm.closest('.row').remove();
  });
  document.getElementById('add-action').addEventListener('click', actionRow);
  document.getElementById('add-material').addEventListener('click', materialRow);

  document.getElementById('plan-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    var id = Number(btn.closest('tr').dataset.id);
    var p = rows.find(function (r) { return r.id === id; });
    if (!p) return;
    var act = btn.dataset.act;
    try {
      if (act === 'edit') return await openForm(p, btn);
      if (act === 'generate') {
        if (!confirm('Gerar uma ordem de serviço preventiva a partir do plano "' + p.name + '"?')) return;
        ZORV.forms.busy(btn, true, '');
        var r = await ZORV.api.post(base + '/generate-work-order', { plan_id: p.id, equipment_id: p.equipment_id });
        ZORV.forms.busy(btn, false);
        ZORV.toast(r.message + ': OS ' + r.work_order.number, 'success');
      } else if (act === 'docs') {
        var docs = await ZORV.api.get(base + '/plans/' + id + '/documents');
        document.getElementById('docs-modal-title').textContent = 'Documentos · ' + p.name;
        document.getElementById('docs-list').innerHTML = docs.length ? docs.map(function (d) {
          return '<a class="list-group-item list-group-item-action" href="' + esc(d.url) + '" target="_blank" rel="noopener"><i class="bi bi-file-earmark me-2"></i>' + esc(d.filename) + '</a>';
        }).join('') : '<li class="list-group-item text-body-secondary">Nenhum documento anexado.</li>';
        docsDialog.open(btn);
      } else if (act === 'delete') {
        if (!confirm('Excluir o plano "' + p.name + '" com suas tarefas e materiais?')) return;
        var d = await ZORV.api.del(base + '/plans/' + id);
        ZORV.toast(d.message, 'success');
        load();
      }
    } catch (err) { ZORV.forms.busy(btn, false); }
  });

  document.getElementById('plan-new').addEventListener('click', function (ev) { openForm(null, ev.currentTarget); });
  loadChoices();
})();
