// Purchase requests page: the list with its filters, a new request (with the stock
// justification when the material's stock is above its minimum), approval or rejection,
// and the order made from an approved request.
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var P = ZORV.purchasing;
  var table = ZORV.table('#requests-table', { search: '#rq-search', countEl: '#rq-count', emptyText: 'Nenhuma requisição encontrada' });
  var requestModal = new bootstrap.Modal(document.getElementById('request-modal'));
  var orderModal = new bootstrap.Modal(document.getElementById('order-modal'));
  var requestForm = document.getElementById('request-form');
  var orderForm = document.getElementById('order-form');
  var requestError = document.getElementById('request-error');
  var orderError = document.getElementById('order-error');
  var requests = [];
  var materials = [];

  function show(box, text) { box.textContent = text; box.hidden = false; }

  async function load() {
    var status = document.getElementById('rq-status').value;
    try {
      requests = await ZORV.api.get('/api/warehouse/purchase-requests?limit=1000' + (status ? '&status=' + encodeURIComponent(status) : ''));
    } catch (e) { return; }
    var from = document.getElementById('rq-from').value, to = document.getElementById('rq-to').value;
    var rows = requests.filter(function (r) { return P.inPeriod(r.requested_date, from, to); }).reverse();
    table.setRows(rows, function (r) {
      var actions = '';
      if (r.status === 'Pendente') {
        actions = '<button type="button" class="btn btn-sm btn-outline-success" data-approve="' + r.id + '"><i class="bi bi-check2" aria-hidden="true"></i> Aprovar</button> ' +
          '<button type="button" class="btn btn-sm btn-outline-danger" data-reject="' + r.id + '"><i class="bi bi-x" aria-hidden="true"></i> Rejeitar</button>';
      } else if (r.status === 'Aprovada') {
        actions = '<button type="button" class="btn btn-sm btn-primary" data-order="' + r.id + '"><i class="bi bi-cart-plus" aria-hidden="true"></i> Gerar pedido</button>';
      }
      return '<tr data-request="' + r.id + '"><td class="fw-semibold">' + esc(r.number) + '</td>' +
        '<td data-sort-value="' + esc(r.requested_date || '') + '">' + esc(ZORV.fmt.date(r.requested_date)) + '</td>' +
        '<td>' + esc(r.requester) + '</td><td>' + esc(r.cost_center || '') + '</td><td>' + esc(r.priority || '') + '</td>' +
        '<td class="text-end" data-sort-value="' + (r.total_value || 0) + '">' + ZORV.fmt.money(r.total_value || 0) + '</td>' +
        '<td>' + P.requestBadge(r.status) + (r.approved_by ? '<div class="small text-body-secondary">por ' + esc(r.approved_by) + '</div>' : '') + '</td>' +
        '<td class="text-end text-nowrap">' + actions + '</td></tr>';
    });
  }

  async function loadMaterials() {
    try {
      materials = await ZORV.api.get('/api/warehouse/inventory/materials');
    } catch (e) { materials = []; }
    document.getElementById('rq-material').innerHTML = '<option value="">Sem material (requisição livre)</option>' + materials.map(function (m) {
      return '<option value="' + m.id + '">' + esc(m.code) + ' — ' + esc(m.name) + '</option>';
    }).join('');
  }

  async function checkStock() {
    var id = document.getElementById('rq-material').value;
    var info = document.getElementById('rq-stock');
    var box = document.getElementById('rq-stock-justification-box');
    info.textContent = '';
    box.hidden = true;
    if (!id) return;
    try {
      var c = await ZORV.api.get('/api/warehouse/materials/' + id + '/stock-check', { silent: true });
      info.textContent = 'Saldo ' + ZORV.fmt.number(c.current_stock, 2) + ' ' + (c.unit || '') + ' · mínimo ' + ZORV.fmt.number(c.minimum_stock, 2);
      box.hidden = !c.requires_justification;
    } catch (e) { /* offline: the server asks again on creation */ }
  }

  document.getElementById('new-request').addEventListener('click', async function () {
    requestForm.reset();
    requestError.hidden = true;
    document.getElementById('rq-stock-justification-box').hidden = true;
    document.getElementById('rq-stock').textContent = '';
    requestModal.show();
    if (!materials.length) await loadMaterials();
  });
  document.getElementById('rq-material').addEventListener('change', checkStock);

  ZORV.forms.onSubmit(requestForm, async function (data) {
    requestError.hidden = true;
    if (!data.requester || !String(data.requester).trim()) return show(requestError, 'Informe o solicitante.');
    if (data.material_id == null) { delete data.material_id; delete data.quantity; }
    else if (data.quantity == null || !(data.quantity > 0)) return show(requestError, 'Informe uma quantidade maior que zero.');
    try {
      var res = await ZORV.api.post('/api/warehouse/purchase-requests', data, { silent: true });
      if (!P.queued(res)) ZORV.toast('Requisição ' + res.number + ' criada', 'success');
      requestModal.hide();
      load();
    } catch (e) {
      if (e && e.detail && e.detail.requires_justification) {
        document.getElementById('rq-stock-justification-box').hidden = false;
        document.getElementById('rq-stock-justification').focus();
      }
      show(requestError, e && e.message ? e.message : 'Não foi possível criar a requisição.');
    }
  });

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
      if (!P.queued(res)) ZORV.toast('Requisição ' + res.number + ': ' + status.toLowerCase(), 'success');
      load();
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(button, false); }
  }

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
      orderForm.reset();
      orderError.hidden = true;
      document.getElementById('po-request').value = String(id);
      document.getElementById('po-request-number').textContent = r ? r.number : String(id);
      document.getElementById('po-supplier').innerHTML = '<option value="">Selecione…</option>' + suppliers.map(function (s) {
        return '<option value="' + s.id + '">' + esc(s.name) + '</option>';
      }).join('');
      if (r && r.total_value > 0) document.getElementById('po-total').value = String(r.total_value).replace('.', ',');
      orderModal.show();
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(button, false); }
  }

  ZORV.forms.onSubmit(orderForm, async function (data) {
    orderError.hidden = true;
    if (!data.supplier_id) return show(orderError, 'Selecione o fornecedor.');
    if (data.total_value == null || !(data.total_value > 0)) return show(orderError, 'Informe um valor total maior que zero.');
    try {
      var res = await ZORV.api.post('/api/warehouse/purchase-orders', data, { silent: true });
      orderModal.hide();
      if (P.queued(res)) return;
      ZORV.flash('Pedido ' + res.number + ' criado', 'success');
      location.href = '/warehouse/purchase_orders#pedido-' + res.id;
    } catch (e) {
      show(orderError, e && e.message ? e.message : 'Não foi possível gerar o pedido.');
    }
  });

  document.getElementById('requests-table').addEventListener('click', function (ev) {
    var b = ev.target.closest('[data-approve],[data-reject],[data-order]');
    if (!b) return;
    if (b.dataset.approve) setStatus(Number(b.dataset.approve), 'Aprovada', b);
    else if (b.dataset.reject) setStatus(Number(b.dataset.reject), 'Rejeitada', b);
    else openOrder(Number(b.dataset.order), b);
  });
  ['rq-status', 'rq-from', 'rq-to'].forEach(function (id) { document.getElementById(id).addEventListener('change', load); });
  load();
})();
