/* ZORV-PCM — Mão de obra page. */
(function () {
  'use strict';
  var base = '/api/maintenance/api/technicians';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var editing = null;
  var PAGE = 50;
  var table = ZORV.table('#tech-table', { search: '#tech-search', countEl: '#tech-count', emptyText: 'Nenhum técnico cadastrado', skeleton: PAGE });
  // Focus to the first field and back to the opener, Esc closes.
  var modal = ZORV.dialog('#tech-modal', { reset: false });

  function render(t) {
    return '<tr data-id="' + t.id + '">' +
      '<td class="fw-semibold zorv-card-title zorv-truncate">' + esc(t.name) + '</td><td class="zorv-truncate">' + esc(t.function) + '</td>' +
      '<td class="text-end" data-sort-value="' + t.hourly_rate + '">' + ZORV.fmt.money(t.hourly_rate) + '</td>' +
      '<td>' + esc(t.hr_matricula == null ? '—' : t.hr_matricula) + '</td><td>' + esc(t.phone || '—') + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(t.email || '—') + '</td><td class="zorv-truncate zorv-wide">' + esc(t.specialties || '') + '</td>' +
      '<td>' + (t.is_active ? '<span class="badge text-bg-success">Ativo</span>' : '<span class="badge text-bg-secondary">Inativo</span>') + '</td>' +
      '<td class="text-end text-nowrap">' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" title="Editar" aria-label="Editar"><i class="bi bi-pencil"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" title="Excluir" aria-label="Excluir"><i class="bi bi-trash"></i></button>' +
      '</td></tr>';
  }

  var list = ZORV.pagedList({
    table: table, render: render, form: '#tech-filters', pager: '#tech-pager', limit: PAGE,
    fetch: function (values, skip, limit) {
      return ZORV.api.get(base + ZORV.query({ skip: skip, limit: limit, active_only: values.active_only || 'true' }));
    },
    onRows: function (page) { rows = page; }
  });
  function load() { return list.reload(); }

  function openForm(t, opener) {
    var form = document.getElementById('tech-form');
    form.reset();
    ZORV.forms.clearErrors(form);
    editing = t ? t.id : null;
    document.getElementById('tech-modal-title').textContent = t ? 'Editar ' + t.name : 'Novo técnico';
    document.getElementById('t-active-group').hidden = !t;
    document.getElementById('t-active').disabled = !t;
    if (t) ZORV.forms.fill(form, t);
    modal.open(opener);
  }

  ZORV.forms.onSubmit(document.getElementById('tech-form'), async function (data, form) {
    ZORV.forms.clearErrors(form);
    ['hr_matricula', 'phone', 'email', 'specialties'].forEach(function (k) { if (data[k] === '' ) data[k] = null; });
    try {
      if (editing) await ZORV.api.put(base + '/' + editing, data, { silent: true });
      else await ZORV.api.post(base, data, { silent: true });
      ZORV.toast(editing ? 'Técnico atualizado' : 'Técnico cadastrado', 'success');
      modal.close();
      load();
    } catch (err) {
      // A 422 beside each refused field, in Portuguese; anything else in the box above.
      ZORV.forms.showErrors(form, err);
    }
  });

  document.getElementById('tech-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    var id = Number(btn.closest('tr').dataset.id);
    var t = rows.find(function (r) { return r.id === id; });
    if (!t) return;
    if (btn.dataset.act === 'edit') return openForm(t, btn);
    if (!confirm('Excluir o técnico ' + t.name + '? Se houver ordens de serviço associadas, ele será apenas desativado.')) return;
    try {
      var r = await ZORV.api.del(base + '/' + id);
      ZORV.toast(r.message, 'success');
      load();
    } catch (err) { /* toast shown */ }
  });

  document.getElementById('tech-new').addEventListener('click', function (ev) { openForm(null, ev.currentTarget); });
})();
