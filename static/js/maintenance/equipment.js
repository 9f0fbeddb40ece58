/* ZORV-PCM — Equipamentos page. */
(function () {
  'use strict';
  var base = '/api/maintenance';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var editing = null;
  var current = null;
  var table = ZORV.table('#eq-table', { emptyText: 'Nenhum equipamento cadastrado', skeleton: 50 });
  var historyModal = new bootstrap.Modal('#history-modal');
  var manualModal = new bootstrap.Modal('#manual-modal');
  var plansModal = new bootstrap.Modal('#plans-modal');

  function hours(v) {
    if (v === null || v === undefined || v === '') return '—';
    return Number(v).toLocaleString('pt-BR', { minimumFractionDigits: 1, maximumFractionDigits: 2 });
  }
  function dateTime(v) {
    if (!v) return '—';
    var d = new Date(v);
    return isNaN(d) ? esc(v) : d.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
  }

  // Writes kept offline show in the list until they are sent: a new equipment as a row of
  // its own, a reading as the value it will take.
  var CREATE = /\/api\/maintenance\/(?:api\/)?equipment$/;
  var READING = /\/api\/maintenance\/equipment\/(\d+)\/horimeter$/;
  var pendingReadings = {};

  function renderPending(e) {
    var maker = [e.manufacturer, e.model].filter(Boolean).join(' / ');
    return '<tr class="zorv-pending-row" data-pending>' +
      '<td class="fw-semibold zorv-card-title">' + esc(e.prefix) + '</td>' +
      '<td class="zorv-truncate" title="' + esc(e.name) + '">' + esc(e.name) + '</td>' +
      '<td>' + esc(maker || '—') + '</td>' +
      '<td>' + esc(e.category || '—') + '</td>' +
      '<td>' + ZORV.pending.mark() + '</td>' +
      '<td>' + esc(e.location || '—') + '</td>' +
      '<td class="text-end" data-sort-value="' + (e.initial_horimeter || 0) + '">' + hours(e.initial_horimeter) + '</td>' +
      '<td class="text-end text-nowrap"><button type="button" class="btn btn-sm btn-outline-secondary" data-act="pending" ' +
      'title="Ver operações pendentes" aria-label="Ver operações pendentes"><i class="bi bi-cloud-upload"></i></button></td></tr>';
  }

  function horimeterCell(e) {
    var wait = pendingReadings[e.id];
    if (wait == null) return '<td class="text-end" data-sort-value="' + (e.current_horimeter || 0) + '">' + hours(e.current_horimeter) + '</td>';
    return '<td class="text-end" data-sort-value="' + wait + '">' + hours(wait) + ' ' +
      ZORV.pending.mark('Leitura guardada neste aparelho: será enviada quando a conexão voltar (atual no servidor: ' + hours(e.current_horimeter) + ' h)') + '</td>';
  }

  function render(e) {
    if (e._pending) return renderPending(e);
    var maker = [e.manufacturer, e.model].filter(Boolean).join(' / ');
    return '<tr data-id="' + e.id + '">' +
      '<td class="fw-semibold zorv-card-title">' + esc(e.prefix) + '</td>' +
      '<td class="zorv-truncate" title="' + esc(e.name) + '">' + esc(e.name) + '</td>' +
      '<td>' + esc(maker || '—') + '</td>' +
      '<td>' + esc(e.category || '—') + '</td>' +
      '<td>' + ZORV.badge(e.status) + '</td>' +
      '<td>' + esc(e.location || '—') + '</td>' +
      horimeterCell(e) +
      '<td class="text-end text-nowrap">' +
      '<button type="button" class="btn btn-sm btn-outline-primary me-1" data-act="reading" title="Lançar horímetro" aria-label="Lançar horímetro"><i class="bi bi-speedometer2"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="history" title="Histórico" aria-label="Histórico"><i class="bi bi-clock-history"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="manual" title="Anexar manuais" aria-label="Anexar manuais"><i class="bi bi-paperclip"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="plans" title="Gerar planos preventivos" aria-label="Gerar planos preventivos"><i class="bi bi-magic"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" title="Editar" aria-label="Editar"><i class="bi bi-pencil"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" title="Excluir" aria-label="Excluir"><i class="bi bi-trash"></i></button>' +
      '</td></tr>';
  }

  // The route answers the whole fleet at once: the page cuts it into pages and filters it
  // (?status=Manutenção, as the dashboard links it; ?search=ESC-100 opens it on one equipment).
  async function read() {
    var waiting = await ZORV.pending.entries('POST', READING);
    pendingReadings = {};
    waiting.forEach(function (w) {
      var id = String(w.url).match(READING)[1];
      if (w.data && w.data.new_value != null) pendingReadings[id] = w.data.new_value;
    });
    rows = await ZORV.api.get(base + '/equipment/list');
    ZORV.fillDistinct('#eq-category', rows, 'category', 'Todas as categorias');
    return rows;
  }

  var PAGE = 50;
  var list = ZORV.pagedList({
    table: table, render: render, form: '#eq-filters', pager: '#eq-pager', limit: PAGE, count: '#eq-count',
    // A new equipment kept offline heads the list until it is sent; a change of the queue
    // reads again, so a reading kept offline shows as the value it will take (read()).
    pending: { method: 'POST', path: CREATE, row: function (w) { return Object.assign({}, w.data); } },
    rows: read,
    match: function (e, v) {
      return (!v.status || (e.status || '') === v.status) && (!v.category || e.category === v.category);
    }
  });
  function load() { return list.reload(); }

  var eqDialog = ZORV.dialog('#eq-modal', {
    form: '#eq-form',
    onSubmit: async function (data) {
      if (!editing) delete data.current_horimeter;
      try {
        if (editing) {
          var changed = await ZORV.api.put(base + '/equipment/' + editing, data, { silent: true, label: 'Alteração do equipamento ' + data.prefix });
          if (changed && changed.queued) ZORV.toast('Sem conexão: a alteração de ' + data.prefix + ' foi guardada neste aparelho e será enviada quando a conexão voltar.', 'warning');
          else ZORV.toast('Equipamento atualizado com sucesso', 'success');
        } else {
          var made = await ZORV.api.post(base + '/equipment', data, { silent: true, label: 'Cadastro do equipamento ' + data.prefix });
          if (made && made.queued) ZORV.toast('Sem conexão: o cadastro de ' + data.prefix + ' foi guardado neste aparelho e será enviado quando a conexão voltar.', 'warning');
          else ZORV.toast('Equipamento ' + made.prefix + ' cadastrado com sucesso', 'success');
        }
      } catch (err) {
        var body = err && err.body;
        if (body && body.error === 'create_equipment_failed') {
          throw new ZORV.ApiError(err.status, body, 'Não foi possível cadastrar o equipamento: ' + body.detail);
        }
        throw err;
      }
      load();
    }
  });

  function openForm(equipment, opener) {
    var form = document.getElementById('eq-form');
    document.getElementById('f-cnpj-result').textContent = '';
    editing = equipment ? equipment.id : null;
    document.getElementById('eq-modal-title').textContent = equipment ? 'Editar equipamento ' + equipment.prefix : 'Novo equipamento';
    document.getElementById('f-current-group').hidden = !equipment;
    if (equipment) {
      var values = Object.assign({}, equipment);
      ['mobilization_date', 'demobilization_date'].forEach(function (k) { if (values[k]) values[k] = String(values[k]).slice(0, 10); });
    }
    eqDialog.open(opener);
    if (equipment) ZORV.forms.fill(form, values);
  }

  document.getElementById('f-cnpj-lookup').addEventListener('click', async function (ev) {
    var btn = ev.currentTarget;
    var out = document.getElementById('f-cnpj-result');
    var value = document.getElementById('f-cnpj').value;
    out.className = 'form-text';
    out.textContent = '';
    ZORV.forms.busy(btn, true, 'Consultando…');
    try {
      var r = await ZORV.api.get(base + '/equipment/validate-cnpj?cnpj=' + encodeURIComponent(value), { silent: true });
      if (r.valid) {
        out.className = 'form-text text-success';
        out.textContent = 'CNPJ encontrado: ' + (r.company_name || '');
        if (r.company_name) document.getElementById('f-legal-name').value = r.company_name;
      } else {
        out.className = 'form-text text-danger';
        out.textContent = r.error;
      }
    } catch (err) {
      out.className = 'form-text text-danger';
      out.textContent = err.message;
    } finally {
      ZORV.forms.busy(btn, false);
    }
  });

  var readingDialog = ZORV.dialog('#reading-modal', {
    form: '#reading-form',
    onSubmit: async function (data) {
      if (data.new_value === null) {
        throw new ZORV.ApiError(422, { detail: [{ loc: ['body', 'new_value'], msg: 'Informe a nova leitura do horímetro.', type: 'missing' }] });
      }
      ['recorded_date', 'recorded_by', 'notes'].forEach(function (k) { if (!data[k]) delete data[k]; });
      var what = current.prefix + ': ' + hours(data.new_value) + ' h';
      var r = await ZORV.api.post(base + '/equipment/' + current.id + '/horimeter', data, { silent: true, label: 'Leitura de horímetro ' + what });
      if (r && r.queued) {
        ZORV.toast('Sem conexão: a leitura ' + what + ' foi guardada neste aparelho e será enviada quando a conexão voltar.', 'warning');
        load();
        return;
      }
      ZORV.toast(r.message, 'success');
      var alerts = r.maintenance && r.maintenance.alerts || [];
      alerts.forEach(function (a) { ZORV.toast(a.message, 'warning'); });
      load();
    }
  });

  function openReading(e, opener) {
    current = e;
    document.querySelector('[data-reading-equipment]').textContent = ZORV.equipment.label(e);
    document.querySelector('[data-reading-current]').textContent = hours(e.current_horimeter || 0);
    readingDialog.open(opener);
  }

  async function openHistory(e) {
    var tbody = document.querySelector('#history-table tbody');
    document.getElementById('history-title').textContent = 'Histórico do horímetro — ' + e.prefix;
    tbody.innerHTML = '<tr><td colspan="7"><span class="spinner-border spinner-border-sm" aria-hidden="true"></span> Carregando…</td></tr>';
    historyModal.show();
    try {
      var h = await ZORV.api.get(base + '/equipment/' + e.id + '/horimeter/history?limit=500');
      var source = { horimeter_log: 'Leitura', fueling: 'Abastecimento', work_order: 'Ordem de serviço' };
      document.querySelector('[data-history-summary]').textContent =
        'Inicial: ' + hours(h.initial_horimeter) + ' h · Atual: ' + hours(h.current_horimeter) + ' h · ' + ZORV.plural(h.total_logs, 'registro', 'registros');
      tbody.innerHTML = h.logs.length ? h.logs.map(function (l) {
        return '<tr><td>' + dateTime(l.recorded_at) + '</td><td>' + esc(source[l.source] || l.source) + '</td>' +
          '<td class="text-end">' + hours(l.previous_value) + '</td><td class="text-end">' + hours(l.new_value) + '</td>' +
          '<td class="text-end">' + hours(l.difference) + '</td><td>' + esc(l.recorded_by || '—') + '</td><td>' + esc(l.notes || '') + '</td></tr>';
      }).join('') : '<tr><td colspan="7">Nenhum registro no histórico</td></tr>';
    } catch (err) {
      tbody.innerHTML = '<tr><td colspan="7" class="text-danger">' + esc(err.message) + '</td></tr>';
    }
  }

  function openManual(e) {
    current = e;
    document.getElementById('manual-form').reset();
    document.getElementById('manual-result').innerHTML = '';
    document.querySelector('[data-manual-equipment]').textContent = ZORV.equipment.label(e);
    manualModal.show();
  }

  document.getElementById('manual-form').addEventListener('submit', async function (ev) {
    ev.preventDefault();
    var input = document.getElementById('m-files');
    var out = document.getElementById('manual-result');
    if (!input.files.length) { out.innerHTML = '<li class="text-danger">Selecione ao menos um arquivo.</li>'; return; }
    var fd = new FormData();
    Array.prototype.forEach.call(input.files, function (f) { fd.append('files', f, f.name); });
    var p = ZORV.progress.start('Enviando ' + ZORV.plural(input.files.length, 'arquivo', 'arquivos') + '…');
    try {
      var r = await ZORV.api.post(base + '/equipment/' + current.id + '/manual/upload', fd, { silent: true });
      out.innerHTML = r.files.map(function (f) { return '<li><i class="bi bi-check-circle text-success"></i> ' + esc(f.filename) + '</li>'; }).join('');
      ZORV.toast(r.message, 'success');
    } catch (err) {
      out.innerHTML = '<li class="text-danger">' + esc(err.message) + '</li>';
    } finally {
      p.done();
    }
  });

  function planHtml(p) {
    var actions = p.actions.map(function (a) { return '<li>' + esc(a.description) + ' <span class="text-muted">(' + esc(a.action_type) + ')</span></li>'; }).join('');
    var materials = p.materials.length ? p.materials.map(function (m) {
      var state = m.material_id ? '<span class="badge text-bg-success">Cadastrado</span>' : '<span class="badge text-bg-secondary">Não cadastrado — não será vinculado</span>';
      return '<li>' + esc(m.name || m.reference || '') + ' — ' + ZORV.fmt.number(m.quantity, 2) + ' ' + esc(m.unit || 'un') + ' ' + state + '</li>';
    }).join('') : '<li class="text-muted">Sem materiais</li>';
    return '<section class="border rounded p-2 mb-2"><h3 class="h6">' + esc(p.name) + '</h3>' +
      '<p class="small text-muted mb-1">' + esc(p.description) + '</p>' +
      '<p class="small fw-semibold mb-0">Tarefas</p><ul class="small">' + actions + '</ul>' +
      '<p class="small fw-semibold mb-0">Materiais</p><ul class="small mb-0">' + materials + '</ul></section>';
  }

  function openPlans(e) {
    current = e;
    document.getElementById('plans-preview').innerHTML = '';
    document.getElementById('plans-save').disabled = true;
    document.querySelector('[data-plans-equipment]').textContent = ZORV.equipment.label(e);
    plansModal.show();
  }

  document.getElementById('p-mode').addEventListener('change', function () {
    document.getElementById('plans-preview').innerHTML = '';
    document.getElementById('plans-save').disabled = true;
  });

  document.getElementById('plans-show').addEventListener('click', async function () {
    var out = document.getElementById('plans-preview');
    var mode = document.getElementById('p-mode').value;
    try {
      var r = await ZORV.api.post(base + '/equipment/' + current.id + '/plans/preview', { mode: mode }, { silent: true });
      out.innerHTML = r.plans.map(planHtml).join('');
      document.getElementById('plans-save').disabled = false;
    } catch (err) {
      out.innerHTML = '<p class="text-danger mb-0">' + esc(err.message) + '</p>';
    }
  });

  document.getElementById('plans-form').addEventListener('submit', async function (ev) {
    ev.preventDefault();
    var mode = document.getElementById('p-mode').value;
    try {
      var r = await ZORV.api.post(base + '/equipment/' + current.id + '/plans/generate', { mode: mode }, { silent: true, label: 'Geração de planos preventivos de ' + current.prefix });
      if (r && r.queued) { ZORV.toast('Geração guardada para envio quando a conexão voltar.', 'warning'); plansModal.hide(); return; }
      ZORV.toast(r.message + ' (' + ZORV.plural(r.plans_created, 'plano', 'planos') + ')', 'success');
      plansModal.hide();
    } catch (err) {
      document.getElementById('plans-preview').innerHTML = '<p class="text-danger mb-0">' + esc(err.message) + '</p>';
    }
  });

  async function remove(e) {
    if (!window.confirm('Excluir o equipamento ' + ZORV.equipment.label(e) + '?')) return;
    try {
      var r = await ZORV.api.delete(base + '/equipment/' + e.id, undefined, { silent: true, label: 'Exclusão do equipamento ' + e.prefix });
      if (r && r.queued) {
        ZORV.toast('Sem conexão: a exclusão de ' + e.prefix + ' foi guardada neste aparelho e será enviada quando a conexão voltar.', 'warning');
        return;
      }
      ZORV.toast(r.message, 'success');
      load();
    } catch (err) {
      ZORV.toast(err.message, 'danger');
    }
  }

  document.getElementById('eq-new').addEventListener('click', function (ev) { openForm(null, ev.currentTarget); });
  document.querySelector('#eq-table tbody').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    if (btn.dataset.act === 'pending') { ZORV.pending.open(); return; }
    var id = Number(btn.closest('tr').dataset.id);
    var e = rows.find(function (x) { return x.id === id; });
    if (!e) return;
    var act = btn.dataset.act;
    if (act === 'reading') openReading(e, btn);
    else if (act === 'history') openHistory(e);
    else if (act === 'manual') openManual(e);
    else if (act === 'plans') openPlans(e);
    else if (act === 'delete') remove(e);
    else if (act === 'edit') {
      try { openForm(await ZORV.api.get(base + '/equipment/' + id), btn); } catch (err) { /* toast shown */ }
    }
  });

})();
