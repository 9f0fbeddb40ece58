/* ZORV-PCM — Planos de manutenção page. */
(function () {
  'use strict';
  var base = '/api/maintenance';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var materials = [];
  var editing = null;
  var table = ZORV.table('#plan-table', { search: '#plan-search', countEl: '#plan-count', emptyText: 'Nenhum plano cadastrado' });
  var modal = new bootstrap.Modal('#plan-modal');
  var docsModal = new bootstrap.Modal('#docs-modal');

  function interval(p) {
    var unit = { 'Horímetro': 'h', 'Horas': 'h', 'Tempo': ' dias', days: ' dias', weeks: ' semanas', months: ' meses' }[p.interval_type];
    return esc(p.interval_value) + esc(unit || ' ' + (p.interval_type || ''));
  }

  function render(p) {
    return '<tr data-id="' + p.id + '">' +
      '<td class="fw-semibold">' + esc(p.name) + '</td>' +
      '<td>' + esc(p.equipment_prefix) + ' · ' + esc(p.equipment_name) + '</td>' +
      '<td>' + esc(p.type) + '</td><td>' + interval(p) + '</td><td>' + esc(p.priority || '—') + '</td>' +
      '<td class="text-end">' + ZORV.fmt.number(p.estimated_hours) + '</td>' +
      '<td>' + (p.is_active ? '<span class="badge text-bg-success">Ativo</span>' : '<span class="badge text-bg-secondary">Inativo</span>') + '</td>' +
      '<td class="text-end text-nowrap">' +
      '<button type="button" class="btn btn-sm btn-outline-primary me-1" data-act="generate" title="Gerar OS" aria-label="Gerar OS"><i class="bi bi-clipboard-plus"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="docs" title="Documentos" aria-label="Documentos"><i class="bi bi-paperclip"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" title="Editar" aria-label="Editar"><i class="bi bi-pencil"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" title="Excluir" aria-label="Excluir"><i class="bi bi-trash"></i></button>' +
      '</td></tr>';
  }

  async function load() {
    var q = '?limit=1000&active_only=' + (document.getElementById('plan-inactive').checked ? 'false' : 'true');
    var eq = document.getElementById('plan-equipment').value;
    if (eq) q += '&equipment_id=' + encodeURIComponent(eq);
    try {
      rows = await ZORV.api.get(base + '/plans' + q);
      table.setRows(rows, render);
    } catch (err) { table.setRows([], render); }
  }

  async function loadChoices() {
    try {
      var opts = await ZORV.api.get(base + '/filter-options');
      ['plan-equipment', 'p-equipment'].forEach(function (id) {
        var sel = document.getElementById(id);
        opts.equipments.forEach(function (e) { var o = document.createElement('option'); o.value = e.id; o.textContent = e.name; sel.appendChild(o); });
      });
    } catch (err) { /* toast shown */ }
    try { materials = await ZORV.api.get('/api/warehouse/materials', { silent: true }); } catch (err) { materials = []; }
    if (!Array.isArray(materials)) materials = materials && Array.isArray(materials.items) ? materials.items : [];
  }

  function actionRow() {
    var div = document.createElement('div');
    div.className = 'row g-2 align-items-center';
    div.innerHTML = '<div class="col-4 col-md-3"><select class="form-select" data-f="action_type"><option>Inspeção</option><option>Troca</option><option>Ajuste</option><option>Lubrificação</option><option>Limpeza</option></select></div>' +
      '<div class="col"><input class="form-control" data-f="description" placeholder="Descrição da tarefa"></div>' +
      '<div class="col-auto"><button type="button" class="btn btn-outline-danger" data-remove aria-label="Remover"><i class="bi bi-x-lg"></i></button></div>';
    document.getElementById('actions-list').appendChild(div);
  }

  function materialRow() {
    var div = document.createElement('div');
    div.className = 'row g-2 align-items-center';
    var options = materials.map(function (m) { return '<option value="' + m.id + '">' + esc((m.code ? m.code + ' · ' : '') + m.name) + '</option>'; }).join('');
    div.innerHTML = '<div class="col-12 col-md-6">' + (materials.length
      ? '<select class="form-select" data-f="material_id"><option value="">Selecione o material…</option>' + options + '</select>'
      : '<input class="form-control" data-f="material_id" inputmode="numeric" placeholder="Código interno (id) do material">') + '</div>' +
      '<div class="col-5 col-md-2"><input class="form-control" data-f="quantity" inputmode="decimal" placeholder="Qtd."></div>' +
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

  async function openForm(plan) {
    var form = document.getElementById('plan-form');
    form.reset();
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
    modal.show();
  }

  ZORV.forms.onSubmit(document.getElementById('plan-form'), async function (data) {
    var errorEl = document.getElementById('plan-form-error');
    errorEl.hidden = true;
    if (!data.next_execution_date) delete data.next_execution_date;
    try {
      if (editing) {
        await ZORV.api.put(base + '/api/plans/' + editing, data);
        ZORV.toast('Plano atualizado', 'success');
      } else {
        data.actions = collect('actions-list').filter(function (a) { return a.description; });
        data.materials = collect('materials-list').filter(function (m) { return m.material_id || m.quantity; }).map(function (m) {
          return { material_id: Number(m.material_id) || m.material_id, quantity: Number(String(m.quantity).replace(',', '.')), unit: m.unit || 'un' };
        });
        var files = document.getElementById('p-documents').files;
        var result;
        if (files.length) {
          var fd = new FormData();
          fd.append('data', JSON.stringify(data));
          Array.prototype.forEach.call(files, function (f) { fd.append('documents', f, f.name); });
          result = await ZORV.progress.run('Enviando plano e documentos…', function () { return ZORV.api.post(base + '/plans', fd); });
        } else {
          result = await ZORV.api.post(base + '/plans', data);
        }
        var saved = result.documents_saved || [];
        ZORV.toast('Plano "' + result.name + '" criado' + (saved.length ? ' com ' + ZORV.plural(saved.length, 'documento', 'documentos') : ''), 'success');
      }
      modal.hide();
      load();
    } catch (err) { errorEl.textContent = err.message; errorEl.hidden = false; }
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
      if (act === 'edit') return await openForm(p);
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
        docsModal.show();
      } else if (act === 'delete') {
        if (!confirm('Excluir o plano "' + p.name + '" com suas tarefas e materiais?')) return;
        var d = await ZORV.api.del(base + '/plans/' + id);
        ZORV.toast(d.message, 'success');
        load();
      }
    } catch (err) { ZORV.forms.busy(btn, false); }
  });

  document.getElementById('plan-inactive').addEventListener('change', load);
  document.getElementById('plan-equipment').addEventListener('change', load);
  document.getElementById('plan-new').addEventListener('click', function () { openForm(null); });
  loadChoices().then(load);
})();
