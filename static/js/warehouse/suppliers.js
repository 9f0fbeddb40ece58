/* ZORV-PCM — Fornecedores page: the list (active or all), search and creation. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var table = ZORV.table('#suppliers-table', { search: '#sup-search', countEl: '#sup-count', emptyText: 'Nenhum fornecedor cadastrado' });

  async function load() {
    var all = document.getElementById('sup-inactive').checked;
    var rows;
    try {
      rows = await ZORV.api.get('/api/warehouse/suppliers?limit=1000&active_only=' + (all ? 'false' : 'true'));
    } catch (e) { return; }
    table.setRows(rows, function (s) {
      return '<tr data-supplier="' + s.id + '"><td class="fw-semibold zorv-card-title">' + esc(s.name) + '</td><td>' + esc(s.cnpj || '—') + '</td>' +
        '<td>' + esc(s.contact_person || '—') + '</td><td>' + esc(s.phone || '—') + '</td><td>' + esc(s.email || '—') + '</td>' +
        '<td class="text-end">' + (s.rating == null ? '—' : ZORV.fmt.number(s.rating, 1)) + '</td>' +
        '<td>' + ZORV.badge(s.is_active === false ? 'Inativo' : 'Ativo') + '</td></tr>';
    });
  }

  var dialog = ZORV.dialog('#supplier-modal', {
    form: '#supplier-form',
    onSubmit: async function (data) {
      if (!data.name || !String(data.name).trim()) {
        throw new ZORV.ApiError(422, { detail: [{ loc: ['body', 'name'], msg: 'Informe o nome do fornecedor.', type: 'missing' }] });
      }
      if (data.rating == null) delete data.rating;
      var res = await ZORV.api.post('/api/warehouse/api/suppliers', data, { silent: true });
      if (!(res && res.queued)) ZORV.toast('Fornecedor ' + res.name + ' cadastrado', 'success');
      load();
    }
  });

  document.getElementById('new-supplier').addEventListener('click', function (ev) { dialog.open(ev.currentTarget); });
  document.getElementById('sup-inactive').addEventListener('change', load);
  load();
})();
