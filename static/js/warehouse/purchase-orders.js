/* ZORV-PCM — Pedidos de compra page: the list with its filters, status changes, the
   quotations of an order side by side (cheapest marked), selection and deletion, and the
   printed order. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var STATUSES = ['Pendente', 'Enviado', 'Confirmado', 'Entregue', 'Cancelado'];
  var PAGE = 50;
  var table = ZORV.table('#orders-table', { search: '#po-search', countEl: '#po-count', emptyText: 'Nenhum pedido de compra encontrado', skeleton: PAGE });
  var quotesModal = ZORV.dialog('#quotes-modal');
  var quoteForm = document.getElementById('quote-form');
  var orders = [];
  var requestNumbers = {};
  var suppliers = [];
  var current = null;  // the order whose quotations are open

  function statusSelect(o) {
    return '<select class="form-select form-select-sm w-auto d-inline-block me-1" data-status-of="' + o.id + '" aria-label="Situação do pedido ' + esc(o.number) + '">' +
      STATUSES.map(function (s) { return '<option' + (s === o.status ? ' selected' : '') + '>' + s + '</option>'; }).join('') + '</select>';
  }

  function render(o) {
    return '<tr data-order="' + o.id + '" id="pedido-' + o.id + '"><td class="fw-semibold zorv-card-title">' + esc(o.number) + '</td>' +
      '<td data-sort-value="' + esc(o.created_at || '') + '">' + esc(ZORV.fmt.date(o.created_at)) + '</td>' +
      '<td>' + esc(requestNumbers[o.purchase_request_id] || String(o.purchase_request_id)) + '</td>' +
      '<td class="zorv-truncate" title="' + esc(o.supplier_name || '') + '">' + esc(o.supplier_name || '—') + '</td>' +
      '<td class="text-end" data-sort-value="' + o.total_value + '">' + ZORV.fmt.money(o.total_value) + '</td>' +
      '<td>' + esc(o.delivery_date ? ZORV.fmt.date(o.delivery_date) : '—') + '</td>' +
      '<td><span data-status="' + esc(o.status || '') + '">' + ZORV.badge(o.status) + '</span></td>' +
      '<td class="text-end text-nowrap">' + statusSelect(o) +
        '<button type="button" class="btn btn-sm btn-outline-primary me-1" data-quotes="' + o.id + '"><i class="bi bi-list-ol" aria-hidden="true"></i> Cotações</button>' +
        '<a class="btn btn-sm btn-outline-secondary" href="/api/warehouse/purchase-orders/' + o.id + '/pdf" data-pdf data-filename="pedido_compra_' + o.id + '.pdf">' +
          '<i class="bi bi-printer" aria-hidden="true"></i> PDF</a>' +
      '</td></tr>';
  }

  // The numbers of the requests a page of orders names, in one call.
  async function nameRequests(page) {
    var ids = [];
    page.forEach(function (o) { if (!(o.purchase_request_id in requestNumbers) && ids.indexOf(o.purchase_request_id) < 0) ids.push(o.purchase_request_id); });
    if (!ids.length) return;
    try {
      var found = await ZORV.api.get('/api/warehouse/purchase-requests' + ZORV.query({ ids: ids.join(','), limit: ids.length }), { silent: true });
      found.forEach(function (r) { requestNumbers[r.id] = r.number; });
    } catch (e) { /* the rows show the request's id */ }
  }

  // Newest first, a page at a time; situation and period are the route's filters, kept in the address.
  var list = ZORV.pagedList({
    table: table, render: render, form: '#po-filters', pager: '#po-pager', limit: PAGE,
    fetch: async function (values, skip, limit) {
      var page = await ZORV.api.get('/api/warehouse/purchase-orders' + ZORV.query(Object.assign({}, values, { skip: skip, limit: limit })));
      await nameRequests(page);
      return page;
    },
    onRows: function (page) {
      orders = page;
      var wanted = /^#pedido-(\d+)$/.exec(location.hash);
      var row = wanted && document.getElementById('pedido-' + wanted[1]);
      if (row) { row.classList.add('table-active'); row.scrollIntoView({ block: 'center' }); }
    }
  });
  function load() { return list.reload(); }

  // ---- quotations

  function quoteCard(q, cheapest) {
    var marks = (q.id === cheapest ? '<span class="badge text-bg-success" data-cheapest>Menor preço</span> ' : '') +
      (q.is_selected ? '<span class="badge text-bg-primary" data-selected>Selecionada</span>' : '');
    return '<div class="col-12 col-md-6 col-xl-4"><div class="card h-100' + (q.is_selected ? ' border-primary border-2' : '') + '" data-quote="' + q.id + '">' +
      '<div class="card-header d-flex justify-content-between align-items-center gap-2"><span class="fw-semibold">' + esc(q.supplier_name) + '</span><span>' + marks + '</span></div>' +
      '<div class="card-body"><div class="fs-4 fw-semibold mb-2" data-value>' + ZORV.fmt.money(q.total_value) + '</div>' +
        '<dl class="row small mb-0">' +
          '<dt class="col-5">Prazo</dt><dd class="col-7">' + (q.delivery_time == null ? '—' : ZORV.plural(q.delivery_time, 'dia', 'dias')) + '</dd>' +
          '<dt class="col-5">Pagamento</dt><dd class="col-7">' + esc(q.payment_terms || '—') + '</dd>' +
          '<dt class="col-5">Contato</dt><dd class="col-7">' + esc(q.contact_name) + ' · ' + esc(q.contact_phone) + '</dd>' +
          (q.notes ? '<dt class="col-5">Observações</dt><dd class="col-7">' + esc(q.notes) + '</dd>' : '') +
        '</dl></div>' +
      '<div class="card-footer d-flex gap-2 justify-content-end">' +
        (q.is_selected ? '<span class="small text-body-secondary">Define o fornecedor e o valor do pedido</span>'
          : '<button type="button" class="btn btn-sm btn-primary" data-select="' + q.id + '"><i class="bi bi-check2-square" aria-hidden="true"></i> Selecionar</button>' +
            '<button type="button" class="btn btn-sm btn-outline-danger" data-delete="' + q.id + '"><i class="bi bi-trash" aria-hidden="true"></i> Excluir</button>') +
      '</div></div></div>';
  }

  async function loadQuotes() {
    var list;
    try {
      list = await ZORV.api.get('/api/warehouse/purchase-orders/' + current.id + '/quotations');
      current = await ZORV.api.get('/api/warehouse/purchase-orders/' + current.id);
    } catch (e) { return; }
    document.getElementById('quotes-modal-title').textContent = 'Cotações do pedido ' + current.number;
    document.getElementById('quotes-summary').innerHTML =
      '<span>Fornecedor do pedido: <strong data-order-supplier>' + esc(current.supplier_name || '—') + '</strong></span>' +
      '<span>Valor do pedido: <strong data-order-total>' + ZORV.fmt.money(current.total_value) + '</strong></span>' +
      '<span>' + ZORV.badge(current.status) + '</span>';
    var box = document.getElementById('quotes');
    // The answer comes cheapest first.
    box.innerHTML = list.length ? list.map(function (q) { return quoteCard(q, list[0].id); }).join('')
      : '<div class="col-12">' + ZORV.emptyState('Nenhuma cotação registrada para este pedido', 'list-ol') + '</div>';
  }

  async function openQuotes(id, opener) {
    current = orders.find(function (o) { return o.id === id; });
    if (!current) return;
    quoteForm.reset();
    ZORV.forms.clearErrors(quoteForm);
    try {
      suppliers = await ZORV.api.get('/api/warehouse/inventory/suppliers');
    } catch (e) { suppliers = []; }
    document.getElementById('q-supplier').innerHTML = '<option value="">Selecione…</option>' + suppliers.map(function (s) {
      return '<option value="' + s.id + '">' + esc(s.name) + '</option>';
    }).join('');
    document.getElementById('quotes').innerHTML = '';
    quotesModal.open(opener);
    loadQuotes();
  }

  document.getElementById('q-supplier').addEventListener('change', function (ev) {
    var s = suppliers.find(function (x) { return String(x.id) === ev.target.value; });
    if (s && s.contact && !document.getElementById('q-contact').value) document.getElementById('q-contact').value = s.contact;
  });

  ZORV.forms.onSubmit(quoteForm, async function (data) {
    ZORV.forms.clearErrors(quoteForm);
    var s = suppliers.find(function (x) { return x.id === data.supplier_id; });
    if (s) data.supplier_name = s.name;
    if (data.delivery_time == null) delete data.delivery_time;
    try {
      var res = await ZORV.api.post('/api/warehouse/purchase-orders/' + current.id + '/quotations', data, { silent: true });
      if (!(res && res.queued)) ZORV.toast('Cotação de ' + res.supplier_name + ' registrada', 'success');
      quoteForm.reset();
      loadQuotes();
    } catch (err) {
      ZORV.forms.showErrors(quoteForm, err);
    }
  });

  document.getElementById('quotes').addEventListener('click', async function (ev) {
    var b = ev.target.closest('[data-select],[data-delete]');
    if (!b) return;
    if (b.dataset.delete && !window.confirm('Excluir esta cotação?')) return;
    ZORV.forms.busy(b, true);
    try {
      var res = b.dataset.select
        ? await ZORV.api.put('/api/warehouse/quotations/' + b.dataset.select + '/select')
        : await ZORV.api.delete('/api/warehouse/quotations/' + b.dataset.delete);
      if (!(res && res.queued)) ZORV.toast(res.message, 'success');
      await loadQuotes();
      load();
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(b, false); }
  });

  // ---- list actions

  document.getElementById('orders-table').addEventListener('click', function (ev) {
    var b = ev.target.closest('[data-quotes]');
    if (b) openQuotes(Number(b.dataset.quotes), b);
  });
  document.getElementById('orders-table').addEventListener('change', async function (ev) {
    var sel = ev.target.closest('[data-status-of]');
    if (!sel) return;
    try {
      var res = await ZORV.api.put('/api/warehouse/purchase-orders/' + sel.dataset.statusOf + '/status', { status: sel.value });
      if (!(res && res.queued)) ZORV.toast(res.message, 'success');
    } catch (e) { /* the toast already told */ }
    load();
  });
})();
