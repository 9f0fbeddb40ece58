/* ZORV-PCM — Histórico de manutenção page. */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var base = '/api/maintenance';
  var PAGE = 50;
  var table = ZORV.table('#hist-table', { emptyText: 'Nenhuma ordem de serviço fechada', skeleton: PAGE });
  // Equipment is known by its prefix (the fleet), orders by their number (the work order
  // list, read only for the orders of the page shown).
  var numbers = {};
  var fleet = {};
  var lookup = 0;

  function equipmentOf(w) {
    var eq = fleet[w.equipment_id];
    return eq ? ZORV.equipment.label(eq) : w.equipment_name;
  }
  function numberCell(w) {
    var number = numbers[w.id];
    return number ? '<a href="/maintenance/work-orders?number=' + encodeURIComponent(number) + '">' + esc(number) + '</a>' : '—';
  }
  // A day in the list, its time on hover.
  function dayCell(v) {
    return '<td data-sort-value="' + esc(v || '') + '" title="' + esc(ZORV.fmt.date(v)) + '">' + ZORV.fmt.date(v, false) + '</td>';
  }
  function render(w) {
    var about = w.description ? w.title + ' — ' + w.description : w.title;
    return '<tr data-id="' + w.id + '"><td class="fw-semibold zorv-card-title" data-number>' + numberCell(w) + '</td>' +
      '<td class="zorv-truncate zorv-wide" title="' + esc(about) + '">' + esc(w.title) + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(equipmentOf(w)) + '</td>' +
      '<td class="zorv-truncate zorv-narrow zorv-xl">' + esc(w.equipment_model || '—') + '</td><td>' + esc(w.type) + '</td><td>' + esc(w.priority || '—') + '</td>' +
      '<td class="zorv-truncate zorv-narrow">' + esc(w.assigned_to || w.requested_by || '—') + '</td>' +
      dayCell(w.created_at) + dayCell(w.completed_at) +
      '<td class="text-end">' + ZORV.fmt.number(w.actual_hours) + '</td>' +
      '<td class="text-end" data-sort-value="' + (w.cost || 0) + '">' + ZORV.fmt.money(w.cost) + '</td></tr>';
  }

  // The figures above the list add up the closed orders the filters keep.
  function summarise(rows) {
    var hours = 0, cost = 0, preventive = 0;
    rows.forEach(function (w) { hours += Number(w.actual_hours || 0); cost += Number(w.cost || 0); if (w.type === 'Preventiva') preventive++; });
    document.getElementById('sum-count').textContent = ZORV.fmt.number(rows.length, 0);
    document.getElementById('sum-hours').textContent = ZORV.fmt.number(hours) + ' h';
    document.getElementById('sum-cost').textContent = ZORV.fmt.money(cost);
    document.getElementById('sum-preventive').textContent = ZORV.fmt.number(preventive, 0);
  }

  // The work order list pages closed orders newest first (by id) and lists only those whose
  // equipment exists. The orders of the page shown lie between two ids, so one window of
  // that list (a few rows wider, for orders closed or reopened meanwhile) holds their
  // numbers; the answer is matched by id, so a number never lands on another order.
  var closed = [];
  var MARGIN = 5;
  function readNumbers(page, values) {
    var wanted = page.filter(function (w) { return !numbers[w.id]; });
    if (!wanted.length) return;
    var ids = wanted.map(function (w) { return w.id; });
    var top = Math.max.apply(null, ids), bottom = Math.min.apply(null, ids);
    var listed = closed.filter(function (w) {
      return (fleet[w.equipment_id] || w.equipment_model !== 'N/A') && (!values.equipment_id || String(w.equipment_id) === values.equipment_id);
    });
    var before = listed.filter(function (w) { return w.id > top; }).length;
    var span = listed.filter(function (w) { return w.id <= top && w.id >= bottom; }).length;
    var skip = Math.max(0, before - MARGIN);
    var mine = ++lookup;
    ZORV.api.get(base + '/api/work-orders' + ZORV.query({
      status: 'Fechada', equipment_id: values.equipment_id, skip: skip, limit: before - skip + span + MARGIN
    }), { silent: true }).then(function (orders) {
      (orders || []).forEach(function (w) { numbers[w.id] = w.number; });
      if (mine !== lookup) return;
      document.querySelectorAll('#hist-table tbody tr[data-id]').forEach(function (tr) {
        var w = { id: Number(tr.dataset.id) };
        if (numbers[w.id]) tr.querySelector('[data-number]').innerHTML = numberCell(w);
      });
    }, function () { /* the numbers stay "—" */ });
  }

  ZORV.equipment.fill('#hist-equipment', 'Todos');
  ZORV.pagedList({
    table: table, render: render, form: '#hist-filters', pager: '#hist-pager', limit: PAGE, count: '#hist-count',
    // Every closed order in one answer, newest first: the page cuts it into pages and filters it.
    rows: function () {
      return Promise.all([ZORV.api.get(base + '/history/list'), ZORV.equipment.byId()]).then(function (answers) {
        fleet = answers[1];
        closed = (answers[0] || []).slice().sort(function (a, b) { return b.id - a.id; });
        return closed;
      });
    },
    match: function (w, v) {
      return (!v.equipment_id || String(w.equipment_id) === v.equipment_id) && (!v.type || w.type === v.type) &&
        ZORV.inPeriod(w.completed_at, v.start_date, v.end_date);
    },
    text: equipmentOf,
    onRows: function (page, matched, values) {
      summarise(matched);
      readNumbers(page, values);
    }
  });
})();
