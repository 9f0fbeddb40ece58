/* ZORV-PCM — Usuários page. */
ZORV.ready(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var filterForm = document.getElementById('users-filter');
  var csvLink = document.getElementById('users-csv');
  var table = ZORV.table('#users-table', { countEl: '#users-count', emptyText: 'Nenhum usuário encontrado' });
  var users = {};
  var userForm = document.getElementById('user-form');
  // Focus to the first field and back to the opener, Esc closes; a refusal keeps it open,
  // each refused field told beside it.
  var dialog = ZORV.dialog('#user-modal', {
    form: userForm, reset: false,
    onSubmit: async function (data) {
      if (!editing) return;
      await ZORV.api.put('/api/admin/users/' + editing.id, data, { queue: false, silent: true });
      ZORV.toast('Usuário atualizado.', 'success');
      load();
    }
  });
  var editing = null;

  function filterQuery() {
    var params = new URLSearchParams();
    Array.prototype.forEach.call(filterForm.elements, function (el) {
      if (el.name && el.value.trim()) params.set(el.name, el.value.trim());
    });
    return params;
  }

  function render(u) {
    var name = u.username;
    return '<tr data-id="' + u.id + '">' +
      '<td class="fw-semibold">' + esc(name) + '</td>' +
      '<td>' + esc(u.full_name || '') + '</td>' +
      '<td>' + esc(u.email || '') + '</td>' +
      '<td>' + esc(u.sector || '') + '</td>' +
      '<td>' + esc(u.company_code || '—') + '</td>' +
      '<td>' + (u.is_admin ? '<span class="badge text-bg-warning">Administrador</span>' : '<span class="badge text-bg-light">Usuário</span>') + '</td>' +
      '<td>' + (u.is_active ? '<span class="badge text-bg-success">Ativo</span>' : '<span class="badge text-bg-secondary">Inativo</span>') + '</td>' +
      '<td data-sort-value="' + esc(u.created_at || '') + '">' + esc(ZORV.fmt.utc(u.created_at)) + '</td>' +
      '<td class="text-end text-nowrap">' +
      '<button type="button" class="btn btn-sm btn-outline-primary me-1" data-edit="' + u.id + '" title="Editar"><i class="bi bi-pencil" aria-hidden="true"></i><span class="visually-hidden">Editar</span></button>' +
      '<button type="button" class="btn btn-sm btn-outline-danger" data-delete="' + u.id + '" title="Excluir"><i class="bi bi-trash" aria-hidden="true"></i><span class="visually-hidden">Excluir</span></button>' +
      '</td></tr>';
  }

  async function load() {
    var q = filterQuery();
    csvLink.href = '/api/admin/users?' + (q.toString() ? q.toString() + '&' : '') + 'format=csv';
    var res = await ZORV.api.get('/api/admin/users?' + q.toString());
    users = {};
    (res.items || []).forEach(function (u) { users[u.id] = u; });
    table.setRows(res.items || [], render);
  }

  async function loadSectors() {
    var res = await ZORV.api.get('/api/admin/sectors');
    var select = document.getElementById('f-sector');
    var current = select.value;
    select.innerHTML = '<option value="">Todos</option>';
    var list = document.getElementById('sector-list');
    var options = document.getElementById('sector-options');
    list.innerHTML = '';
    options.innerHTML = '';
    (res.items || []).forEach(function (s) {
      var opt = document.createElement('option');
      opt.value = s.name;
      opt.textContent = s.name;
      select.appendChild(opt);
      options.appendChild(opt.cloneNode(true));
      var li = document.createElement('li');
      li.className = 'list-group-item d-flex justify-content-between align-items-center';
      li.innerHTML = '<span><strong></strong> <span class="text-body-secondary"></span></span>';
      li.querySelector('strong').textContent = s.name;
      li.querySelector('.text-body-secondary').textContent = s.description ? '— ' + s.description : '';
      list.appendChild(li);
    });
    if (!res.items || !res.items.length) list.innerHTML = '<li class="list-group-item text-body-secondary">Nenhum setor cadastrado.</li>';
    select.value = current;
  }

  filterForm.addEventListener('submit', function (ev) { ev.preventDefault(); load(); });
  filterForm.addEventListener('change', function () { load(); });

  document.getElementById('users-table').addEventListener('click', async function (ev) {
    var edit = ev.target.closest('[data-edit]');
    var del = ev.target.closest('[data-delete]');
    if (edit) {
      editing = users[edit.getAttribute('data-edit')];
      if (!editing) return;
      document.getElementById('edit-username').textContent = editing.username;
      ZORV.forms.clearErrors(userForm);
      ZORV.forms.fill(userForm, editing);
      dialog.open(edit);
    } else if (del) {
      var u = users[del.getAttribute('data-delete')];
      if (!u) return;
      if (!window.confirm('Excluir o usuário "' + u.username + '"? As sessões dele são encerradas e a exclusão não pode ser desfeita.')) return;
      await ZORV.api.delete('/api/admin/users/' + u.id, undefined, { queue: false });
      ZORV.toast('Usuário excluído.', 'success');
      load();
    }
  });

  ZORV.forms.onSubmit(document.getElementById('sector-form'), async function (data, form) {
    if (!data.name) { ZORV.toast('Informe o nome do setor.', 'warning'); return; }
    await ZORV.api.post('/api/admin/sectors', data, { queue: false });
    form.reset();
    ZORV.toast('Setor criado.', 'success');
    loadSectors();
  });

  load();
  loadSectors();
});
