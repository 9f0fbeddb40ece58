// Purchase orders page: the list with its filters, status changes, the quotations of an
// order side by side (cheapest marked), selection and deletion, and the printed order.
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var P = ZORV.purchasing;
  var table = ZORV.table('#orders-table', { search: '#po-search', countEl: '#po-count', emptyText: 'Nenhum pedido de compra encontrado' });
  var quotesModal = new bootstrap.Modal(document.getElementById('quotes-modal'));
  var quoteForm = document.getElementById('quote-form');
  var quoteError = document.getElementById('quote-error');
  var orders = [];
  var requestNumbers = {};
  var suppliers = [];
  var current = null;  // the order whose quotations are open

  function show(box, text) { box.textContent = text; box.hidden = false; }

  function statusSelect(o) {
    return '<select class="form-select form-select-sm w-auto d-inline-block" data-status-of="' + o.id + '" aria-label="Situação do pedido ' + esc(o.number) + '">' +
      P.orderStatuses.map(function (s) { return '<option' + (s === o.status ? ' selected' : '') + '>' + s + '</option>'; }).join('') + '</select>';
  }

  async function load() {
    var status = document.getElementById('po-status').value;
    try {
      var lists = await Promise.all([
        ZORV.api.get('/api/warehouse/purchase-orders?limit=1000' + (status ? '&status=' + encodeURIComponent(status) : '')),
        ZORV.api.get('/api/warehouse/purchase-requests?limit=5000'),
      ]);
      orders = lists[0];
      requestNumbers = {};
      lists[1].forEach(function (r) { requestNumbers[r.id] = r.number; });
    } catch (e) { return; }
    var from = document.getElementById('po-from').value, to = document.getElementById('po-to').value;
    var rows = orders.filter(function (o) { return P.inPeriod(o.created_at, from, to); });
    table.setRows(rows, function (o) {
      return '<tr data-order="' + o.id + '" id="pedido-' + o.id + '"><td class="fw-semibold">' + esc(o.number) + '</td>' +
        '<td data-sort-value="' + esc(o.created_at || '') + '">' + esc(ZORV.fmt.date(o.created_at)) + '</td>' +
        '<td>' + esc(requestNumbers[o.purchase_request_id] || String(o.purchase_request_id)) + '</td>' +
        '<td>' + esc(o.supplier_name || '—') + '</td>' +
        '<td class="text-end" data-sort-value="' + o.total_value + '" data-total>' + ZORV.fmt.money(o.total_value) + '</td>' +
        '<td>' + esc(o.delivery_date ? ZORV.fmt.date(o.delivery_date) : '') + '</td>' +
        '<td>' + P.orderBadge(o.status) + '</td>' +
        '<td class="text-end text-nowrap">' + statusSelect(o) + ' ' +
          '<button type="button" class="btn btn-sm btn-outline-primary" data-quotes="' + o.id + '"><i class="bi bi-list-ol" aria-hidden="true"></i> Cotações</button> ' +
          '<a class="btn btn-sm btn-outline-secondary" data-pdf href="/api/warehouse/purchase-orders/' + o.id + '/pdf" download><i class="bi bi-printer" aria-hidden="true"></i> PDF</a>' +
        '</td></tr>';
    });
    var wanted = /^#pedido-(\d+)$/.exec(location.hash);
    var row = wanted && document.getElementById('pedido-' + wanted[1]);
    if (row) { row.classList.add('table-active'); row.scrollIntoView({ block: 'center' }); }
  }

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
        (q.is_selected ? '' : '<button type="button" class="btn btn-sm btn-primary" data-select="' + q.id + '"><i class="bi bi-check2-square" aria-hidden="true"></i> Selecionar</button>' +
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
      '<span>' + P.orderBadge(current.status) + '</span>';
    var box = document.getElementById('quotes');
    if (!list.length) {
      box.innerHTML = '<div class="col-12"><div class="alert alert-light border mb-0">Nenhuma cotação registrada para este pedido.</div></div>';
      return;
    }
    // The answer comes cheapest first.
    box.innerHTML = list.map(function (q) { return quoteCard(q, list[0].id); }).join('');
  }

  async function openQuotes(id) {
    current = orders.find(function (o) { return o.id === id; });
    if (!current) return;
    quoteForm.reset();
    quoteError.hidden = true;
    try {
      suppliers = await ZORV.api.get('/api/warehouse/inventory/suppliers');
    } catch (e) { suppliers = []; }
    document.getElementById('q-supplier').innerHTML = '<option value="">Selecione…</option>' + suppliers.map(function (s) {
      return '<option value="' + s.id + '">' + esc(s.name) + '</option>';
    }).join('');
    document.getElementById('quotes').innerHTML = '';
    quotesModal.show();
    loadQuotes();
  }

  document.getElementById('q-supplier').addEventListener('change', function () {
    var s = suppliers.find(function (x) { return String(x.id) === this.value; }, this);
    if (s && s.contact && !document.getElementById('q-contact').value) document.getElementById('q-contact').value = s.contact;
  });

  ZORV.forms.onSubmit(quoteForm, async function (data) {
    quoteError.hidden = true;
    var s = suppliers.find(function (x) { return x.id === data.supplier_id; });
    if (!s) return show(quoteError, 'Selecione o fornecedor.');
    if (!data.contact_name || !data.contact_phone) return show(quoteError, 'Informe o contato e o telefone.');
    if (data.total_value == null || !(data.total_value > 0)) return show(quoteError, 'Informe um valor maior que zero.');
    data.supplier_name = s.name;
    if (data.delivery_time == null) delete data.delivery_time;
    try {
      var res = await ZORV.api.post('/api/warehouse/purchase-orders/' + current.id + '/quotations', data, { silent: true });
      if (!P.queued(res)) ZORV.toast('Cotação de ' + s.name + ' registrada', 'success');
      quoteForm.reset();
      loadQuotes();
    } catch (e) {
      show(quoteError, e && e.message ? e.message : 'Não foi possível registrar a cotação.');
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
      if (!P.queued(res)) ZORV.toast(res.message, 'success');
      await loadQuotes();
      load();
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(b, false); }
  });

  document.getElementById('orders-table').addEventListener('click', function (ev) {
    var b = ev.target.closest('[data-quotes]');
    if (b) openQuotes(Number(b.dataset.quotes));
  });
  document.getElementById('orders-table').addEventListener('change', async function (ev) {
    var sel = ev.target.closest('[data-status-of]');
    if (!sel) return;
    try {
      var res = await ZORV.api.put('/api/warehouse/purchase-orders/' + sel.dataset.statusOf + '/status', { status: sel.value });
      if (!P.queued(res)) ZORV.toast(res.message, 'success');
    } catch (e) { /* the toast already told */ }
    load();
  });
  ['po-status', 'po-from', 'po-to'].forEach(function (id) { document.getElementById(id).addEventListener('change', load); });
  load();
})();
