/* ZORV-PCM — Requisições de compra page: the list with its filters, a new request (with the
   stock justification when the material's stock is above its minimum), approval or
   rejection, and the order made from an approved request. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var PAGE = 50;
  var table = ZORV.table('#requests-table', { search: '#rq-search', countEl: '#rq-count', emptyText: 'Nenhuma requisição encontrada', skeleton: PAGE });
  var requests = [];
  var materials = [];

  function render(r) {
    var actions = '';
    if (r.status === 'Pendente') {
      actions = '<button type="button" class="btn btn-sm btn-outline-success me-1" data-approve="' + r.id + '"><i class="bi bi-check2" aria-hidden="true"></i> Aprovar</button>' +
        '<button type="button" class="btn btn-sm btn-outline-danger" data-reject="' + r.id + '"><i class="bi bi-x" aria-hidden="true"></i> Rejeitar</button>';
    } else if (r.status === 'Aprovada') {
      actions = '<button type="button" class="btn btn-sm btn-primary" data-order="' + r.id + '"><i class="bi bi-cart-plus" aria-hidden="true"></i> Gerar pedido</button>';
    }
    return '<tr data-request="' + r.id + '"><td class="fw-semibold zorv-card-title">' + esc(r.number) + '</td>' +
      '<td data-sort-value="' + esc(r.requested_date || '') + '">' + esc(ZORV.fmt.date(r.requested_date)) + '</td>' +
      '<td>' + esc(r.requester) + '</td><td>' + esc(r.cost_center || '—') + '</td><td>' + ZORV.badge(r.priority) + '</td>' +
      '<td class="text-end" data-sort-value="' + (r.total_value || 0) + '">' + ZORV.fmt.money(r.total_value || 0) + '</td>' +
      '<td><span data-status="' + esc(r.status || '') + '">' + ZORV.badge(r.status) + '</span>' +
        (r.approved_by ? '<div class="small text-body-secondary">por ' + esc(r.approved_by) + '</div>' : '') + '</td>' +
      '<td class="text-end text-nowrap">' + actions + '</td></tr>';
  }

  // Newest first, a page at a time; situation and period are the route's filters, kept in the address.
  var list = ZORV.pagedList({
    table: table, render: render, form: '#rq-filters', pager: '#rq-pager', limit: PAGE,
    fetch: function (values, skip, limit) {
      return ZORV.api.get('/api/warehouse/purchase-requests' +
        ZORV.query(Object.assign({}, values, { newest_first: true, skip: skip, limit: limit })));
    },
    onRows: function (page) { requests = page; }
  });
  function load() { return list.reload(); }

  // ---- new request

  async function loadMaterials() {
    try {
      materials = await ZORV.api.get('/api/warehouse/inventory/materials');
    } catch (e) { materials = []; }
    document.getElementById('rq-material').innerHTML = '<option value="">Sem material (requisição livre)</option>' + materials.map(function (m) {
      return '<option value="' + m.id + '">' + esc(m.code) + ' — ' + esc(m.name) + '</option>';
    }).join('');
  }

  function needJustification(show) { document.getElementById('rq-stock-justification-box').hidden = !show; }

  async function checkStock() {
    var id = document.getElementById('rq-material').value;
    var info = document.getElementById('rq-stock');
    info.textContent = '';
    needJustification(false);
    if (!id) return;
    try {
      var c = await ZORV.api.get('/api/warehouse/materials/' + id + '/stock-check', { silent: true });
      info.textContent = 'Saldo ' + ZORV.fmt.number(c.current_stock, 2) + ' ' + (c.unit || '') + ' · mínimo ' + ZORV.fmt.number(c.minimum_stock, 2);
      needJustification(c.requires_justification);
    } catch (e) { /* offline: the server asks again on creation */ }
  }

  var requestDialog = ZORV.dialog('#request-modal', {
    form: '#request-form',
    onSubmit: async function (data) {
      if (!data.requester || !String(data.requester).trim()) {
        throw new ZORV.ApiError(422, { detail: [{ loc: ['body', 'requester'], msg: 'Informe o solicitante.', type: 'missing' }] });
      }
      if (data.material_id == null) { delete data.material_id; delete data.quantity; }
      else if (data.quantity == null || !(data.quantity > 0)) {
        throw new ZORV.ApiError(422, { detail: [{ loc: ['body', 'quantity'], msg: 'Informe uma quantidade maior que zero.', type: 'value_error' }] });
      }
      try {
        var res = await ZORV.api.post('/api/warehouse/purchase-requests', data, { silent: true });
        if (!(res && res.queued)) ZORV.toast('Requisição ' + res.number + ' criada', 'success');
      } catch (err) {
        if (err && err.detail && err.detail.requires_justification) {
          needJustification(true);
          document.getElementById('rq-stock-justification').focus();
        }
        throw err;
      }
      load();
    }
  });

  document.getElementById('new-request').addEventListener('click', async function (ev) {
    requestDialog.open(ev.currentTarget);
    needJustification(false);
    document.getElementById('rq-stock').textContent = '';
    if (!materials.length) await loadMaterials();
  });
  document.getElementById('rq-material').addEventListener('change', checkStock);

  // ---- approval

  async function setStatus(id, status, button) {
    var body = { status: status };
    if (status === 'Aprovada') {
      var who = window.prompt('Aprovado por:', (document.querySelector('[data-zorv-user-name]') || {}).textContent || '');
      if (who === null) return;
      body.approved_by = who.trim() || null;
    }
    ZORV.forms.busy(button, true);
    try {
      var res = await ZORV.api.put('/api/warehouse/purchase-requests/' + id + '/status', body);
      if (!(res && res.queued)) ZORV.toast('Requisição ' + res.number + ': ' + status.toLowerCase(), 'success');
      load();
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(button, false); }
  }

  // ---- order from an approved request

  var orderDialog = ZORV.dialog('#order-modal', {
    form: '#order-form',
    reset: false,
    onSubmit: async function (data) {
      var res = await ZORV.api.post('/api/warehouse/purchase-orders', data, { silent: true });
      if (res && res.queued) return;
      ZORV.flash('Pedido ' + res.number + ' criado', 'success');
      location.href = '/warehouse/purchase_orders#pedido-' + res.id;
    }
  });

  async function openOrder(id, button) {
    var r = requests.find(function (x) { return x.id === id; });
    ZORV.forms.busy(button, true);
    try {
      var check = await ZORV.api.get('/api/warehouse/purchase-requests/' + id + '/eligible-for-order');
      if (!check.eligible) {
        ZORV.toast(check.has_existing_order ? 'Esta requisição já tem um pedido de compra.' : 'Somente requisições aprovadas viram pedido.', 'warning');
        return;
      }
      var suppliers = await ZORV.api.get('/api/warehouse/inventory/suppliers');
      var form = document.getElementById('order-form');
      form.reset();
      ZORV.forms.clearErrors(form);
      document.getElementById('po-request').value = String(id);
      document.getElementById('po-request-number').textContent = r ? r.number : String(id);
      document.getElementById('po-supplier').innerHTML = '<option value="">Selecione…</option>' + suppliers.map(function (s) {
        return '<option value="' + s.id + '">' + esc(s.name) + '</option>';
      }).join('');
      if (r && r.total_value > 0) ZORV.forms.fill(form, { total_value: r.total_value });
      orderDialog.open(button);
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(button, false); }
  }

  document.getElementById('requests-table').addEventListener('click', function (ev) {
    var b = ev.target.closest('[data-approve],[data-reject],[data-order]');
    if (!b) return;
    if (b.dataset.approve) setStatus(Number(b.dataset.approve), 'Aprovada', b);
    else if (b.dataset.reject) setStatus(Number(b.dataset.reject), 'Rejeitada', b);
    else openOrder(Number(b.dataset.order), b);
  });
})();
