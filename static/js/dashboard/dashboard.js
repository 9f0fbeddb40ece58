/*
 * ZORV-PCM — home page: fills the metric cards, the status charts, the
 * activity feed, the alerts and the equipment list from /api/dashboard/*,
 * and refreshes them on demand and every few minutes while the page is seen.
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV;
  var API = '/api/dashboard';
  var REFRESH_MS = 5 * 60 * 1000;
  var equipmentTable = null;
  var loading = false;

  var TONE_ICON = {
    success: 'check-circle',
    info: 'info-circle',
    primary: 'plus-circle',
    warning: 'exclamation-triangle',
    danger: 'x-octagon'
  };
  var STATUS_COLOURS = {
    'Aberta': '#1f5f8b',
    'Em andamento': '#f5a800',
    'Fechada': '#198754',
    'Operacional': '#198754',
    'Manutenção': '#f5a800',
    'Parado': '#dc3545',
    'Inativo': '#6c757d'
  };
  var SPARE_COLOURS = ['#0dcaf0', '#6f42c1', '#d63384', '#20c997', '#fd7e14', '#adb5bd'];

  function $(sel) { return document.querySelector(sel); }
  function esc(v) { return ZORV.escapeHtml(v); }

  function tone(type) { return TONE_ICON[type] ? type : 'secondary'; }

  // ------------------------------------------------------------- metrics

  function fillMetrics(m) {
    document.querySelectorAll('[data-metric]').forEach(function (el) {
      var key = el.getAttribute('data-metric');
      if (!(key in m)) return;
      var v = m[key];
      el.textContent = key === 'avg_resolution_time' ? ZORV.fmt.number(v, 2) : ZORV.fmt.number(v, 0);
    });
    // Pending is open plus in progress; the card links each part to its list.
    var open = document.querySelector('[data-metric-open]');
    if (open && 'pending_maintenance' in m && 'os_in_progress' in m) {
      open.textContent = ZORV.fmt.number(Math.max(0, m.pending_maintenance - m.os_in_progress), 0);
    }
  }

  // The orders opened today (the server's day, as the card counts them), through the
  // list's "opened on" filter.
  function linkToday() {
    var a = document.querySelector('[data-link-today]');
    if (a) a.href = '/maintenance/work-orders?opened_date=' + ZORV.businessNow().slice(0, 10);
  }

  // A status as every page writes it ("em andamento" → "Em andamento"), in its colour.
  function statusBadge(text) {
    var t = String(text || '');
    var known = Object.keys(ZORV.badge.tones).filter(function (k) { return k.toLowerCase() === t.toLowerCase() && k !== t.toLowerCase(); })[0];
    return ZORV.badge(known || (t.charAt(0).toUpperCase() + t.slice(1)));
  }

  function fillRecentOrders() {
    document.querySelectorAll('[data-recent-status]').forEach(function (td) {
      td.innerHTML = statusBadge(td.textContent.trim());
      td.classList.remove('zorv-first-upper');
    });
  }

  // -------------------------------------------------------------- charts

  function coloursFor(labels) {
    var spare = 0;
    return labels.map(function (l) { return STATUS_COLOURS[l] || SPARE_COLOURS[spare++ % SPARE_COLOURS.length]; });
  }

  function statusLabels(labels) {
    return labels.map(function (l) { return l == null || l === '' ? 'Sem status' : String(l); });
  }

  function drawChart(id, config) {
    if (!ZORV.chart.available()) return;
    ZORV.chart(id, config);
  }

  function showChartEmpty(id, isEmpty, text) {
    var empty = document.querySelector('[data-chart-empty="' + id + '"]');
    if (!empty) return;
    if (text) empty.textContent = text;
    empty.hidden = !isEmpty;
    document.getElementById(id).style.visibility = isEmpty ? 'hidden' : 'visible';
  }

  function statusChart(id, answer, kind) {
    if (!answer || answer.success === false) {
      ZORV.chart(id, null);
      showChartEmpty(id, true, 'Não foi possível carregar o gráfico' + (answer && answer.error ? ': ' + answer.error : '.'));
      return;
    }
    var data = answer.data || { labels: [], data: [] };
    var labels = statusLabels(data.labels || []);
    var isEmpty = labels.length === 0;
    showChartEmpty(id, isEmpty, isEmpty ? (kind === 'doughnut' ? 'Nenhuma ordem de serviço registrada.' : 'Nenhum equipamento cadastrado.') : null);
    if (isEmpty) { ZORV.chart(id, null); return; }
    var colours = coloursFor(data.labels || []);
    drawChart(id, {
      type: kind,
      data: {
        labels: labels,
        datasets: [{
          label: kind === 'doughnut' ? 'Ordens de serviço' : 'Equipamentos',
          data: data.data,
          backgroundColor: colours,
          borderColor: kind === 'doughnut' ? '#fff' : colours,
          borderWidth: kind === 'doughnut' ? 2 : 1,
          borderRadius: kind === 'bar' ? 6 : 0
        }]
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        plugins: { legend: { display: kind === 'doughnut', position: 'bottom' } },
        scales: kind === 'bar' ? { y: { beginAtZero: true, ticks: { precision: 0 } } } : undefined
      }
    });
  }

  function performanceChart(data) {
    drawChart('chart-performance', {
      type: 'line',
      data: data,
      options: {
        responsive: true,
        maintainAspectRatio: false,
        plugins: { legend: { position: 'bottom' } },
        scales: { y: { beginAtZero: true, suggestedMax: 100, ticks: { callback: function (v) { return ZORV.fmt.number(v, 1) + '%'; } } } }
      }
    });
  }

  // ------------------------------------------------------- activity feed

  // The server writes quantities as "6.0"; the feed shows them as every page does ("6").
  function describe(a) {
    return String(a.description == null ? '' : a.description).replace(/\((-?\d+(?:\.\d+)?) ([^()]*)\)$/, function (all, n, unit) {
      return '(' + ZORV.fmt.number(Number(n), 3) + ' ' + unit + ')';
    });
  }

  function fillActivities(list) {
    var ul = $('#activity-feed');
    if (!list.length) {
      ul.innerHTML = '<li class="text-body-secondary" data-empty>Nenhuma atividade nos últimos dias.</li>';
      return;
    }
    ul.innerHTML = list.map(function (a) {
      var t = tone(a.type);
      return '<li data-activity>' +
        '<span class="zorv-feed-icon zorv-tone-' + t + '"><i class="bi bi-' + (TONE_ICON[t] || 'dot') + '" aria-hidden="true"></i></span>' +
        '<div class="flex-grow-1 min-w-0"><div class="fw-semibold">' + esc(a.title) + '</div>' +
        '<div class="text-break">' + esc(describe(a)) + '</div></div>' +
        '<time class="zorv-feed-time" datetime="' + esc(a.date) + '" title="' + esc(ZORV.fmt.date(a.date, true)) + '">' +
        esc(a.time) + '</time></li>';
    }).join('');
  }

  // ---------------------------------------------------------------- alerts

  // Each alert opens the list of what it counts, and says how it counts where another
  // card counts something alike differently.
  var ALERT_LINKS = {
    'Manutenções em Atraso': { href: '/maintenance/work-orders?overdue=true', text: 'Ver ordens de serviço', note: 'Abertas ou em andamento com prazo vencido.' },
    'Estoque Baixo': { href: '/warehouse/stock', text: 'Ver estoque', note: 'Saldo abaixo de 10 unidades, qualquer que seja o mínimo do material.' }
  };

  function fillAlerts(list) {
    var box = $('#system-alerts');
    var defaults = box.querySelectorAll('[data-alert-default]');
    box.querySelectorAll('[data-alert]').forEach(function (el) { el.remove(); });
    defaults.forEach(function (el) { el.hidden = list.length > 0; });
    list.forEach(function (a) {
      var t = a.type === 'warning' ? 'warning' : a.type === 'danger' ? 'danger' : 'info';
      var link = ALERT_LINKS[a.title];
      var div = document.createElement('div');
      div.className = 'alert alert-' + t + ' d-flex gap-2 mb-2';
      div.setAttribute('data-alert', '');
      div.innerHTML = '<i class="bi bi-' + (t === 'info' ? 'box-seam' : 'exclamation-triangle-fill') + ' fs-5" aria-hidden="true"></i>' +
        '<div><div class="fw-semibold" data-alert-title>' + esc(a.title) + '</div><div data-alert-message>' + esc(a.message) + '</div>' +
        (link ? '<div class="small" data-alert-note>' + esc(link.note) + '</div>' +
          '<a class="alert-link small" data-alert-link href="' + link.href + '">' + esc(link.text) + '</a>' : '') +
        '</div>';
      box.appendChild(div);
    });
  }

  // ------------------------------------------------------------- equipment

  // The status list names equipment only by name; the fleet list, in the same storage
  // order, gives the prefix it is known by on site.
  function withPrefixes(list, fleet) {
    var byOrder = fleet.slice().sort(function (a, b) { return a.id - b.id; });
    var byName = {};
    fleet.forEach(function (e) { byName[e.name] = byName[e.name] === undefined ? e : null; });
    return list.map(function (row, i) {
      var e = byOrder[i] && byOrder[i].name === row.name ? byOrder[i] : byName[row.name];
      return { row: row, equipment: e || null };
    });
  }

  function fillEquipment(list, fleet) {
    if (!equipmentTable) {
      equipmentTable = ZORV.table('#equipment-table', {
        search: '#equipment-search',
        countEl: '#equipment-count',
        emptyText: 'Nenhum equipamento cadastrado'
      });
    }
    equipmentTable.setRows(withPrefixes(list, fleet || []), function (x) {
      var e = x.equipment;
      var name = e ? ZORV.equipment.label(e) : x.row.name;
      var cell = e && e.prefix
        ? '<a href="/maintenance/equipment?search=' + encodeURIComponent(e.prefix) + '">' + esc(name) + '</a>'
        : esc(name);
      return '<tr data-equipment><td class="zorv-truncate" title="' + esc(name) + '">' + cell + '</td>' +
        '<td>' + ZORV.badge(x.row.status) + '</td></tr>';
    });
  }

  // ----------------------------------------------------------------- load

  // Every part is asked for on its own, so one failing card leaves the others
  // filled; a refused session is decided once for the whole page (below).
  function part(url) {
    return ZORV.api.get(API + url, { silent: true, redirectOn401: false }).then(
      function (v) { return { ok: true, value: v }; },
      function (err) { return { ok: false, error: err }; });
  }

  // The data routes answer 401 both for a session that ended and for a user that
  // is not tied to any company yet (the administrator of a fresh installation).
  // Only the first goes back to the login page.
  async function sessionStillValid() {
    try {
      await ZORV.api.get('/api/admin/auth/me', { silent: true, redirectOn401: false });
      return true;
    } catch (err) {
      return !(err instanceof ZORV.ApiError && err.status === 401);
    }
  }

  function backToLogin() {
    ZORV.auth.clear();
    ZORV.flash('Sessão expirada. Entre novamente.', 'warning');
    ZORV.auth.redirectToLogin();
  }

  function data(result) { return result.ok && result.value && result.value.success ? result.value.data : null; }

  async function load() {
    if (loading) return;
    loading = true;
    var btn = $('#dashboard-refresh');
    ZORV.forms.busy(btn, true, 'Atualizando…');
    $('#dashboard').setAttribute('data-loading', 'true');
    try {
      var parts = await Promise.all([
        part('/metrics'), part('/charts/os-by-status'), part('/charts/equipment-by-status'),
        part('/recent-activities'), part('/alerts'), part('/equipment-status'), part('/performance-data')
      ]);
      var refused = parts.some(function (p) { return !p.ok && p.error && p.error.status === 401; });
      if (refused) {
        if (!(await sessionStillValid())) { backToLogin(); return; }
        var noCompany = $('#dashboard-no-company');
        if (document.querySelector('[data-zorv-company]')) {
          noCompany.querySelector('span').textContent = 'Escolha no topo da página a empresa cujos indicadores deseja ver.';
        }
        noCompany.hidden = false;
        $('#dashboard-updated').textContent = 'Indicadores indisponíveis';
        return;
      }
      var fleet = parts[5].ok ? await ZORV.equipment.all() : [];
      var failed = parts.filter(function (p) { return !p.ok; });
      if (data(parts[0])) fillMetrics(data(parts[0]));
      statusChart('chart-os-status', parts[1].ok ? parts[1].value : null, 'doughnut');
      statusChart('chart-equipment-status', parts[2].ok ? parts[2].value : null, 'bar');
      if (data(parts[3])) fillActivities(data(parts[3]));
      if (data(parts[4])) fillAlerts(data(parts[4]));
      if (data(parts[5])) fillEquipment(data(parts[5]), fleet);
      if (data(parts[6])) performanceChart(data(parts[6]));

      var errBox = $('#dashboard-error');
      if (failed.length) {
        errBox.querySelector('[data-message]').textContent =
          'Alguns indicadores não puderam ser carregados: ' + failed[0].error.message;
        errBox.hidden = false;
      } else {
        errBox.hidden = true;
      }
      var now = new Date();
      $('#dashboard-updated').textContent = navigator.onLine === false
        ? 'Sem conexão: indicadores da última leitura neste aparelho'
        : 'Atualizado às ' + String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
    } finally {
      ZORV.forms.busy(btn, false);
      $('#dashboard').setAttribute('data-loading', 'false');
      loading = false;
    }
  }

  ZORV.ready(function () {
    linkToday();
    fillRecentOrders();
    $('#dashboard-refresh').addEventListener('click', load);
    load();
    setInterval(function () { if (document.visibilityState === 'visible' && navigator.onLine !== false) load(); }, REFRESH_MS);
  });
})(window);
