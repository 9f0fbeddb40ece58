/* ZORV-PCM — Estoque page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var num = function (v) { return v == null ? '—' : ZORV.fmt.number(v, 2); };
  var money = function (v) { return v == null ? '—' : ZORV.fmt.money(v); };
  var STOCK_PAGE = 50;
  var stockTable = ZORV.table('#stock-table', { search: '#s-search', countEl: '#s-count', emptyText: 'Nenhum material cadastrado', skeleton: STOCK_PAGE });
  var MOVES_PAGE = 50;
  var movementsTable = ZORV.table('#movements-table', { search: '#mv-search', countEl: '#mv-count', emptyText: 'Nenhuma movimentação registrada', skeleton: MOVES_PAGE });
  var form = document.getElementById('movement-form');
  var errorBox = document.getElementById('movement-error');
  var FIRST_REQUESTS = 6;  // request cards shown before "Mostrar mais"
  var stock = [];  // every material of the company, with its balance: the choices of the dialog and of the movements' filter

  async function loadChoices() {
    try { stock = await ZORV.api.get('/api/warehouse/materials/all', { silent: true }); } catch (e) { return; }
    fillMaterialFilter();
  }

  function renderStock(m) {
      return '<tr>' +
        '<td class="fw-semibold">' + esc(m.code) + '</td><td>' + esc(m.name) + '</td>' +
        '<td>' + esc(m.category || '') + '</td><td>' + esc(m.location || '') + '</td>' +
        '<td class="text-end fw-semibold" data-sort-value="' + m.current_stock + '">' + num(m.current_stock) + ' ' + esc(m.unit) + '</td>' +
        '<td class="text-end" data-sort-value="' + m.minimum_stock + '">' + num(m.minimum_stock) + '</td>' +
        '<td class="text-end" data-sort-value="' + m.unit_price + '">' + money(m.unit_price) + '</td>' +
        '<td>' + (m.is_low_stock ? '<span class="badge text-bg-danger">No mínimo ou abaixo</span>' : '<span class="badge text-bg-success">Normal</span>') + '</td>' +
        '<td class="text-end text-nowrap">' +
          '<button type="button" class="btn btn-sm btn-outline-success" data-move="Entrada" data-id="' + m.id + '" aria-label="Entrada de ' + esc(m.name) + '"><i class="bi bi-box-arrow-in-down"></i></button> ' +
          '<button type="button" class="btn btn-sm btn-outline-warning" data-move="Saída" data-id="' + m.id + '" aria-label="Saída de ' + esc(m.name) + '"><i class="bi bi-box-arrow-up"></i></button>' +
        '</td></tr>';
  }

  // Balances a page at a time, by code order; "no mínimo ou abaixo" is the route's filter, kept in the address.
  var stockList = ZORV.pagedList({
    table: stockTable, render: renderStock, form: '#s-filters', pager: '#s-pager', limit: STOCK_PAGE,
    fetch: function (values, skip, limit) {
      return ZORV.api.get('/api/warehouse/stock' + ZORV.query({ skip: skip, limit: limit, low_stock_only: values.low_stock_only }));
    }
  });
  function loadStock() { loadChoices(); return stockList.reload(); }

  function fillMaterialFilter() {
    var select = document.getElementById('mv-material-filter');
    var keep = select.value || select.dataset.value || '';
    select.innerHTML = '<option value="">Todos os materiais</option>' + stock.map(function (m) {
      return '<option value="' + m.id + '">' + esc(m.code) + ' — ' + esc(m.name) + '</option>';
    }).join('');
    if (keep) select.value = keep;
  }

  // Movements, newest first, a page at a time; type and material kept in the address.
  function renderMovement(m) {
      var entry = m.movement_type === 'Entrada';
      return '<tr>' +
        '<td data-sort-value="' + esc(m.date || '') + '">' + esc(ZORV.fmt.date(m.date, true)) + '</td>' +
        '<td class="zorv-truncate">' + esc(m.material_code) + ' — ' + esc(m.material_name) + '</td>' +
        '<td><span class="badge ' + (entry ? 'text-bg-success' : m.movement_type === 'Saída' ? 'text-bg-warning' : 'text-bg-secondary') + '">' + esc(m.movement_type) + '</span></td>' +
        '<td class="text-end" data-sort-value="' + m.quantity + '">' + num(Math.abs(m.quantity)) + '</td>' +
        '<td class="text-end">' + money(m.unit_cost) + '</td><td class="text-end">' + money(m.total_cost) + '</td>' +
        '<td class="zorv-truncate">' + esc(m.reference_document || '') + '</td><td class="zorv-truncate">' + esc(m.reason || '') + '</td></tr>';
  }
  var movements = ZORV.pagedList({
    table: movementsTable, render: renderMovement, form: '#mv-filters', pager: '#mv-pager', param: 'mv_skip', limit: MOVES_PAGE,
    fetch: function (values, skip, limit) {
      return ZORV.api.get('/api/warehouse/stock-movements' + ZORV.query({
        skip: skip, limit: limit, movement_type: values.movement_type, material_id: values.material_id
      }));
    }
  });
  function loadMovements() { return movements.reload(); }

  function itemsTable(items) {
    if (!items.length) return '<p class="text-body-secondary mb-0">Sem materiais listados.</p>';
    return '<div class="table-responsive"><table class="table table-sm mb-0"><thead><tr><th>Material</th>' +
      '<th class="text-end">Necessário</th><th class="text-end" title="Saldo do material quando a solicitação foi criada">Saldo no pedido</th><th class="text-end">Entregue</th><th>Situação</th></tr></thead><tbody>' +
      items.map(function (i) {
        return '<tr><td>' + esc(i.material_code) + ' — ' + esc(i.material_name) + '</td>' +
          '<td class="text-end">' + num(i.quantity_needed) + ' ' + esc(i.material_unit) + '</td>' +
          '<td class="text-end">' + num(i.quantity_available) + '</td><td class="text-end">' + num(i.quantity_reserved) + '</td>' +
          '<td>' + ZORV.badge(i.status) + '</td></tr>';
      }).join('') + '</tbody></table></div>';
  }

  async function loadNotifications() {
    var status = document.getElementById('n-status').value;
    var box = document.getElementById('notifications');
    var list;
    try {
      list = await ZORV.api.get('/api/warehouse/stock-notifications?limit=200&status=' + encodeURIComponent(status));
    } catch (e) { return; }
    if (status === 'Pendente') {
      var badge = document.getElementById('pending-count');
      badge.textContent = ZORV.fmt.number(list.length, 0);
      badge.hidden = list.length === 0;
    }
    if (!list.length) {
      box.innerHTML = '<div class="col-12"><div class="alert alert-light border mb-0">Nenhuma solicitação nesta situação.</div></div>';
      return;
    }
    // A long list shows its first cards and one button for the rest, so a phone does not
    // scroll through every request to reach the page's end.
    box.innerHTML = list.map(function (n, i) {
      var pending = n.status === 'Pendente';
      return '<div class="col-12 col-xl-6"' + (i >= FIRST_REQUESTS ? ' data-more hidden' : '') + '><div class="card h-100" data-notification="' + n.id + '">' +
        '<div class="card-header d-flex flex-wrap justify-content-between gap-2">' +
          '<span class="fw-semibold">OS ' + esc(n.work_order_number) + ' · ' + esc(ZORV.equipment.label({ prefix: n.equipment_prefix, name: n.equipment_name })) + '</span>' +
          '<span>' + ZORV.badge(n.status) + ' ' +
          '<span class="badge text-bg-light border">' + esc(n.priority || '') + '</span></span></div>' +
        '<div class="card-body">' +
          '<div class="small text-body-secondary mb-2">Plano: ' + esc(n.maintenance_plan_name) + ' · ' + esc(ZORV.fmt.date(n.created_at, true)) +
            (n.attended_by ? ' · atendida por ' + esc(n.attended_by) : '') + '</div>' +
          itemsTable(n.items) +
          '<div class="alert alert-danger mt-3 mb-0" data-shortage hidden></div>' +
        '</div>' +
        (pending ? '<div class="card-footer d-flex flex-wrap gap-2 align-items-center">' +
          '<input type="text" class="form-control form-control-sm w-auto flex-fill" data-attended-by placeholder="Atendido por" aria-label="Atendido por" maxlength="100">' +
          '<button type="button" class="btn btn-sm btn-primary" data-attend="' + n.id + '"><i class="bi bi-check2-all"></i> Atender tudo</button>' +
          '<button type="button" class="btn btn-sm btn-outline-secondary" data-cancel="' + n.id + '"><i class="bi bi-x-circle"></i> Cancelar</button>' +
        '</div>' : '') +
      '</div></div>';
    }).join('') + (list.length > FIRST_REQUESTS
      ? '<div class="col-12"><button type="button" class="btn btn-outline-secondary w-100" data-show-more>Mostrar mais ' +
        ZORV.plural(list.length - FIRST_REQUESTS, 'solicitação', 'solicitações') + '</button></div>'
      : '');
  }

  document.getElementById('notifications').addEventListener('click', async function (ev) {
    var more = ev.target.closest('[data-show-more]');
    if (more) {
      var rest = this.querySelectorAll('[data-more]');
      rest.forEach(function (el) { el.hidden = false; el.removeAttribute('data-more'); });
      more.parentElement.remove();
      // The keyboard goes on from the first card it revealed.
      var first = rest.length ? rest[0].querySelector('[data-notification]') : null;
      if (first) { first.setAttribute('tabindex', '-1'); first.focus(); }
      return;
    }
    var attend = ev.target.closest('[data-attend]');
    var cancel = ev.target.closest('[data-cancel]');
    if (!attend && !cancel) return;
    var card = ev.target.closest('[data-notification]');
    var btn = attend || cancel;
    ZORV.forms.busy(btn, true);
    try {
      if (attend) {
        var who = card.querySelector('[data-attended-by]').value.trim();
        var res = await ZORV.api.post('/api/warehouse/stock-notifications/' + attend.dataset.attend + '/attend', who ? { attended_by: who } : {});
        if (res && res.success === false) {
          var box = card.querySelector('[data-shortage]');
          box.innerHTML = '<strong>' + esc(res.message) + '.</strong> Nada foi baixado.<ul class="mb-0">' + res.insufficient_stock.map(function (s) {
            return '<li>' + esc(s.material_code) + ' — ' + esc(s.material_name) + ': faltam ' + num(s.missing) + ' (necessário ' + num(s.needed) + ', disponível ' + num(s.available) + ')</li>';
          }).join('') + '</ul>';
          box.hidden = false;
          return;
        }
        ZORV.toast(res && res.message ? res.message : 'Notificação atendida', 'success');
      } else {
        if (!window.confirm('Cancelar esta solicitação de materiais?')) return;
        await ZORV.api.put('/api/warehouse/stock-notifications/' + cancel.dataset.cancel + '/status', { status: 'Cancelada', notes: 'Cancelada pelo almoxarifado' });
        ZORV.toast('Solicitação cancelada', 'success');
      }
      loadNotifications(); loadStock(); loadMovements();
    } catch (e) { /* the toast already told */ } finally { ZORV.forms.busy(btn, false); }
  });

  async function openMovement(type, materialId, opener) {
    form.reset();
    ZORV.forms.clearErrors(form);
    var select = document.getElementById('mv-material');
    select.innerHTML = '<option value="">Selecione…</option>' + stock.map(function (m) {
      return '<option value="' + m.id + '">' + esc(m.code) + ' — ' + esc(m.name) + '</option>';
    }).join('');
    if (materialId) select.value = String(materialId);
    document.getElementById('mv-kind').value = type;
    document.getElementById('mv-date').value = new Date().toISOString().slice(0, 10);
    syncKind();
    showBalance();
    movementDialog.open(opener);
  }
  function syncKind() {
    var entry = document.getElementById('mv-kind').value === 'Entrada';
    document.getElementById('movement-modal-title').textContent = entry ? 'Entrada de material' : 'Saída de material';
    document.querySelectorAll('.entry-only').forEach(function (el) { el.hidden = !entry; });
  }
  function showBalance() {
    var id = Number(document.getElementById('mv-material').value);
    var m = stock.find(function (x) { return x.id === id; });
    document.getElementById('mv-balance').textContent = m ? 'Saldo atual: ' + num(m.current_stock) + ' ' + m.unit : '';
  }
  document.getElementById('mv-kind').addEventListener('change', syncKind);
  document.getElementById('mv-material').addEventListener('change', showBalance);
  document.querySelectorAll('[data-new-movement]').forEach(function (b) {
    b.addEventListener('click', function () { openMovement(b.dataset.newMovement, null, b); });
  });
  document.getElementById('stock-table').addEventListener('click', function (ev) {
    var b = ev.target.closest('[data-move]');
    if (b) openMovement(b.dataset.move, b.dataset.id, b);
  });

  // Focus to the first field and back to the opener, Esc closes; a refusal stays in the
  // dialog, each refused field told beside it.
  var movementDialog = ZORV.dialog('#movement-modal', {
    form: form, reset: false,
    onSubmit: async function (data) {
      if (!data.material_id) { errorBox.textContent = 'Selecione o material.'; errorBox.hidden = false; return false; }
      if (data.quantity == null || data.quantity <= 0) { errorBox.textContent = 'Informe uma quantidade maior que zero.'; errorBox.hidden = false; return false; }
      if (data.movement_type !== 'Entrada') delete data.unit_price;
      var res = await ZORV.api.post('/api/warehouse/stock-movements', data, { silent: true });
      ZORV.toast((res && res.message ? res.message : 'Movimentação registrada') +
        (res && res.new_stock != null ? ' — novo saldo ' + num(res.new_stock) : ''), 'success');
      loadStock(); loadMovements();
    }
  });

  document.getElementById('n-status').addEventListener('change', loadNotifications);
  if (location.hash === '#solicitacoes') bootstrap.Tab.getOrCreateInstance(document.getElementById('tab-requests')).show();

  loadChoices();
  loadNotifications();
})();
