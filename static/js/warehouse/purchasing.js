// Shared by the purchasing pages: status badges, the period filter and the active tab.
(function (global) {
  'use strict';
  var ZORV = global.ZORV;
  var REQUEST_BADGES = { 'Pendente': 'warning', 'Aprovada': 'success', 'Rejeitada': 'danger', 'Comprada': 'primary' };
  var ORDER_BADGES = { 'Pendente': 'warning', 'Enviado': 'info', 'Confirmado': 'primary', 'Entregue': 'success', 'Cancelado': 'secondary' };

  function badge(map, status) {
    var kind = map[status] || 'secondary';
    return '<span class="badge text-bg-' + kind + '" data-status="' + ZORV.escapeHtml(status || '') + '">' + ZORV.escapeHtml(status || '—') + '</span>';
  }

  // Whether an ISO date-time falls in [from, to] (yyyy-mm-dd texts; empty means open).
  function inPeriod(iso, from, to) {
    var day = String(iso || '').slice(0, 10);
    if (from && (!day || day < from)) return false;
    if (to && (!day || day > to)) return false;
    return true;
  }

  function markTab() {
    var page = document.body.getAttribute('data-purchasing-page');
    document.querySelectorAll('[data-purchasing-tab]').forEach(function (a) {
      var on = a.getAttribute('data-purchasing-tab') === page;
      a.classList.toggle('active', on);
      if (on) a.setAttribute('aria-current', 'page');
    });
  }

  // Tells the user a write was kept offline; answers whether it was.
  function queued(res) {
    return !!(res && res.queued);
  }

  ZORV.purchasing = {
    requestBadge: function (s) { return badge(REQUEST_BADGES, s); },
    orderBadge: function (s) { return badge(ORDER_BADGES, s); },
    orderStatuses: Object.keys(ORDER_BADGES),
    inPeriod: inPeriod,
    queued: queued,
  };
  markTab();
})(window);
