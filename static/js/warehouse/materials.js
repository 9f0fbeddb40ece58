/* ZORV-PCM — Materiais page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var fmt = function (v) { return v == null ? '—' : ZORV.fmt.number(v, 2); };
  var table = ZORV.table('#materials-table', { emptyText: 'Nenhum material cadastrado', skeleton: 50 });
  var modalEl = document.getElementById('material-modal');
  // Focus to the first field and back to the opener, Esc closes.
  var dialog = ZORV.dialog(modalEl, { reset: false });
  var form = document.getElementById('material-form');
  var errorBox = document.getElementById('material-error');
  var existingBox = document.getElementById('material-existing');
  var editing = null;
  var materials = [];

  function render(m) {
    var low = m.current_stock <= m.minimum_stock;
    var about = m.description ? m.name + ' — ' + m.description : m.name;
    return '<tr data-id="' + m.id + '"' + (m.is_active ? '' : ' class="text-body-secondary"') + '>' +
      '<td class="fw-semibold">' + esc(m.code) + '</td>' +
      '<td class="zorv-card-title zorv-truncate zorv-wide" title="' + esc(about) + '">' + esc(m.name) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(m.reference || '') + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(m.category || '') + '</td>' +
      '<td>' + esc(m.unit) + '</td>' +
      '<td class="text-end' + (low ? ' text-danger fw-semibold' : '') + '" data-sort-value="' + m.current_stock + '">' + fmt(m.current_stock) +
        (low ? ' <i class="bi bi-exclamation-triangle-fill" role="img" title="No mínimo ou abaixo" aria-label="No mínimo ou abaixo"></i>' : '') + '</td>' +
      '<td class="text-end" data-sort-value="' + m.minimum_stock + '">' + fmt(m.minimum_stock) + '</td>' +
      '<td class="text-end" data-sort-value="' + m.maximum_stock + '">' + fmt(m.maximum_stock) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(m.location || '') + '</td>' +
      '<td>' + (m.is_active ? '<span class="badge text-bg-success">Ativo</span>' : '<span class="badge text-bg-secondary">Inativo</span>') + '</td>' +
      '<td class="text-end text-nowrap">' +
        '<button type="button" class="btn btn-sm btn-outline-primary" data-edit="' + m.id + '" title="Editar" aria-label="Editar ' + esc(m.name) + '"><i class="bi bi-pencil"></i></button> ' +
        '<a class="btn btn-sm btn-outline-secondary" target="_blank" rel="noopener" href="/warehouse/materials/' + m.id + '/label" title="Etiqueta" aria-label="Etiqueta de ' + esc(m.name) + '"><i class="bi bi-upc-scan"></i></a>' +
      '</td></tr>';
  }


  // Every material comes in one answer: the page cuts it into pages and filters it.
  async function read() {
    var all = await ZORV.api.get('/api/warehouse/materials/all');
    materials = all;
    ZORV.fillDistinct('#m-category', all, 'category', 'Todas');
    var active = all.filter(function (m) { return m.is_active; });
    document.getElementById('m-active').textContent = ZORV.fmt.number(active.length, 0);
    document.getElementById('m-low').textContent = ZORV.fmt.number(active.filter(function (m) { return m.current_stock <= m.minimum_stock; }).length, 0);
    ZORV.api.get('/api/warehouse/reports/stock-value', { silent: true }).then(function (value) {
      document.getElementById('m-value').textContent = ZORV.fmt.money(value.total_value);
    }, function () { /* the card keeps its dash */ });
    return all;
  }
  var PAGE = 50;
  var list = ZORV.pagedList({
    table: table, render: render, form: '#m-filters', pager: '#m-pager', limit: PAGE, count: '#m-count',
    rows: read,
    match: function (m, v) {
      return (!v.active_only || m.is_active) && (!v.low_stock || m.current_stock <= m.minimum_stock) &&
        (!v.category || m.category === v.category);
    }
  });
  function load() { return list.reload(); }

  function open(material, opener) {
    editing = material || null;
    form.reset();
    ZORV.forms.clearErrors(form);
    existingBox.hidden = true;
    document.getElementById('material-modal-title').textContent = editing ? 'Editar material ' + editing.code : 'Novo material';
    document.querySelectorAll('.edit-only').forEach(function (el) { el.hidden = !editing; });
    document.getElementById('f-code').readOnly = false;
    if (editing) {
      ZORV.forms.fill(form, editing);
      document.getElementById('f-status').value = editing.is_active ? 'ativo' : 'inativo';
    }
    dialog.open(opener);
  }

  document.getElementById('new-material').addEventListener('click', function (ev) { open(null, ev.currentTarget); });
  document.getElementById('materials-table').addEventListener('click', function (ev) {
    var btn = ev.target.closest('[data-edit]');
    if (!btn) return;
    var id = Number(btn.dataset.edit);
    open(materials.find(function (m) { return m.id === id; }), btn);
  });

  ZORV.forms.onSubmit(form, async function (data) {
    ZORV.forms.clearErrors(form);
    existingBox.hidden = true;
    if (data.minimum_stock == null || data.maximum_stock == null) {
      errorBox.textContent = 'Informe o estoque mínimo e o máximo.';
      errorBox.hidden = false;
      return;
    }
    if (!editing) {
      delete data.unit_price;
      if (!data.code) delete data.code;
    }
    try {
      if (editing) {
        await ZORV.api.put('/api/warehouse/materials/' + editing.id, data, { silent: true });
        ZORV.toast('Material atualizado com sucesso', 'success');
      } else {
        var res = await ZORV.api.post('/api/warehouse/materials', data, { silent: true });
        if (res && res.message === 'Material já existente') {
          existingBox.innerHTML = 'Este material já está cadastrado com o código <strong>' + esc(res.code) + '</strong>. Nada foi criado.';
          existingBox.hidden = false;
          return;
        }
        ZORV.toast((res && res.message ? res.message : 'Material criado com sucesso') + (res && res.code ? ' — código ' + res.code : ''), 'success');
      }
      dialog.close();
      load();
    } catch (e) {
      // A 422 beside each refused field, in Portuguese; anything else in the box above.
      ZORV.forms.showErrors(form, e);
    }
  });

})();
