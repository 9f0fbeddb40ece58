/*
 * Counting page of the physical inventory, made for a tablet with a barcode
 * scanner acting as a keyboard: a scanned code focuses its line, the counter
 * types the quantity and Enter goes back to scanning. The camera reads codes
 * too. Counts are kept in this browser until the inventory is processed, so a
 * reload or a lost connection loses nothing.
 */
(function () {
  'use strict';

  var API = '/api/warehouse/api';
  var STORE_KEY = 'zorv_inventory_counts';

  var lines = [];        // the counting sheet
  var counts = {};       // material id -> counted quantity (number)
  var byCode = {};       // upper-cased code -> line
  var camera = null;
  var room = null;       // the room the list holds while it loads

  var $ = function (id) { return document.getElementById(id); };
  var esc = ZORV.escapeHtml;
  var num = function (v) { return ZORV.fmt.number(v, 3); };

  function loadStored() {
    try { counts = JSON.parse(localStorage.getItem(STORE_KEY) || '{}') || {}; } catch (e) { counts = {}; }
  }
  function store() {
    try { localStorage.setItem(STORE_KEY, JSON.stringify(counts)); } catch (e) { /* private mode */ }
  }

  function isCounted(id) { return Object.prototype.hasOwnProperty.call(counts, id); }
  function difference(line) { return isCounted(line.id) ? counts[line.id] - line.current_stock : null; }

  // ------------------------------------------------------------ rendering

  function render() {
    var body = $('inv-lines');
    body.innerHTML = lines.map(function (l) {
      var name = l.name || l.description || '';
      var extra = l.description && l.description !== l.name ? '<div class="small text-body-secondary">' + esc(l.description) + '</div>' : '';
      return '<tr data-line="' + l.id + '" data-code="' + esc(String(l.code).toUpperCase()) + '">' +
        '<td class="fw-semibold text-nowrap">' + esc(l.code) + '</td>' +
        '<td>' + esc(name) + extra + '<div class="small text-body-secondary d-md-none">' + esc(l.location || '') + '</div></td>' +
        '<td class="d-none d-md-table-cell">' + esc(l.location || '-') + '</td>' +
        '<td class="text-end text-nowrap" data-label="Sistema">' + num(l.current_stock) + ' <span class="text-body-secondary small">' + esc(l.unit || '') + '</span></td>' +
        '<td data-label="Contado"><input class="form-control form-control-lg text-end" type="text" data-number inputmode="decimal" ' +
        'data-count="' + l.id + '" aria-label="Quantidade contada de ' + esc(l.code) + '" value="' +
        (isCounted(l.id) ? esc(ZORV.fmt.number(counts[l.id], 6)) : '') + '"></td>' +
        '<td class="text-end text-nowrap" data-label="Diferença" data-diff="' + l.id + '"></td>' +
        '</tr>';
    }).join('');
    body.querySelectorAll('[data-count]').forEach(function (el) { ZORV.numberInput(el); });
    lines.forEach(updateLine);
    $('inv-empty').hidden = lines.length > 0;
    applyFilter();
    updateProgress();
  }

  function updateLine(l) {
    var cell = document.querySelector('[data-diff="' + l.id + '"]');
    var row = document.querySelector('tr[data-line="' + l.id + '"]');
    var d = difference(l);
    row.classList.toggle('table-success', d === 0);
    row.classList.toggle('table-warning', d !== null && d !== 0);
    cell.textContent = d === null ? '' : (d > 0 ? '+' : '') + num(d);
  }

  function updateProgress() {
    var total = lines.length;
    var done = lines.filter(function (l) { return isCounted(l.id); }).length;
    var diffs = lines.filter(function (l) { var d = difference(l); return d !== null && d !== 0; }).length;
    $('inv-progress').textContent = done + ' de ' + total + ' contados';
    $('inv-differences').textContent = diffs ? ZORV.plural(diffs, 'com diferença', 'com diferença') : '';
    var pct = total ? Math.round(done / total * 100) : 0;
    $('inv-bar').style.width = pct + '%';
    $('inv-bar-wrap').setAttribute('aria-valuenow', String(pct));
    $('inv-process').disabled = done === 0;
  }

  function applyFilter() {
    var mode = $('inv-filter').value;
    var text = $('inv-search').value.trim().toLowerCase();
    lines.forEach(function (l) {
      var row = document.querySelector('tr[data-line="' + l.id + '"]');
      var d = difference(l);
      var show = mode === 'all' || (mode === 'pending' && d === null) || (mode === 'difference' && d !== null && d !== 0);
      if (show && text) {
        show = [l.code, l.name, l.description, l.location].some(function (v) { return v && String(v).toLowerCase().indexOf(text) >= 0; });
      }
      row.hidden = !show;
    });
  }

  // ------------------------------------------------------------- scanning

  function message(text) {
    var box = $('inv-scan-message');
    box.textContent = text || '';
    box.hidden = !text;
  }

  // A scanned or typed code: its line gets the focus, ready for the count.
  function locate(code) {
    code = String(code || '').trim();
    if (!code) return;
    var line = byCode[code.toUpperCase()];
    $('inv-scan').value = '';
    if (!line) {
      message('Material ' + code + ' não está na lista de contagem.');
      $('inv-scan').focus();
      return;
    }
    message('');
    var row = document.querySelector('tr[data-line="' + line.id + '"]');
    if (row.hidden) { $('inv-filter').value = 'all'; $('inv-search').value = ''; applyFilter(); }
    document.querySelectorAll('tr.zorv-scanned').forEach(function (r) { r.classList.remove('zorv-scanned', 'table-active'); });
    row.classList.add('zorv-scanned', 'table-active');
    var input = row.querySelector('[data-count]');
    input.focus();
    input.select();
    row.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }

  function onCountInput(ev) {
    var input = ev.target;
    if (!input.matches('[data-count]')) return;
    var id = input.getAttribute('data-count');
    input.classList.remove('is-invalid');
    if (input.value.trim() === '') {
      delete counts[id];
    } else {
      var v = ZORV.parseNumber(input.value);
      if (v === null || !isFinite(v) || v < 0) { input.classList.add('is-invalid'); return; }
      counts[id] = v;
    }
    store();
    var line = lines.find(function (l) { return String(l.id) === id; });
    if (line) updateLine(line);
    updateProgress();
  }

  function onCountKey(ev) {
    if (ev.key !== 'Enter' || !ev.target.matches('[data-count]') || ev.defaultPrevented) return;
    ev.preventDefault();
    $('inv-scan').focus();  // ready for the next code
  }

  async function toggleCamera() {
    var btn = $('inv-camera-toggle');
    if (camera) {
      camera.stop();
      camera = null;
      $('inv-camera').hidden = true;
      btn.classList.remove('active');
      return;
    }
    $('inv-camera').hidden = false;
    btn.classList.add('active');
    try {
      camera = await ZORV.scanner.camera($('inv-video'), locate);
    } catch (e) {
      $('inv-camera').hidden = true;
      btn.classList.remove('active');
      message(e.message);
    }
  }

  // ----------------------------------------------------------- processing

  function countedLines() {
    return lines.filter(function (l) { return isCounted(l.id); }).map(function (l) {
      return { material_id: l.id, current_stock: l.current_stock, physical_count: counts[l.id] };
    });
  }

  function confirmProcess() {
    var data = countedLines();
    var diffs = data.filter(function (d) { return d.physical_count !== d.current_stock; }).length;
    $('inv-confirm-text').textContent = 'Serão processados ' + data.length + ' de ' + lines.length + ' materiais; ' +
      (diffs ? ZORV.plural(diffs, 'tem diferença e será ajustado', 'têm diferença e serão ajustados') : 'nenhum tem diferença') + '.';
    bootstrap.Modal.getOrCreateInstance($('inv-confirm')).show();
  }

  async function process() {
    var btn = $('inv-confirm-ok');
    btn.disabled = true;
    try {
      var res = await ZORV.api.post(API + '/inventory/process', { inventory_data: countedLines() });
      bootstrap.Modal.getOrCreateInstance($('inv-confirm')).hide();
      if (res && res.queued) {
        ZORV.toast('Sem conexão: o inventário será processado quando a conexão voltar.', 'warning');
        return;
      }
      counts = {};
      store();
      showResult(res);
      await load();
      loadAccuracy();
    } catch (e) {
      bootstrap.Modal.getOrCreateInstance($('inv-confirm')).hide();
    } finally {
      btn.disabled = false;
    }
  }

  function showResult(res) {
    $('inv-result').hidden = false;
    $('inv-result-number').textContent = res.inventory_number;
    $('inv-result-summary').textContent = res.processed_items + ' materiais contados, ' + res.correct_items + ' sem diferença, ' +
      res.difference_items + ' com diferença · acurácia ' + ZORV.fmt.percent(res.accuracy_percentage, 2);
    $('inv-result-adjustments').innerHTML = (res.adjustments || []).map(function (a) {
      return '<li>' + esc(a.material_code) + ': ' + num(a.previous_stock) + ' → ' + num(a.physical_count) +
        ' (' + (a.adjustment > 0 ? '+' : '') + num(a.adjustment) + ')</li>';
    }).join('');
    $('inv-result').scrollIntoView({ block: 'nearest' });
    ZORV.toast('Inventário ' + res.inventory_number + ' processado', 'success');
  }

  // -------------------------------------------------------------- loading

  async function load() {
    $('inventory').setAttribute('data-loading', 'true');
    try {
      lines = await ZORV.api.get(API + '/inventory/materials-with-stock', { silent: true });
      $('inv-error').hidden = true;
    } catch (e) {
      lines = [];
      $('inv-error').textContent = 'Não foi possível carregar a lista de contagem: ' + e.message;
      $('inv-error').hidden = false;
    }
    byCode = {};
    var known = {};
    lines.forEach(function (l) { byCode[String(l.code).toUpperCase()] = l; known[l.id] = true; });
    Object.keys(counts).forEach(function (id) { if (!known[id]) delete counts[id]; });
    store();
    render();
    if (room) room.done();
    $('inventory').setAttribute('data-loading', 'false');
  }

  async function loadAccuracy() {
    try {
      var months = await ZORV.api.get(API + '/inventory/accuracy-history', { silent: true });
      var names = ['jan', 'fev', 'mar', 'abr', 'mai', 'jun', 'jul', 'ago', 'set', 'out', 'nov', 'dez'];
      $('inv-accuracy').innerHTML = months.map(function (m) {
        return '<div class="col"><div class="border rounded p-2">' +
          '<div class="small text-body-secondary">' + names[m.month_number - 1] + '/' + m.year + '</div>' +
          '<div class="fs-5 fw-semibold">' + (m.inventory_count ? ZORV.fmt.percent(m.accuracy_percentage, 1) : '-') + '</div>' +
          '<div class="small text-body-secondary">' + ZORV.plural(m.inventory_count, 'contagem', 'contagens') + '</div></div></div>';
      }).join('');
    } catch (e) { /* the counting works without the series */ }
  }

  ZORV.ready(function () {
    loadStored();
    ZORV.scanner.wedge(locate);
    $('inv-scan-form').addEventListener('submit', function (ev) { ev.preventDefault(); locate($('inv-scan').value); });
    $('inv-lines').addEventListener('input', onCountInput);
    $('inv-lines').addEventListener('keydown', onCountKey);
    $('inv-filter').addEventListener('change', applyFilter);
    $('inv-search').addEventListener('input', applyFilter);
    $('inv-camera-toggle').addEventListener('click', toggleCamera);
    $('inv-camera-toggle').hidden = !ZORV.scanner.cameraSupported();
    $('inv-process').addEventListener('click', confirmProcess);
    $('inv-confirm-ok').addEventListener('click', process);
    $('inv-clear').addEventListener('click', function () {
      if (!Object.keys(counts).length || !window.confirm('Apagar todas as quantidades contadas neste aparelho?')) return;
      counts = {};
      store();
      render();
    });
    // The counting list fills in later: the cards under it keep their place meanwhile.
    room = ZORV.holdRoom($('inv-lines').closest('.table-responsive'), 'inventory');
    load();
    loadAccuracy();
  });
})();
