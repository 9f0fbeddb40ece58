/*
 * Construction appropriation page: the stage hierarchy as an expandable tree with
 * progress bars, and the forms for tasks, measurements and sub-stages.
 *
 * The page hands its hierarchy to this script in the data-hierarchy attribute of
 * #appropriation; after each change the page is asked again for a fresh one, so the
 * figures shown are always the server's.
 */
(function () {
  'use strict';

  var root = document.getElementById('appropriation');
  if (!root) return;
  var esc = ZORV.escapeHtml;
  var fmt = ZORV.fmt;
  var OPEN_KEY = 'zorv_construction_open';

  var hierarchy = [];
  var open = loadOpen();
  var current = { task: null, sub: null };

  // ------------------------------------------------------------ numbers

  // "1.234,5" and "1234.5" both read as 1234.5; empty text is nothing.
  function readNumber(text) {
    var s = String(text == null ? '' : text).trim().replace(/\s/g, '');
    if (!s) return null;
    if (s.indexOf(',') >= 0) s = s.replace(/\./g, '').replace(',', '.');
    var n = Number(s);
    return isFinite(n) ? n : NaN;
  }
  function num(v) { var n = readNumber(v); return n === null || isNaN(n) ? 0 : n; }
  function money(v) { return fmt.money(v || 0); }
  function percent(v) { return fmt.number(v || 0, 2) + '%'; }
  function quantity(v, unit) { return fmt.number(v || 0, 2) + (unit ? ' ' + unit : ''); }

  // Line costs, as the server computes them.
  var KINDS = {
    labor_plan: {
      fields: [['role', 'Função', 'text'], ['quantity', 'Qtd.', 'num'], ['unit_value', 'Valor unit. (R$)', 'num']],
      cost: function (l) { return num(l.quantity) * num(l.unit_value); }
    },
    equipment_plan: {
      fields: [['equipment', 'Equipamento', 'text'], ['quantity', 'Qtd.', 'num'], ['tariff', 'Tarifa (R$/h)', 'num'], ['hours', 'Horas', 'num']],
      cost: function (l) { return num(l.quantity) * num(l.tariff) * num(l.hours); }
    },
    labor_realized: {
      fields: [['role', 'Função', 'text'], ['quantity', 'Qtd.', 'num'], ['unit_value', 'Valor unit. (R$)', 'num'], ['time_qty', 'Tempo', 'num']],
      cost: function (l) { var t = num(l.time_qty); return num(l.quantity) * num(l.unit_value) * (t > 0 ? t : 1); }
    },
    equipment_used: {
      fields: [['equipment', 'Equipamento', 'text'], ['hours', 'Horas', 'num'], ['tariff', 'Tarifa (R$/h)', 'num']],
      cost: function (l) { return num(l.hours) * num(l.tariff); }
    }
  };

  // ------------------------------------------------------------ expanded state

  // What was expanded in this tab; on the first visit, the macro stages that have tasks.
  function loadOpen() {
    var stored = null;
    try { stored = sessionStorage.getItem(OPEN_KEY); } catch (e) { /* private mode */ }
    if (stored === null) return null;
    try { return new Set(JSON.parse(stored)); } catch (e) { return new Set(); }
  }
  function saveOpen() {
    try { sessionStorage.setItem(OPEN_KEY, JSON.stringify(Array.from(open))); } catch (e) { /* private mode */ }
  }

  // ------------------------------------------------------------ tree

  function bar(value, colorClass, label) {
    var width = Math.max(0, Math.min(100, value || 0));
    return '<div class="d-flex align-items-center gap-2">' +
      '<div class="progress zorv-bar flex-grow-1" role="progressbar" aria-label="' + esc(label) + '" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + (value || 0) + '">' +
      '<div class="progress-bar ' + esc(colorClass) + '" style="width: ' + width + '%"></div></div>' +
      '<span class="zorv-bar-label" data-progress>' + percent(value) + '</span></div>';
  }

  function taskColor(p) { return p >= 100 ? 'bg-success' : p > 50 ? 'bg-primary' : 'bg-danger'; }

  function taskRows(sub) {
    if (!sub.tasks.length) {
      return '<p class="text-body-secondary small mb-1">Nenhuma tarefa nesta subetapa. ' +
        '<button type="button" class="btn btn-link btn-sm p-0 align-baseline" data-action="task" data-sub="' + sub.id + '">Criar tarefa</button></p>';
    }
    var rows = sub.tasks.map(function (t) {
      var period = (t.start_date || t.end_date) ? fmt.date(t.start_date) + ' a ' + fmt.date(t.end_date) : '-';
      return '<tr data-task-id="' + t.id + '">' +
        '<td data-label="Tarefa"><span class="fw-semibold">' + esc(t.name) + '</span></td>' +
        '<td data-label="Tipo">' + esc(t.task_type) + '</td>' +
        '<td data-label="Período">' + esc(period) + '</td>' +
        '<td data-label="Planejado" class="text-end">' + esc(quantity(t.quantity_planned, t.unit)) + '</td>' +
        '<td data-label="Executado" class="text-end" data-executed>' + esc(quantity(t.executed_quantity, t.unit)) + '</td>' +
        '<td data-label="Avanço" style="min-width: 9rem">' + bar(t.status_percent, taskColor(t.status_percent), 'Avanço da tarefa ' + t.name) + '</td>' +
        '<td data-label="Custo planejado" class="text-end">' + money(t.total_cost_planned) + '</td>' +
        '<td class="text-end"><button type="button" class="btn btn-sm btn-outline-primary" data-action="measure" data-task="' + t.id + '">' +
        '<i class="bi bi-rulers" aria-hidden="true"></i> Medir</button></td></tr>';
    }).join('');
    return '<div class="table-responsive"><table class="table table-sm align-middle zorv-tasks mb-1"><thead><tr>' +
      '<th>Tarefa</th><th>Tipo</th><th>Período</th><th class="text-end">Planejado</th><th class="text-end">Executado</th>' +
      '<th>Avanço</th><th class="text-end">Custo planejado</th><th><span class="visually-hidden">Ações</span></th></tr></thead><tbody>' +
      rows + '</tbody></table></div>';
  }

  function subHtml(sub) {
    var key = 's' + sub.id;
    var isOpen = open.has(key);
    return '<div class="zorv-sub" data-sub-id="' + sub.id + '" data-search="' + esc((sub.name + ' ' + sub.tasks.map(function (t) { return t.name; }).join(' ')).toLowerCase()) + '">' +
      '<div class="zorv-sub-head">' +
      '<div class="zorv-sub-name"><button type="button" class="zorv-toggle" aria-expanded="' + isOpen + '" aria-controls="tasks-' + sub.id + '" data-toggle="' + key + '">' +
      '<i class="bi bi-chevron-right" aria-hidden="true"></i><span>' + esc(sub.name) + '</span>' +
      '<span class="badge rounded-pill text-bg-light">' + ZORV.plural(sub.tasks.length, 'tarefa', 'tarefas') + '</span></button></div>' +
      '<div class="zorv-sub-progress">' + bar(sub.progress_avg, sub.progress_color_class, 'Avanço da subetapa ' + sub.name) + '</div>' +
      '<div class="zorv-sub-value" title="Valor contratual">' + money(sub.contractual_value) + '</div>' +
      '<div class="btn-group btn-group-sm" role="group" aria-label="Ações da subetapa">' +
      '<button type="button" class="btn btn-outline-primary" data-action="task" data-sub="' + sub.id + '" title="Nova tarefa"><i class="bi bi-plus-lg" aria-hidden="true"></i><span class="visually-hidden">Nova tarefa</span></button>' +
      '<button type="button" class="btn btn-outline-secondary" data-action="contract" data-sub="' + sub.id + '" title="Valor contratual"><i class="bi bi-cash-coin" aria-hidden="true"></i><span class="visually-hidden">Valor contratual</span></button>' +
      '<button type="button" class="btn btn-outline-danger" data-action="delete" data-sub="' + sub.id + '" title="Excluir subetapa"><i class="bi bi-trash" aria-hidden="true"></i><span class="visually-hidden">Excluir subetapa</span></button>' +
      '</div></div>' +
      '<div class="zorv-tasks-box" id="tasks-' + sub.id + '"' + (isOpen ? '' : ' hidden') + '>' + taskRows(sub) + '</div></div>';
  }

  function macroHtml(macro) {
    var key = 'm' + macro.id;
    var isOpen = open.has(key);
    var subs = macro.sub_stages;
    var tasks = subs.reduce(function (n, s) { return n + s.tasks.length; }, 0);
    var value = subs.reduce(function (n, s) { return n + (s.contractual_value || 0); }, 0);
    var avg = subs.length ? subs.reduce(function (n, s) { return n + (s.progress_avg || 0); }, 0) / subs.length : 0;
    return '<section class="card zorv-macro mb-2" data-macro-id="' + macro.id + '">' +
      '<div class="card-header"><div class="d-flex flex-wrap align-items-center gap-2">' +
      '<div class="flex-grow-1" style="min-width: 14rem"><button type="button" class="zorv-toggle" aria-expanded="' + isOpen + '" aria-controls="subs-' + macro.id + '" data-toggle="' + key + '">' +
      '<i class="bi bi-chevron-right" aria-hidden="true"></i><span>' + esc(macro.name) + '</span></button>' +
      '<div class="small text-body-secondary ms-4">' + ZORV.plural(subs.length, 'subetapa', 'subetapas') + ' · ' + ZORV.plural(tasks, 'tarefa', 'tarefas') +
      ' · contratado ' + money(value) + '</div></div>' +
      '<div class="zorv-sub-progress" title="Média das subetapas">' + bar(avg, taskColor(avg), 'Avanço médio de ' + macro.name) + '</div>' +
      '</div></div>' +
      '<div id="subs-' + macro.id + '"' + (isOpen ? '' : ' hidden') + '>' +
      (subs.length ? subs.map(subHtml).join('') : '<div class="zorv-sub text-body-secondary small">Nenhuma subetapa ativa.</div>') +
      '</div></section>';
  }

  function render() {
    var tree = document.getElementById('tree');
    tree.innerHTML = hierarchy.length ? hierarchy.map(macroHtml).join('')
      : '<div class="card"><div class="card-body text-body-secondary">Nenhuma etapa para mostrar.</div></div>';
    applySearch();
    root.setAttribute('data-loading', 'false');
  }

  function applySearch() {
    var q = document.getElementById('tree-search').value.trim().toLowerCase();
    document.querySelectorAll('#tree .zorv-macro').forEach(function (macro) {
      var any = false;
      macro.querySelectorAll('.zorv-sub[data-sub-id]').forEach(function (sub) {
        var hit = !q || sub.getAttribute('data-search').indexOf(q) >= 0 ||
          macro.querySelector('.card-header').textContent.toLowerCase().indexOf(q) >= 0;
        sub.hidden = !hit;
        any = any || hit;
      });
      macro.hidden = !!q && !any && macro.querySelector('.card-header').textContent.toLowerCase().indexOf(q) < 0;
      if (q && any) macro.querySelector('[id^="subs-"]').hidden = false;
    });
  }

  function readHierarchy(el) {
    try { return JSON.parse(el.getAttribute('data-hierarchy') || '[]') || []; } catch (e) { return []; }
  }

  // The page itself, asked again: its data-hierarchy is the fresh hierarchy.
  async function refresh() {
    var res = await fetch(location.pathname, { headers: { Accept: 'text/html' }, credentials: 'same-origin' });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    var doc = new DOMParser().parseFromString(await res.text(), 'text/html');
    var fresh = doc.getElementById('appropriation');
    if (!fresh) { location.reload(); return; }
    hierarchy = readHierarchy(fresh);
    render();
  }

  function findSub(id) {
    for (var i = 0; i < hierarchy.length; i++)
      for (var j = 0; j < hierarchy[i].sub_stages.length; j++)
        if (hierarchy[i].sub_stages[j].id === id) return { macro: hierarchy[i], sub: hierarchy[i].sub_stages[j] };
    return null;
  }
  function findTask(id) {
    for (var i = 0; i < hierarchy.length; i++)
      for (var j = 0; j < hierarchy[i].sub_stages.length; j++) {
        var sub = hierarchy[i].sub_stages[j];
        for (var k = 0; k < sub.tasks.length; k++) if (sub.tasks[k].id === id) return { sub: sub, task: sub.tasks[k] };
      }
    return null;
  }

  // ------------------------------------------------------------ resource lines

  function addLine(box, values) {
    var kind = KINDS[box.getAttribute('data-kind')];
    var line = document.createElement('div');
    line.className = 'zorv-line';
    line.style.gridTemplateColumns = '2fr ' + 'repeat(' + (kind.fields.length - 1) + ', 1fr) auto auto';
    var n = box.children.length;
    line.innerHTML = kind.fields.map(function (f, i) {
      var id = box.id + '-' + n + '-' + f[0];
      var v = values && values[f[0]] != null ? values[f[0]] : '';
      return '<div><label for="' + id + '">' + esc(f[1]) + '</label>' +
        '<input class="form-control form-control-sm" id="' + id + '" data-key="' + f[0] + '"' +
        (f[2] === 'num' ? ' inputmode="decimal" autocomplete="off"' : ' maxlength="120"') + ' value="' + esc(v) + '"></div>';
    }).join('') +
      '<div class="zorv-line-cost" data-line-cost>R$ 0,00</div>' +
      '<button type="button" class="btn btn-sm btn-outline-danger mb-1" data-remove-line aria-label="Remover linha"><i class="bi bi-x-lg" aria-hidden="true"></i></button>';
    box.appendChild(line);
    return line;
  }

  // The lines of a box as sent to the server: names as text, figures as numbers.
  function linesOf(box) {
    var kind = KINDS[box.getAttribute('data-kind')];
    var out = [];
    var bad = null;
    box.querySelectorAll('.zorv-line').forEach(function (line) {
      var obj = {};
      var empty = true;
      kind.fields.forEach(function (f) {
        var input = line.querySelector('[data-key="' + f[0] + '"]');
        var raw = input.value.trim();
        if (raw) empty = false;
        if (f[2] === 'num') {
          var n = readNumber(raw);
          if (n !== null && isNaN(n)) bad = bad || input;
          obj[f[0]] = n === null || isNaN(n) ? 0 : n;
        } else {
          obj[f[0]] = raw;
        }
      });
      if (!empty) out.push(obj);
    });
    return { lines: out, bad: bad };
  }

  function boxCost(box) {
    var kind = KINDS[box.getAttribute('data-kind')];
    var total = 0;
    box.querySelectorAll('.zorv-line').forEach(function (line) {
      var obj = {};
      kind.fields.forEach(function (f) { obj[f[0]] = line.querySelector('[data-key="' + f[0] + '"]').value; });
      var c = kind.cost(obj);
      line.querySelector('[data-line-cost]').textContent = money(c);
      total += c;
    });
    return total;
  }

  function resetLines(box) { box.innerHTML = ''; addLine(box); }

  document.querySelectorAll('[data-add-line]').forEach(function (btn) {
    btn.addEventListener('click', function () {
      var line = addLine(document.getElementById(btn.getAttribute('data-add-line')));
      line.querySelector('input').focus();
    });
  });
  document.addEventListener('click', function (e) {
    var rm = e.target.closest('[data-remove-line]');
    if (!rm) return;
    var form = rm.closest('form');
    rm.closest('.zorv-line').remove();
    if (form) form.dispatchEvent(new Event('input'));
  });

  // ------------------------------------------------------------ forms

  // Dialogs: focus goes to the first field on opening and back to the opener on closing.
  var dialogs = {};
  function modal(id) {
    if (!dialogs[id]) {
      var d = ZORV.dialog('#' + id, { reset: false });
      dialogs[id] = { show: function () { d.open(document.activeElement); }, hide: d.close };
    }
    return dialogs[id];
  }
  function showError(id, message) {
    var el = document.getElementById(id);
    el.textContent = message || '';
    el.hidden = !message;
  }
  function today() {
    var d = new Date();
    return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
  }
  function markInvalid(input, on) { input.classList.toggle('is-invalid', !!on); }

  async function send(method, url, body, errorBox, button) {
    var box = document.getElementById(errorBox);
    if (box.closest('form')) ZORV.forms.clearErrors(box.closest('form'));
    showError(errorBox, '');
    if (button) button.disabled = true;
    try {
      return await ZORV.api.request(method, url, body, { silent: true });
    } catch (err) {
      // A 422 is told beside each refused field (the fields carry the body's names).
      var form = document.getElementById(errorBox).closest('form');
      if (err && err.status === 422 && form) ZORV.forms.showErrors(form, err);
      else showError(errorBox, err && err.message ? err.message : 'Não foi possível salvar.');
      return null;
    } finally {
      if (button) button.disabled = false;
    }
  }

  async function after(answer, message, modalId) {
    if (!answer) return;
    if (modalId) modal(modalId).hide();
    if (answer.queued) return;  // the queue already told the user
    ZORV.toast(message, 'success');
    try { await refresh(); } catch (e) { location.reload(); }
  }

  // Measurement: planned against executed, before and after this measurement.
  function measurementPreview() {
    var t = current.task;
    if (!t) return;
    var q = readNumber(document.getElementById('m-quantity').value);
    var add = q === null || isNaN(q) ? 0 : q;
    var planned = t.quantity_planned || 0;
    var nowPct = planned > 0 ? t.executed_quantity / planned * 100 : 0;
    var newPct = planned > 0 ? (t.executed_quantity + add) / planned * 100 : 0;
    document.getElementById('m-progress-now').style.width = Math.min(100, Math.max(0, nowPct)) + '%';
    document.getElementById('m-progress-new').style.width = Math.max(0, Math.min(100, newPct) - Math.min(100, Math.max(0, nowPct))) + '%';
    document.getElementById('m-progress').setAttribute('aria-valuenow', String(Math.round(newPct * 100) / 100));
    document.getElementById('m-after').textContent = planned > 0
      ? 'Com esta medição: ' + quantity(t.executed_quantity + add, t.unit) + ' de ' + quantity(planned, t.unit) + ' (' + percent(newPct) + ')' +
        (newPct > 100 ? ' — acima do planejado' : '')
      : 'Tarefa sem quantidade planejada: o avanço fica em 0%.';
    markInvalid(document.getElementById('m-quantity'), q !== null && isNaN(q));
    var cost = boxCost(document.getElementById('m-labor')) + boxCost(document.getElementById('m-equipment'));
    document.getElementById('m-cost').textContent = money(cost);
  }

  function openMeasurement(taskId) {
    var found = findTask(taskId);
    if (!found) return;
    current.task = found.task;
    var t = found.task;
    document.getElementById('measurement-form').reset();
    showError('measurement-error', '');
    document.getElementById('m-task-name').textContent = t.name + ' · ' + found.sub.name;
    document.getElementById('m-planned').textContent = quantity(t.quantity_planned, t.unit);
    document.getElementById('m-executed').textContent = quantity(t.executed_quantity, t.unit) + ' (' + percent(t.status_percent) + ')';
    document.getElementById('m-remaining').textContent = quantity(Math.max(0, (t.quantity_planned || 0) - t.executed_quantity), t.unit);
    document.getElementById('m-planned-cost').textContent = money(t.total_cost_planned);
    document.getElementById('m-unit').textContent = t.unit ? '(' + t.unit + ')' : '';
    document.getElementById('m-date').value = today();
    resetLines(document.getElementById('m-labor'));
    resetLines(document.getElementById('m-equipment'));
    measurementPreview();
    modal('measurement-modal').show();
  }

  var mForm = document.getElementById('measurement-form');
  mForm.addEventListener('input', measurementPreview);
  mForm.addEventListener('submit', async function (e) {
    e.preventDefault();
    var date = document.getElementById('m-date');
    var qInput = document.getElementById('m-quantity');
    var q = readNumber(qInput.value);
    var labor = linesOf(document.getElementById('m-labor'));
    var equipment = linesOf(document.getElementById('m-equipment'));
    markInvalid(date, !date.value);
    markInvalid(qInput, q !== null && isNaN(q));
    if (!date.value) { showError('measurement-error', 'Informe a data da medição.'); date.focus(); return; }
    if ((q !== null && isNaN(q)) || labor.bad || equipment.bad) {
      showError('measurement-error', 'Há valores numéricos inválidos no formulário.');
      (labor.bad || equipment.bad || qInput).focus();
      return;
    }
    var body = {
      date: date.value,
      quantity_executed: q === null ? 0 : q,
      notes: document.getElementById('m-notes').value.trim() || null,
      photo_path: document.getElementById('m-photo').value.trim() || null,
      labor_realized: labor.lines,
      equipment_used: equipment.lines
    };
    var answer = await send('POST', '/api/construction/tasks/' + current.task.id + '/measurements', body,
      'measurement-error', document.getElementById('measurement-submit'));
    await after(answer, answer && answer.message || 'Medição registrada com sucesso', 'measurement-modal');
  });

  // Task.
  function subOptions(select, selectedId) {
    select.innerHTML = hierarchy.map(function (m) {
      return '<optgroup label="' + esc(m.name) + '">' + m.sub_stages.map(function (s) {
        return '<option value="' + s.id + '"' + (s.id === selectedId ? ' selected' : '') + '>' + esc(s.name) + '</option>';
      }).join('') + '</optgroup>';
    }).join('');
  }
  function taskPreview() {
    var cost = boxCost(document.getElementById('t-labor')) + boxCost(document.getElementById('t-equipment'));
    document.getElementById('t-cost').textContent = money(cost);
  }
  function openTask(subId) {
    var form = document.getElementById('task-form');
    form.reset();
    showError('task-error', '');
    subOptions(document.getElementById('t-substage'), subId);
    resetLines(document.getElementById('t-labor'));
    resetLines(document.getElementById('t-equipment'));
    taskPreview();
    modal('task-modal').show();
  }
  var tForm = document.getElementById('task-form');
  tForm.addEventListener('input', taskPreview);
  tForm.addEventListener('submit', async function (e) {
    e.preventDefault();
    var name = document.getElementById('t-name');
    var type = document.getElementById('t-type');
    var qInput = document.getElementById('t-quantity');
    var q = readNumber(qInput.value);
    var labor = linesOf(document.getElementById('t-labor'));
    var equipment = linesOf(document.getElementById('t-equipment'));
    var sub = Number(document.getElementById('t-substage').value);
    markInvalid(name, !name.value.trim());
    markInvalid(type, !type.value.trim());
    markInvalid(qInput, q !== null && isNaN(q));
    if (!sub || !name.value.trim() || !type.value.trim()) { showError('task-error', 'Preencha a subetapa, o nome e o tipo da tarefa.'); return; }
    if ((q !== null && isNaN(q)) || labor.bad || equipment.bad) { showError('task-error', 'Há valores numéricos inválidos no formulário.'); return; }
    var body = {
      sub_stage_id: sub,
      name: name.value.trim(),
      task_type: type.value.trim(),
      unit: document.getElementById('t-unit').value.trim() || 'unidade',
      quantity_planned: q === null ? 0 : q,
      start_date: document.getElementById('t-start').value || null,
      end_date: document.getElementById('t-end').value || null,
      notes: document.getElementById('t-notes').value.trim() || null,
      labor_plan: labor.lines,
      equipment_plan: equipment.lines
    };
    var answer = await send('POST', '/api/construction/tasks', body, 'task-error', document.getElementById('task-submit'));
    if (answer && !answer.queued) { open.add('s' + sub); saveOpen(); }
    await after(answer, answer && answer.message || 'Tarefa criada com sucesso', 'task-modal');
  });

  // Sub-stage.
  document.getElementById('new-substage').addEventListener('click', function () {
    document.getElementById('substage-form').reset();
    showError('substage-error', '');
    document.getElementById('s-macro').innerHTML = hierarchy.map(function (m) {
      return '<option value="' + m.id + '">' + esc(m.name) + '</option>';
    }).join('');
    modal('substage-modal').show();
  });
  document.getElementById('substage-form').addEventListener('submit', async function (e) {
    e.preventDefault();
    var name = document.getElementById('s-name');
    var value = readNumber(document.getElementById('s-value').value);
    markInvalid(name, !name.value.trim());
    if (!name.value.trim()) { showError('substage-error', 'Informe o nome da subetapa.'); return; }
    if (value !== null && isNaN(value)) { showError('substage-error', 'Valor contratual inválido.'); return; }
    var macro = Number(document.getElementById('s-macro').value);
    var answer = await send('POST', '/api/construction/substages', {
      macro_stage_id: macro,
      name: name.value.trim(),
      order: parseInt(document.getElementById('s-order').value, 10) || 0,
      contractual_value: value || 0
    }, 'substage-error', e.submitter);
    if (answer && !answer.queued) { open.add('m' + macro); saveOpen(); }
    await after(answer, answer && answer.message || 'Subetapa criada com sucesso', 'substage-modal');
  });

  // Contract value.
  function openContract(subId) {
    var found = findSub(subId);
    if (!found) return;
    current.sub = found.sub;
    showError('contract-error', '');
    document.getElementById('c-name').textContent = found.sub.name;
    document.getElementById('c-value').value = fmt.number(found.sub.contractual_value || 0, 2);
    modal('contract-modal').show();
  }
  document.getElementById('contract-form').addEventListener('submit', async function (e) {
    e.preventDefault();
    var input = document.getElementById('c-value');
    var value = readNumber(input.value);
    markInvalid(input, value === null || isNaN(value));
    if (value === null || isNaN(value)) { showError('contract-error', 'Informe um valor contratual válido.'); return; }
    var answer = await send('PUT', '/api/construction/substages/' + current.sub.id + '/contractual-value',
      { contractual_value: value }, 'contract-error', e.submitter);
    await after(answer, 'Valor contratual atualizado', 'contract-modal');
  });

  async function deleteSub(subId) {
    var found = findSub(subId);
    if (!found) return;
    if (!window.confirm('Excluir a subetapa "' + found.sub.name + '"? Ela e suas tarefas deixam de aparecer na apropriação e nos relatórios.')) return;
    try {
      var answer = await ZORV.api.delete('/api/construction/substages/' + subId);
      await after(answer, 'Subetapa excluída', null);
    } catch (err) { /* the error toast was shown */ }
  }

  // ------------------------------------------------------------ wiring

  document.getElementById('tree').addEventListener('click', function (e) {
    var toggle = e.target.closest('[data-toggle]');
    if (toggle) {
      var key = toggle.getAttribute('data-toggle');
      var box = document.getElementById(toggle.getAttribute('aria-controls'));
      var isOpen = toggle.getAttribute('aria-expanded') !== 'true';
      toggle.setAttribute('aria-expanded', String(isOpen));
      box.hidden = !isOpen;
      if (isOpen) open.add(key); else open.delete(key);
      saveOpen();
      return;
    }
    var action = e.target.closest('[data-action]');
    if (!action) return;
    var kind = action.getAttribute('data-action');
    if (kind === 'measure') openMeasurement(Number(action.getAttribute('data-task')));
    else if (kind === 'task') openTask(Number(action.getAttribute('data-sub')));
    else if (kind === 'contract') openContract(Number(action.getAttribute('data-sub')));
    else if (kind === 'delete') deleteSub(Number(action.getAttribute('data-sub')));
  });
  document.getElementById('new-task').addEventListener('click', function () { openTask(null); });
  document.getElementById('tree-search').addEventListener('input', applySearch);
  function setAll(isOpen) {
    document.querySelectorAll('#tree [data-toggle]').forEach(function (t) {
      t.setAttribute('aria-expanded', String(isOpen));
      document.getElementById(t.getAttribute('aria-controls')).hidden = !isOpen;
      var key = t.getAttribute('data-toggle');
      if (isOpen) open.add(key); else open.delete(key);
    });
    saveOpen();
  }
  document.getElementById('expand-all').addEventListener('click', function () { setAll(true); });
  document.getElementById('collapse-all').addEventListener('click', function () { setAll(false); });

  hierarchy = readHierarchy(root);
  if (!open) {
    open = new Set();
    hierarchy.forEach(function (m) {
      if (m.sub_stages.some(function (s) { return s.tasks.length; })) open.add('m' + m.id);
    });
  }
  if (!hierarchy.length) {
    document.getElementById('new-task').disabled = true;
    document.getElementById('new-substage').disabled = true;
  }
  render();
})();
