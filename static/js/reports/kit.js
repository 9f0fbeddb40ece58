/*
 * Pieces shared by the report pages: the period picker's values as route parameters,
 * report panels (a chart over a sortable, searchable table with its CSV download) and
 * the short category label the indicators put on chart axes.
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV;
  var fmt = ZORV.fmt;
  var esc = ZORV.escapeHtml;
  var PALETTE = ['#1f5f8b', '#e08a1e', '#2e8b57', '#b23a48', '#6f42c1', '#20a4a4', '#8a6d3b', '#5a6270'];

  /** Route parameters of the period picker: the end date takes its whole last day. */
  function period(values) {
    var out = {};
    if (values.start_date) out.start_date = values.start_date;
    if (values.end_date) out.end_date = values.end_date + 'T23:59:59.999999';
    return out;
  }

  function cellText(col, row) {
    var v = row[col.key];
    if (col.format) return col.format(v, row);
    if (typeof v === 'number') return fmt.number(v, col.digits === undefined ? 2 : col.digits);
    return v === null || v === undefined ? '' : String(v);
  }

  /** CSV with ";" between fields (what spreadsheets in Brazil open), figures with a decimal comma. */
  function toCsv(columns, rows) {
    var quote = function (s) { s = String(s); return /[";\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s; };
    var lines = [columns.map(function (c) { return quote(c.label); }).join(';')];
    rows.forEach(function (row) {
      lines.push(columns.map(function (c) {
        var v = row[c.key];
        if (typeof v === 'number') return String(v).replace('.', ',');
        return quote(v === null || v === undefined ? '' : v);
      }).join(';'));
    });
    return '\ufeff' + lines.join('\r\n') + '\r\n';
  }

  function download(filename, text) {
    var blob = new Blob([text], { type: 'text/csv;charset=utf-8' });
    var a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = filename;
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 0);
  }

  var counter = 0;
  /**
   * A panel inside `el` (a section holding an <h2>): options.columns [{key, label,
   * digits, format}], options.chart {type: 'bar'|'line', label: key, series: [{key, label}],
   * horizontal, percent}, options.file (CSV name), options.onClick(row),
   * options.empty (text without rows). Answers {show(rows, chartRows)}: the chart draws
   * chartRows when given (a summary of the table's rows, such as one bar per category).
   */
  function panel(el, options) {
    if (typeof el === 'string') el = document.querySelector(el);
    var id = 'rp' + (++counter);
    var cols = options.columns;
    var body = document.createElement('div');
    body.className = 'card-body';
    body.innerHTML =
      (options.chart ? '<div class="zorv-chart-box zorv-report-chart"><canvas aria-label="' + esc(el.querySelector('h2').textContent) +
        '"></canvas><div class="zorv-chart-empty" hidden></div></div>' : '') +
      '<div class="d-flex flex-wrap gap-2 align-items-center my-2 zorv-report-tools">' +
      '<label class="visually-hidden" for="' + id + '-search">Buscar na tabela</label>' +
      '<input type="search" class="form-control form-control-sm zorv-report-search" id="' + id + '-search" placeholder="Buscar…">' +
      '<span class="small text-body-secondary me-auto" data-count></span>' +
      '<button type="button" class="btn btn-sm btn-outline-secondary" data-csv><i class="bi bi-filetype-csv" aria-hidden="true"></i> Baixar CSV</button>' +
      '</div>' +
      '<div class="table-responsive"><table class="table table-sm table-hover align-middle mb-0"><thead><tr>' +
      cols.map(function (c) { return '<th scope="col"' + (c.numeric ? ' class="text-end"' : '') + '>' + esc(c.label) + '</th>'; }).join('') +
      '</tr></thead><tbody></tbody></table></div>';
    el.appendChild(body);
    var tableEl = body.querySelector('table');
    var list = ZORV.table(tableEl, { search: body.querySelector('input[type=search]'), countEl: body.querySelector('[data-count]'),
      emptyText: options.empty || 'Nenhum dado no período' });
    var canvas = body.querySelector('canvas');
    var rows = [];
    var chartRows = [];
    el.setAttribute('data-draws', '0');

    body.querySelector('[data-csv]').addEventListener('click', function () {
      download((options.file || 'relatorio') + '.csv', toCsv(cols, rows));
    });

    function draw() {
      if (!canvas || !ZORV.chart.available()) return;
      var c = options.chart;
      var box = body.querySelector('.zorv-chart-empty');
      box.hidden = chartRows.length > 0;
      box.textContent = chartRows.length ? '' : (options.empty || 'Nenhum dado no período');
      var datasets = c.series.map(function (s, i) {
        var color = s.color || PALETTE[i % PALETTE.length];
        return { label: s.label, data: chartRows.map(function (r) { return r[s.key]; }), backgroundColor: color, borderColor: color,
          borderRadius: 4, maxBarThickness: 46, tension: 0.25, fill: false };
      });
      var valueTicks = { callback: function (v) { return fmt.number(v, 2) + (c.percent ? '%' : ''); } };
      var valueAxis = { beginAtZero: true, ticks: valueTicks };
      if (c.percent) valueAxis.suggestedMax = 100;
      ZORV.chart(canvas, {
        type: c.type || 'bar',
        data: { labels: chartRows.map(function (r) { return r[c.label]; }), datasets: datasets },
        options: {
          locale: 'pt-BR',
          indexAxis: c.horizontal ? 'y' : 'x', responsive: true, maintainAspectRatio: false,
          plugins: { legend: { display: datasets.length > 1 },
            tooltip: { callbacks: { label: function (ctx) {
              var v = c.horizontal ? ctx.parsed.x : ctx.parsed.y;
              return ctx.dataset.label + ': ' + fmt.number(v, 2) + (c.percent ? '%' : '');
            } } } },
          scales: c.horizontal ? { x: valueAxis } : { y: valueAxis },
          onClick: options.onClick ? function (ev, items) { if (items.length) options.onClick(chartRows[items[0].index]); } : undefined,
          onHover: options.onClick ? function (ev, items) { ev.native.target.style.cursor = items.length ? 'pointer' : ''; } : undefined
        }
      }, function () { el.setAttribute('data-draws', String(Number(el.getAttribute('data-draws')) + 1)); });
    }

    return {
      show: function (data, chartData) {
        rows = data || [];
        chartRows = chartData || rows;
        list.setRows(rows, function (r) {
          var tr = document.createElement('tr');
          if (options.onClick) { tr.classList.add('zorv-clickable'); tr.tabIndex = 0; }
          cols.forEach(function (c, i) {
            var td = document.createElement('td');
            td.textContent = cellText(c, r);
            if (c.numeric) td.className = 'text-end';
            if (i === 0) td.classList.add('zorv-card-title');
            tr.appendChild(td);
          });
          if (options.onClick) {
            tr.addEventListener('click', function () { options.onClick(r); });
            tr.addEventListener('keydown', function (e) { if (e.key === 'Enter') options.onClick(r); });
          }
          return tr;
        });
        draw();
      },
      rows: function () { return rows; }
    };
  }

  var KNOWN = {
    'escavadeira hidráulica': 'Esc. Hid.', 'escavadeira hidraulica': 'Esc. Hid.', 'retroescavadeira': 'Retro',
    'pá carregadeira': 'Pá carr.', 'pa carregadeira': 'Pá carr.', 'rolo compactador': 'Rolo comp.',
    'motoniveladora': 'Motoniv.', 'perfuratriz': 'Perfur.', 'betoneira': 'Beton.', 'usina de asfalto': 'Usina asf.',
    'caminhões': 'Cam.', 'caminhoes': 'Cam.', 'tratores': 'Trat.', 'outros': 'Outros'
  };
  var SMALL = ['e', 'da', 'de', 'do', 'das', 'dos'];
  /** The same short label the indicator routes give a category. */
  function abbreviateCategory(name) {
    var s = (name || '').trim();
    if (!s) return 'Sem categoria';
    if (KNOWN[s.toLowerCase()]) return KNOWN[s.toLowerCase()];
    var words = s.split(/\s+/).filter(function (w) { return SMALL.indexOf(w.toLowerCase()) < 0; });
    var chars = function (w) { return Array.from(w); };
    if (!words.length) return s;
    if (words.length === 1) return chars(words[0]).length > 6 ? chars(words[0]).slice(0, 5).join('') + '.' : words[0];
    return words.map(function (w) {
      var low = w.toLowerCase();
      var n = low.indexOf('carreg') === 0 ? 4 : low.indexOf('compact') === 0 ? 5 : 3;
      return chars(w).slice(0, n).join('') + '.';
    }).join(' ');
  }

  ZORV.reports = { period: period, panel: panel, toCsv: toCsv, abbreviateCategory: abbreviateCategory };
})(window);
