// Suppliers page: the list (active or all), search and creation.
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var table = ZORV.table('#suppliers-table', { search: '#sup-search', countEl: '#sup-count', emptyText: 'Nenhum fornecedor cadastrado' });
  var modal = new bootstrap.Modal(document.getElementById('supplier-modal'));
  var form = document.getElementById('supplier-form');
  var errorBox = document.getElementById('supplier-error');

  async function load() {
    var all = document.getElementById('sup-inactive').checked;
    var rows;
    try {
      rows = await ZORV.api.get('/api/warehouse/suppliers?limit=1000&active_only=' + (all ? 'false' : 'true'));
    } catch (e) { return; }
    table.setRows(rows, function (s) {
      return '<tr data-supplier="' + s.id + '"><td class="fw-semibold">' + esc(s.name) + '</td><td>' + esc(s.cnpj || '') + '</td>' +
        '<td>' + esc(s.contact_person || '') + '</td><td>' + esc(s.phone || '') + '</td><td>' + esc(s.email || '') + '</td>' +
        '<td class="text-end">' + (s.rating == null ? '—' : ZORV.fmt.number(s.rating, 1)) + '</td>' +
        '<td>' + (s.is_active === false ? '<span class="badge text-bg-secondary">Inativo</span>' : '<span class="badge text-bg-success">Ativo</span>') + '</td></tr>';
    });
  }

  document.getElementById('new-supplier').addEventListener('click', function () {
    form.reset();
    errorBox.hidden = true;
    modal.show();
  });

  ZORV.forms.onSubmit(form, async function (data) {
    errorBox.hidden = true;
    if (!data.name || !String(data.name).trim()) { errorBox.textContent = 'Informe o nome do fornecedor.'; errorBox.hidden = false; return; }
    if (data.rating == null) delete data.rating;
    try {
      var res = await ZORV.api.post('/api/warehouse/api/suppliers', data, { silent: true });
      if (!ZORV.purchasing.queued(res)) ZORV.toast('Fornecedor cadastrado', 'success');
      modal.hide();
      load();
    } catch (e) {
      errorBox.textContent = e && e.message ? e.message : 'Não foi possível cadastrar o fornecedor.';
      errorBox.hidden = false;
    }
  });

  document.getElementById('sup-inactive').addEventListener('change', load);
  load();
})();
