/* ZORV-PCM — Fornecedores page: the list (active or all), search and creation. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var PAGE = 50;
  var table = ZORV.table('#suppliers-table', { search: '#sup-search', countEl: '#sup-count', emptyText: 'Nenhum fornecedor cadastrado', skeleton: PAGE });

  function render(s) {
    return '<tr data-supplier="' + s.id + '"><td class="fw-semibold zorv-card-title zorv-truncate">' + esc(s.name) + '</td><td>' + esc(s.cnpj || '—') + '</td>' +
      '<td class="zorv-truncate">' + esc(s.contact_person || '—') + '</td><td>' + esc(s.phone || '—') + '</td><td class="zorv-truncate">' + esc(s.email || '—') + '</td>' +
      '<td class="text-end">' + (s.rating == null ? '—' : ZORV.fmt.number(s.rating, 1)) + '</td>' +
      '<td>' + ZORV.badge(s.is_active === false ? 'Inativo' : 'Ativo') + '</td></tr>';
  }

  var list = ZORV.pagedList({
    table: table, render: render, form: '#sup-filters', pager: '#sup-pager', limit: PAGE,
    fetch: function (values, skip, limit) {
      return ZORV.api.get('/api/warehouse/suppliers' + ZORV.query({ skip: skip, limit: limit, active_only: values.active_only || 'true' }));
    }
  });
  function load() { return list.reload(); }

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
})();
