/* ZORV-PCM — shared by the people pages: the tenant's employees for selects and names. */
(function (global) {
  'use strict';
  var ZORV = global.ZORV;
  var cache = null;

  function list() {
    if (!cache) {
      cache = ZORV.api.get('/api/hr/employees?active_only=false&limit=1000', { silent: true })
        .catch(function (err) { cache = null; throw err; });
    }
    return cache;
  }

  function label(e) { return e ? e.matricula + ' · ' + e.name : ''; }

  // Fills a <select> with the employees (active ones unless `all`), after an optional first
  // option (such as "Todos").
  async function fill(select, first, all) {
    if (typeof select === 'string') select = document.querySelector(select);
    var keep = select.value || select.dataset.value || '';
    var rows = [];
    try { rows = await list(); } catch (e) { rows = []; }
    var html = first ? '<option value="">' + ZORV.escapeHtml(first) + '</option>' : '';
    rows.filter(function (e) { return all || e.is_active; }).forEach(function (e) {
      html += '<option value="' + e.id + '">' + ZORV.escapeHtml(label(e)) + '</option>';
    });
    select.innerHTML = html;
    if (keep) select.value = keep;
    return rows;
  }

  async function byId() {
    var map = {};
    try { (await list()).forEach(function (e) { map[e.id] = e; }); } catch (e) { /* toast shown elsewhere */ }
    return map;
  }

  ZORV.people = { list: list, label: label, fill: fill, byId: byId, refresh: function () { cache = null; } };
})(window);
