/*
 * Construction report page: for each macro stage, physical progress and planned cost
 * per sub-stage (two bar charts), and an overview of all macro stages by their
 * abbreviations (a bar and its figure per stage, in the page's markup). Data comes from
 *   /api/reports/construction/progress-by-substage?macro_id=N
 *   /api/reports/construction/planned-cost-by-substage?macro_id=N
 */
(function () {
  'use strict';

  var root = document.getElementById('construction-reports');
  if (!root) return;
  var fmt = ZORV.fmt;
  var macros = [];
  try { macros = JSON.parse(root.getAttribute('data-macros') || '[]') || []; } catch (e) { macros = []; }

  var COLORS = { 'bg-success': '#198754', 'bg-primary': '#1f5f8b', 'bg-danger': '#dc3545' };
  function progressColor(p) { return p >= 100 ? COLORS['bg-success'] : p > 50 ? COLORS['bg-primary'] : COLORS['bg-danger']; }

  // Long sub-stage names wrap on the axis instead of being cut.
  function wrap(label) {
    var words = String(label).split(' ');
    var lines = [];
    var line = '';
    words.forEach(function (w) {
      if ((line + ' ' + w).trim().length > 22 && line) { lines.push(line); line = w; } else { line = (line + ' ' + w).trim(); }
    });
    if (line) lines.push(line);
    return lines;
  }

  function draw(id, config) {
    if (!ZORV.chart.available()) return;
    ZORV.chart(id, config);
  }

  function empty(id, text) {
    var box = document.getElementById(id).parentElement.querySelector('.zorv-chart-empty');
    if (!box) return;
    box.textContent = text || '';
    box.hidden = !text;
  }

  function barConfig(labels, values, colors, label, axisFormat, horizontal, suggestedMax) {
    var valueAxis = { beginAtZero: true, suggestedMax: suggestedMax, ticks: { callback: function (v) { return axisFormat(v); } } };
    return {
      type: 'bar',
      data: { labels: labels, datasets: [{ label: label, data: values, backgroundColor: colors, borderRadius: 4, maxBarThickness: 46 }] },
      options: {
        indexAxis: horizontal ? 'y' : 'x',
        responsive: true,
        maintainAspectRatio: false,
        animation: false,
        plugins: {
          legend: { display: false },
          tooltip: { callbacks: { label: function (ctx) { return label + ': ' + axisFormat(horizontal ? ctx.parsed.x : ctx.parsed.y); } } }
        },
        scales: horizontal
          ? { x: valueAxis, y: { ticks: { autoSkip: false } } }
          : { y: valueAxis, x: { ticks: { autoSkip: false } } }
      }
    };
  }

  var percentTick = function (v) { return fmt.number(v, 2) + '%'; };
  var moneyTick = function (v) { return fmt.money(v); };

  function fetchMacro(macro) {
    var q = '?macro_id=' + encodeURIComponent(macro.id);
    return Promise.all([
      ZORV.api.get('/api/reports/construction/progress-by-substage' + q, { silent: true }),
      ZORV.api.get('/api/reports/construction/planned-cost-by-substage' + q, { silent: true })
    ]).then(function (answers) {
      return { macro: macro, progress: answers[0].grouped || [], cost: answers[1].grouped || [] };
    });
  }

  // One macro stage's charts and summary line; answers its average progress and planned total.
  function show(fetched) {
    var id = fetched.macro.id;
    var progress = fetched.progress;
    var cost = fetched.cost;
    var section = document.querySelector('[data-macro-id="' + id + '"]');
    var none = progress.length ? null : 'Nenhuma subetapa ativa nesta macroetapa.';
    empty('progress-' + id, none);
    empty('cost-' + id, none);
    var pv = progress.map(function (g) { return g.progress_percent; });
    var cv = cost.map(function (g) { return g.planned_cost; });
    draw('progress-' + id, barConfig(progress.map(function (g) { return wrap(g.label); }), pv, pv.map(progressColor),
      'Avanço', percentTick, true, 100));
    draw('cost-' + id, barConfig(cost.map(function (g) { return wrap(g.label); }), cv, '#5b7fa3', 'Custo planejado', moneyTick, true));
    var total = cv.reduce(function (a, b) { return a + b; }, 0);
    var avg = pv.length ? pv.reduce(function (a, b) { return a + b; }, 0) / pv.length : 0;
    if (section) {
      section.querySelector('[data-macro-summary]').textContent =
        ZORV.plural(progress.length, 'subetapa', 'subetapas') + ' · avanço médio ' + fmt.percent(avg, 2) + ' · planejado ' + fmt.money(total);
      section.setAttribute('data-progress', JSON.stringify(pv));
      section.setAttribute('data-cost', JSON.stringify(cv));
    }
    return { macro: fetched.macro, avg: Math.round(avg * 100) / 100, total: Math.round(total * 100) / 100 };
  }

  // The overview is a bar per macro stage in the page's own markup, its figure written beside
  // it: read at once on a phone, and no chart library on the first screen.
  function overviewBar(listId, macroId, figure, width, text, color) {
    var item = document.querySelector('#' + listId + ' [data-overview-id="' + macroId + '"]');
    if (!item) return;
    var bar = item.querySelector('.progress-bar');
    bar.style.width = Math.max(0, width) + '%';
    bar.style.backgroundColor = color;
    item.querySelector('[data-figure-text]').textContent = text;
    item.setAttribute('data-figure', String(figure));
  }

  async function loadAll() {
    root.setAttribute('data-loading', 'true');
    try {
      // Every stage's answers first, then the page changed in one pass: one style and layout
      // pass for the whole report instead of one per stage as its answers arrive.
      var results = (await Promise.all(macros.map(fetchMacro))).map(show);
      var maxCost = Math.max.apply(null, results.map(function (r) { return r.total; }).concat([0]));
      results.forEach(function (r) {
        overviewBar('overview-progress', r.macro.id, r.avg, Math.min(100, r.avg), fmt.percent(r.avg, 2), progressColor(r.avg));
        overviewBar('overview-cost', r.macro.id, r.total, maxCost > 0 ? r.total / maxCost * 100 : 0, fmt.money(r.total), '#5b7fa3');
      });
    } catch (err) {
      ZORV.toast('Não foi possível carregar os relatórios da obra' + (err && err.message ? ': ' + err.message : '.'), 'danger');
    } finally {
      root.setAttribute('data-loading', 'false');
    }
  }

  document.getElementById('macro-filter').addEventListener('change', function () {
    var v = this.value;
    document.querySelectorAll('#macro-charts [data-macro-id]').forEach(function (s) {
      s.hidden = !!v && s.getAttribute('data-macro-id') !== v;
    });
  });
  document.getElementById('reports-refresh').addEventListener('click', loadAll);

  loadAll();
})();
