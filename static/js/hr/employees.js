/* ZORV-PCM — Funcionários page: the register, its changes and the badge. */
(function () {
  'use strict';
  var base = '/api/hr/employees';
  var esc = ZORV.escapeHtml;
  var rows = [];
  var editing = null;
  var PAGE = 50;
  var table = ZORV.table('#emp-table', { search: '#emp-search', countEl: '#emp-count', emptyText: 'Nenhum funcionário cadastrado', skeleton: PAGE });

  function render(e) {
    return '<tr data-id="' + e.id + '">' +
      '<td class="fw-semibold" data-sort-value="' + e.matricula + '">' + e.matricula + '</td>' +
      '<td class="zorv-card-title zorv-truncate">' + esc(e.name) + '</td><td class="zorv-truncate zorv-narrow">' + esc(e.sector) + '</td><td class="zorv-truncate zorv-narrow">' + esc(e.role) + '</td>' +
      '<td>' + esc(e.labor_type) + '</td><td>' + esc(e.phone || '—') + '</td>' +
      '<td class="zorv-truncate" title="' + esc(e.corporate_email || '') + '">' + esc(e.corporate_email || '—') + '</td>' +
      '<td>' + (e.is_active ? ZORV.badge('Ativo', 'success') : ZORV.badge('Inativo', 'secondary')) + '</td>' +
      '<td class="text-end text-nowrap">' +
      '<a class="btn btn-sm btn-outline-primary me-1" href="' + base + '/' + e.id + '/badge" data-pdf data-filename="cracha_' + e.matricula + '.pdf" title="Imprimir crachá" aria-label="Imprimir crachá de ' + esc(e.name) + '"><i class="bi bi-person-badge" aria-hidden="true"></i> Crachá</a>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary me-1" data-act="edit" title="Editar" aria-label="Editar ' + esc(e.name) + '"><i class="bi bi-pencil" aria-hidden="true"></i></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-act="delete" title="Excluir" aria-label="Excluir ' + esc(e.name) + '"><i class="bi bi-trash" aria-hidden="true"></i></button>' +
      '</td></tr>';
  }

  var list;
  function load() { return list.reload(); }

  var dialog = ZORV.dialog('#emp-modal', {
    form: '#emp-form',
    onSubmit: async function (data) {
      if (!editing) delete data.is_active;
      var r = editing ? await ZORV.api.put(base + '/' + editing.id, data, { silent: true })
        : await ZORV.api.post(base, data, { silent: true });
      if (r && r.queued) return;
      ZORV.toast(editing ? 'Funcionário atualizado' : 'Funcionário cadastrado com a matrícula ' + r.matricula, 'success');
      ZORV.people && ZORV.people.refresh && ZORV.people.refresh();
      load();
    }
  });

  async function open(e, opener) {
    editing = e || null;
    dialog.open(opener);
    var title = document.getElementById('emp-modal-title');
    document.getElementById('e-active-group').hidden = !e;
    document.getElementById('e-active').disabled = !e;
    if (e) {
      title.textContent = 'Editar ' + e.name + ' (matrícula ' + e.matricula + ')';
      ZORV.forms.fill(dialog.form, e);
    } else {
      title.textContent = 'Novo funcionário';
      try {
        var next = await ZORV.api.get('/api/hr/next-matricula', { silent: true });
        title.textContent = 'Novo funcionário · matrícula ' + next.next_matricula;
      } catch (err) { /* the title stays without it */ }
    }
  }

  document.getElementById('emp-new').addEventListener('click', function (ev) { open(null, ev.currentTarget); });
  document.getElementById('emp-table').addEventListener('click', async function (ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    var e = rows.find(function (r) { return r.id === Number(btn.closest('tr').dataset.id); });
    if (!e) return;
    if (btn.dataset.act === 'edit') return open(e, btn);
    if (!confirm('Excluir o funcionário ' + e.name + '? Para mantê-lo no histórico, prefira desativá-lo.')) return;
    try {
      await ZORV.api.del(base + '/' + e.id, null, { silent: true });
      ZORV.toast('Funcionário excluído', 'success');
      load();
    } catch (err) { ZORV.toast(err.message, 'danger'); }
  });

  list = ZORV.pagedList({
    table: table, render: render, form: '#emp-filters', pager: '#emp-pager', limit: PAGE,
    fetch: function (values, skip, limit) {
      return ZORV.api.get(base + ZORV.query({ skip: skip, limit: limit, active_only: values.active_only || 'true' }));
    },
    onRows: function (page) { rows = page; }
  });
})();
