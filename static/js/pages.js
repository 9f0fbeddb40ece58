/*
 * ZORV-PCM — pieces every list page is built from (loaded after api.js).
 *
 *   ZORV.badge(text, tone)         status badge; tone from ZORV.badge.tones when omitted
 *   ZORV.emptyState(text, icon)    HTML of the "nothing here" block
 *   ZORV.dialog(selector, opts)    Bootstrap modal: focus to the first field, back to the opener,
 *                                  Esc closes, 422 answers shown next to their fields
 *   ZORV.forms.showErrors(form, err) / clearErrors(form)
 *   ZORV.numberInput(input)        pt-BR number field ("1.500,5"); ZORV.forms reads it as a number
 *   ZORV.filters(form, onChange)   filters bar kept in the address (?status=…&equipment_id=…)
 *   ZORV.pager(el, opts)           skip/limit paging ("Anterior" / "Próxima"), kept in the address
 *   ZORV.pagedList(opts)           a list page: filters + paging + table in one call
 *   ZORV.openPdf(url, button)      fetches a PDF with the login token and opens it in the viewer
 *   ZORV.equipment                 equipment named by prefix ("ESC-100 · Escavadeira"), selects of them
 *   ZORV.pending                   writes waiting in the offline queue, shown in lists as "pendente"
 *   ZORV.holdRoom(el, key)         a block filling in later keeps its room until then (no shift below it)
 *   ZORV.chart(canvas, config)     a Chart.js chart drawn once it is near the screen, after the first paint
 *
 * Tables wired with ZORV.table become cards below the tablet width: every cell gets
 * the text of its column's header as data-label (see .zorv-list in app.css).
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV = global.ZORV || {};
  var esc = ZORV.escapeHtml;

  // ------------------------------------------------------------- badges

  // One spelling and one colour per status, whatever page shows it.
  var TONES = {
    'Operacional': 'success', 'Manutenção': 'warning', 'Inativo': 'secondary', 'Ativo': 'success',
    'Aberta': 'primary', 'Em andamento': 'warning', 'Fechada': 'success', 'Cancelada': 'secondary',
    'Pendente': 'warning', 'Atendida': 'success', 'Aberto': 'danger', 'Resolvido': 'success',
    'Crítica': 'danger', 'Alta': 'warning', 'Média': 'info', 'Baixa': 'light',
    'Entrada': 'success', 'Saída': 'warning', 'Vencida': 'danger', 'pendente': 'warning',
    'Aprovada': 'success', 'Rejeitada': 'danger', 'Comprada': 'primary',
    'Enviado': 'info', 'Confirmado': 'primary', 'Entregue': 'success', 'Cancelado': 'secondary'
  };

  function badge(text, tone) {
    var t = tone || TONES[text] || 'secondary';
    var extra = t === 'light' ? ' border' : '';
    return '<span class="badge text-bg-' + t + extra + '">' + esc(text == null || text === '' ? '—' : text) + '</span>';
  }
  badge.tones = TONES;
  ZORV.badge = badge;

  ZORV.emptyState = function (text, icon) {
    return '<div class="zorv-empty" role="status"><i class="bi bi-' + (icon || 'inbox') + '" aria-hidden="true"></i>' +
      '<p>' + esc(text) + '</p></div>';
  };

  // ---------------------------------------------------- number fields

  // A text field with inputmode="decimal" instead of type="number": the browser's
  // number field refuses "1500,5", which is how people here write it. On leaving the
  // field the value is shown as the pages show numbers ("1.500,5"); `digits` (default 6,
  // so nothing typed is rounded away) caps the decimals shown.
  function numberInput(input, digits) {
    if (!input || input.dataset.zorvNumber) return;
    input.dataset.zorvNumber = '1';
    input.dataset.type = input.dataset.type || 'number';
    input.setAttribute('inputmode', 'decimal');
    input.setAttribute('autocomplete', 'off');
    input.addEventListener('blur', function () {
      var n = ZORV.parseNumber(input.value);
      if (n === null) return;
      input.value = ZORV.fmt.number(n, digits === undefined ? 6 : digits);
    });
  }
  ZORV.numberInput = numberInput;
  ZORV.ready(function () {
    document.querySelectorAll('input[data-number]').forEach(function (el) {
      numberInput(el, el.dataset.number ? Number(el.dataset.number) : undefined);
    });
  });

  // ----------------------------------------------- field-level errors

  function fieldFor(form, loc) {
    var name = ZORV.fieldName(loc);
    if (!name) return null;
    var sel = global.CSS && CSS.escape ? CSS.escape(name) : name;
    var el = form.querySelector('[name="' + sel + '"]');
    if (!el && name.indexOf('.') > 0) {
      var last = name.split('.').pop();
      el = form.querySelector('[name="' + (global.CSS && CSS.escape ? CSS.escape(last) : last) + '"]');
    }
    return el;
  }

  function labelText(form, el) {
    var l = el.id ? form.querySelector('label[for="' + el.id + '"]') : null;
    return l ? l.textContent.replace(/\s*\*\s*$/, '').trim() : el.name;
  }

  function clearErrors(form) {
    form.querySelectorAll('.is-invalid').forEach(function (el) { el.classList.remove('is-invalid'); el.removeAttribute('aria-invalid'); });
    form.querySelectorAll('.invalid-feedback[data-zorv-error]').forEach(function (el) { el.remove(); });
    form.querySelectorAll('[data-zorv-muted]').forEach(function (el) { el.hidden = false; el.removeAttribute('data-zorv-muted'); });
    var box = form.querySelector('[data-form-error]');
    if (box) { box.hidden = true; box.textContent = ''; }
  }

  /**
   * Shows an error answer on a form: each 422 item next to its field (in
   * Portuguese), anything else (and items without a field) in the form's
   * [data-form-error] box. Answers whether something was shown.
   */
  function showErrors(form, err) {
    clearErrors(form);
    var rest = [];
    var first = null;
    var detail = err && err.status === 422 && err.body && Array.isArray(err.body.detail) ? err.body.detail : null;
    if (detail) {
      detail.forEach(function (item) {
        var el = item && typeof item === 'object' ? fieldFor(form, item.loc) : null;
        var text = item && typeof item === 'object' ? ZORV.fieldMessage(item) : String(item);
        if (!el) { rest.push(text); return; }
        el.classList.add('is-invalid');
        el.setAttribute('aria-invalid', 'true');
        var fb = document.createElement('div');
        fb.className = 'invalid-feedback';
        fb.setAttribute('data-zorv-error', '');
        fb.id = (el.id || el.name) + '-erro';
        fb.textContent = text;
        // Inside an input group the text goes last in the group (Bootstrap shows it only
        // beside the refused field); a fixed hint of the field's own gives way to it.
        var host = el.closest('.input-group');
        var scope = host || el.parentElement;
        Array.prototype.forEach.call(scope.children, function (f) {
          if (f.classList.contains('invalid-feedback') && !f.hasAttribute('data-zorv-error')) { f.hidden = true; f.setAttribute('data-zorv-muted', ''); }
        });
        if (host) { host.appendChild(fb); host.classList.add('has-validation'); } else el.insertAdjacentElement('afterend', fb);
        el.setAttribute('aria-describedby', fb.id);
        if (!first) first = el;
      });
    } else if (err) {
      rest.push(err.message || String(err));
    }
    var box = form.querySelector('[data-form-error]');
    if (rest.length) {
      if (box) { box.textContent = rest.join('\n'); box.hidden = false; } else ZORV.toast(rest.join('\n'), 'danger');
    } else if (first && box) {
      box.textContent = 'Corrija ' + (detail.length === 1 ? 'o campo destacado' : 'os campos destacados') + ': ' +
        detail.map(function (d) { var el = fieldFor(form, d.loc); return el ? labelText(form, el) : ''; }).filter(Boolean).join(', ') + '.';
      box.hidden = false;
    }
    if (first) first.focus();
    return !!(first || rest.length);
  }
  ZORV.forms.showErrors = showErrors;
  ZORV.forms.clearErrors = clearErrors;

  // ------------------------------------------------------------ dialogs

  /**
   * var d = ZORV.dialog('#eq-modal', {form: '#eq-form', onSubmit: async function (data, form) {…}});
   * d.open(opener?)  d.close()
   * onSubmit throws (an ApiError) to keep the dialog open with the errors shown;
   * answering normally closes it. Requests inside should pass {silent: true}.
   */
  function dialog(selector, options) {
    options = options || {};
    var el = typeof selector === 'string' ? document.querySelector(selector) : selector;
    var modal = global.bootstrap.Modal.getOrCreateInstance(el, { keyboard: true });
    var form = options.form ? (typeof options.form === 'string' ? document.querySelector(options.form) : options.form) : el.querySelector('form');
    var opener = null;
    el.addEventListener('shown.bs.modal', function () {
      var target = el.querySelector('[autofocus]') ||
        el.querySelector('.modal-body input:not([type=hidden]):not([disabled]), .modal-body select:not([disabled]), .modal-body textarea:not([disabled])') ||
        el.querySelector('.btn-close');
      if (target) target.focus();
    });
    el.addEventListener('hidden.bs.modal', function () {
      if (opener && document.contains(opener)) opener.focus();
      opener = null;
    });
    if (form && options.onSubmit) {
      ZORV.forms.onSubmit(form, async function (data) {
        clearErrors(form);
        try {
          var r = await options.onSubmit(data, form);
          if (r !== false) modal.hide();
        } catch (err) {
          showErrors(form, err);
        }
      });
    }
    return {
      element: el,
      form: form,
      open: function (from) {
        opener = from || (document.activeElement !== document.body ? document.activeElement : null);
        if (form && options.reset !== false) { form.reset(); clearErrors(form); }
        modal.show();
      },
      close: function () { modal.hide(); }
    };
  }
  ZORV.dialog = dialog;

  // While a dialog is open its toasts are shown inside it, above its buttons, so a
  // message never covers "Salvar" or "Cancelar".
  function modalToasts(modalEl) {
    var content = modalEl.querySelector('.modal-content');
    if (!content) return null;
    var box = content.querySelector('.zorv-modal-toasts');
    if (!box) {
      box = document.createElement('div');
      box.className = 'zorv-modal-toasts';
      box.setAttribute('aria-live', 'polite');
      var footer = content.querySelector('.modal-footer');
      content.insertBefore(box, footer || null);
    }
    return box;
  }
  ZORV.toastHost = function () {
    var open = document.querySelectorAll('.modal.show');
    return open.length ? modalToasts(open[open.length - 1]) : null;
  };
  document.addEventListener('hidden.bs.modal', function (ev) {
    var box = ev.target.querySelector('.zorv-modal-toasts');
    var main = document.getElementById('zorv-toasts');
    if (box && main) Array.prototype.slice.call(box.children).forEach(function (t) { main.appendChild(t); });
  });

  // Esc closes the top dialog even when focus sits in a field that keeps the key.
  document.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape') return;
    var open = document.querySelectorAll('.modal.show');
    if (!open.length) return;
    var inst = global.bootstrap && global.bootstrap.Modal.getInstance(open[open.length - 1]);
    if (inst) inst.hide();
  });

  // ------------------------------------------------------------ filters

  /**
   * ZORV.filters(form, onChange): the form's named fields are the filters of a list;
   * their values are read from and written to the address, so a link such as
   * /maintenance/work-orders?status=Aberta opens the list filtered. onChange(values)
   * gets the non-empty values (strings) on start and on every change, and a second
   * argument {initial} that is true for the call on start.
   */
  function filters(form, onChange) {
    if (typeof form === 'string') form = document.querySelector(form);
    var params = new URLSearchParams(global.location.search);
    // A select filled later (ZORV.equipment.fill) keeps the wanted value in data-value.
    // A checkbox stands for its value when ticked ("Mostrar inativos": active_only=false).
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name) return;
      if (el.type === 'checkbox') { el.checked = params.get(el.name) === el.value; return; }
      if (params.has(el.name)) { el.value = params.get(el.name); el.dataset.value = params.get(el.name); }
    });
    function values() {
      var out = {};
      Array.prototype.forEach.call(form.elements, function (el) {
        if (!el.name) return;
        if (el.type === 'checkbox') { if (el.checked) out[el.name] = el.value; return; }
        var v = el.value !== '' ? el.value : (el.tagName === 'SELECT' && el.dataset.value) || '';
        if (v !== '') out[el.name] = v.trim();
      });
      return out;
    }
    var timer = null;
    function changed() {
      var v = values();
      var q = new URLSearchParams(global.location.search);
      Array.prototype.forEach.call(form.elements, function (el) { if (el.name) q.delete(el.name); });
      Object.keys(v).forEach(function (k) { q.set(k, v[k]); });
      var qs = q.toString();
      global.history.replaceState(null, '', global.location.pathname + (qs ? '?' + qs : ''));
      onChange(v, { initial: false });
    }
    form.addEventListener('submit', function (ev) { ev.preventDefault(); changed(); });
    // Fields without a name (a search box over the rows shown) are not filters.
    form.addEventListener('change', function (ev) {
      if (!ev.target.name) return;
      if (ev.target.tagName === 'SELECT') ev.target.dataset.value = ev.target.value;
      changed();
    });
    form.addEventListener('input', function (ev) {
      if (!ev.target.name || (ev.target.type !== 'search' && ev.target.type !== 'text')) return;
      clearTimeout(timer);
      timer = setTimeout(changed, 300);
    });
    form.addEventListener('reset', function () {
      Array.prototype.forEach.call(form.elements, function (el) { if (el.dataset) delete el.dataset.value; });
      setTimeout(changed, 0);
    });
    onChange(values(), { initial: true });
    return { values: values, refresh: changed };
  }
  ZORV.filters = filters;

  /** Query text of an object, leaving out empty values: {a: 1, b: ''} → "a=1". */
  ZORV.query = function (obj) {
    var q = new URLSearchParams();
    Object.keys(obj || {}).forEach(function (k) {
      var v = obj[k];
      if (v !== undefined && v !== null && v !== '') q.set(k, v);
    });
    var s = q.toString();
    return s ? '?' + s : '';
  };

  /**
   * Fills a filter's <select> with the distinct values of `key` among the rows, in
   * alphabetical order after an empty option named `first`; the value chosen (or wanted
   * by the address, in data-value) stays chosen.
   */
  ZORV.fillDistinct = function (select, rows, key, first) {
    if (typeof select === 'string') select = document.querySelector(select);
    var keep = select.value || select.dataset.value || '';
    var seen = {};
    rows.forEach(function (r) { if (r[key] != null && r[key] !== '') seen[r[key]] = true; });
    select.innerHTML = '<option value="">' + esc(first) + '</option>' + Object.keys(seen)
      .sort(function (a, b) { return a.localeCompare(b, 'pt-BR', { numeric: true }); })
      .map(function (v) { return '<option value="' + esc(v) + '">' + esc(v) + '</option>'; }).join('');
    select.value = keep;
  };

  // ------------------------------------------------------------- paging

  function setParam(name, value) {
    var q = new URLSearchParams(global.location.search);
    if (value) q.set(name, value); else q.delete(name);
    var qs = q.toString();
    global.history.replaceState(null, '', global.location.pathname + (qs ? '?' + qs : ''));
  }

  /**
   * var pager = ZORV.pager('#wo-pager', {limit: 50, onPage: function (skip, limit) {…}});
   * pager.show(rowsReceived, total?, more?)  after each load; pager.reset() when the filters change.
   * Without a total the next page exists while a full page came back (or when `more`
   * says so). The position is kept in the address (?skip=50), so a reload or a link
   * opens the same page.
   */
  function pager(el, options) {
    if (typeof el === 'string') el = document.querySelector(el);
    var limit = options.limit || 50;
    var param = options.param || 'skip';
    var skip = Math.max(0, parseInt(new URLSearchParams(global.location.search).get(param), 10) || 0);
    el.classList.add('zorv-pager');
    el.setAttribute('aria-label', 'Paginação');
    function show(received, total, more) {
      var from = received ? skip + 1 : 0;
      var to = skip + received;
      var hasNext = more != null ? !!more : total != null ? to < total : received >= limit;
      var text = received ? (from + '–' + to + (total != null ? ' de ' + total : '')) : '';
      el.hidden = skip === 0 && !hasNext;
      el.innerHTML =
        '<button type="button" class="btn btn-outline-secondary btn-sm" data-page="prev"' + (skip === 0 ? ' disabled' : '') + '>' +
        '<i class="bi bi-chevron-left" aria-hidden="true"></i> Anterior</button>' +
        '<span class="small text-body-secondary" aria-live="polite">' + esc(text) + '</span>' +
        '<button type="button" class="btn btn-outline-secondary btn-sm" data-page="next"' + (hasNext ? '' : ' disabled') + '>' +
        'Próxima <i class="bi bi-chevron-right" aria-hidden="true"></i></button>';
    }
    function go(to) {
      skip = Math.max(0, to);
      setParam(param, skip ? String(skip) : '');
      options.onPage(skip, limit);
    }
    el.addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-page]');
      if (!b || b.disabled) return;
      go(b.dataset.page === 'next' ? skip + limit : skip - limit);
    });
    return {
      show: show,
      reset: function () { skip = 0; setParam(param, ''); },
      back: function () { go(skip - limit); },
      get skip() { return skip; },
      limit: limit
    };
  }
  ZORV.pager = pager;

  /**
   * A list page in one call: filters kept in the address, paging over the route's
   * skip/limit, rows through the table.
   *
   *   var list = ZORV.pagedList({
   *     table: ZORV.table('#wo-table', {…}), render: render,
   *     form: '#wo-filters', pager: '#wo-pager', limit: 50,
   *     param: 'skip',                    // the address key of the position (two lists, two keys)
   *     fetch: function (values, skip, limit) { return ZORV.api.get(url + ZORV.query(…)); },
   *     onRows: function (rows) {…}       // optional, after each load (the filters in force third)
   *   });
   *   list.reload()   after a change; list.values are the filters in force.
   *
   * One row more than a page is asked for, so "Próxima" is offered only when there is
   * a next page; a page past the end (rows deleted meanwhile, an old link) steps back.
   * An answer that comes after a newer request is dropped.
   *
   * A route that answers every row at once is paged here instead, with the same controls:
   *
   *     rows: function (sent) { return ZORV.api.get(url + ZORV.query(sent)); },
   *     send: ['start_date'],             // filters the route applies (a change reads again)
   *     match: function (row, values) {…}, // the other filters, applied to the rows read
   *     text: function (row) {…},         // extra text the search field finds a row by
   *     count: '#x-count',                // "230 registros", "12 de 230" when filtered
   *
   * The rows are read once (again on reload(), or when a filter in `send` changes); a page
   * or another filter is cut from them without a call. The filters form's `search` field
   * finds rows by every word typed (accents and case ignored) over all the rows, not only
   * the page shown. onRows(page, matched, values) then also gets every row that passed.
   */
  function pagedList(o) {
    var limit = o.limit || 50;
    var current = {};
    var seq = 0;
    var pg = pager(o.pager, { limit: limit, param: o.param, onPage: function () { load(); } });
    var lastPage = null;
    var local = o.rows ? localSource(o) : null;
    async function load(fresh) {
      var mine = ++seq;
      if (o.table.busy) o.table.busy();
      // Writes kept offline (o.pending: {method, path, row(entry)}) head the first page.
      var kept = o.pending && pg.skip === 0 ? await ZORV.pending.entries(o.pending.method, o.pending.path) : [];
      var extra = kept.map(function (e) { return Object.assign(o.pending.row(e), { _pending: true }); });
      var got;
      try {
        got = local ? await local.page(current, pg.skip, limit + 1, fresh === true) : await o.fetch(current, pg.skip, limit + 1);
      } catch (err) {
        if (mine !== seq) return;
        // Without a connection the rows shown stay (a list this tab never read is empty).
        o.table.setRows(extra.concat(err && err.offline && lastPage ? lastPage : []), o.render);
        pg.show(0);
        return;
      }
      if (mine !== seq) return;
      var rows = Array.isArray(got) ? got : [];
      if (!rows.length && pg.skip > 0) { pg.back(); return; }
      var page = rows.slice(0, limit);
      o.table.setRows(extra.concat(page), o.render);
      lastPage = page;
      if (local) pg.show(page.length, local.matched.length); else pg.show(page.length, null, rows.length > limit);
      if (o.onRows) o.onRows(page, local ? local.matched : undefined, current);
    }
    function reload() { return load(true); }
    if (o.pending) ZORV.pending.watch(reload);
    if (o.form) {
      filters(o.form, function (values, info) {
        current = values;
        if (!info.initial) pg.reset();
        load();
      });
    } else {
      load();
    }
    return {
      reload: reload,
      get values() { return current; },
      pager: pg
    };
  }

  // The rows of a route that answers everything, kept to be cut into pages (see pagedList).
  function localSource(o) {
    var countEl = typeof o.count === 'string' ? document.querySelector(o.count) : o.count;
    var send = o.send || [];
    var all = null;
    var readWith = null;
    var texts = null;
    var state = { matched: [] };
    function textOf(row, i) {
      if (!texts[i]) {
        var parts = Object.keys(row).map(function (k) {
          var v = row[k];
          return v !== null && typeof v !== 'object' ? String(v) : '';
        });
        if (o.text) parts.push(o.text(row));
        texts[i] = ZORV.normalizeText(parts.join(' '));
      }
      return texts[i];
    }
    state.page = async function (values, skip, count, fresh) {
      var sent = {};
      send.forEach(function (k) { if (values[k] != null && values[k] !== '') sent[k] = values[k]; });
      var key = JSON.stringify(sent);
      if (fresh || all === null || key !== readWith) {
        var got = await o.rows(sent);
        all = Array.isArray(got) ? got : [];
        readWith = key;
        texts = [];
      }
      var words = ZORV.normalizeText(values.search || '').split(/\s+/).filter(Boolean);
      state.matched = all.filter(function (row, i) {
        if (o.match && !o.match(row, values)) return false;
        if (!words.length) return true;
        var t = textOf(row, i);
        return words.every(function (w) { return t.indexOf(w) >= 0; });
      });
      if (countEl) {
        countEl.textContent = state.matched.length === all.length ? ZORV.plural(all.length, 'registro', 'registros')
          : state.matched.length + ' de ' + ZORV.plural(all.length, 'registro', 'registros');
      }
      return state.matched.slice(skip, skip + count);
    };
    return state;
  }
  ZORV.pagedList = pagedList;

  // ------------------------------------------------------ business time

  /**
   * Now, as the server writes business times (its local time, ISO text without zone):
   * "2026-12-21T05:28:00". The footer names the server's zone ("UTC-03:00 …"); without
   * it the browser's own clock is used. ISO texts of one zone compare as strings.
   */
  ZORV.businessNow = function () {
    var el = document.querySelector('[data-zorv-server-zone]');
    var m = el && el.textContent.match(/UTC([+-])(\d{2}):(\d{2})/);
    var d = new Date();
    var offset = m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : -d.getTimezoneOffset();
    return new Date(d.getTime() + offset * 60000).toISOString().slice(0, 19);
  };

  /**
   * Whether a date or date-time (ISO text) lies in the period of a filters bar's "De … até"
   * fields (dates, both ends included; an end left empty does not bound it). A row without
   * the date is outside any period given.
   */
  ZORV.inPeriod = function (value, from, to) {
    if (!from && !to) return true;
    if (!value) return false;
    var day = String(value).slice(0, 10);
    return (!from || day >= from) && (!to || day <= to);
  };

  /** Whole days from `from` to `to` (ISO texts, dates or date-times), rounded down. */
  ZORV.daysBetween = function (from, to) {
    var a = Date.parse(String(from).slice(0, 19).replace(' ', 'T') + (String(from).length <= 10 ? 'T00:00:00' : '') + 'Z');
    var b = Date.parse(String(to).slice(0, 19).replace(' ', 'T') + (String(to).length <= 10 ? 'T00:00:00' : '') + 'Z');
    if (isNaN(a) || isNaN(b)) return null;
    return Math.floor((b - a) / 86400000);
  };

  // ------------------------------------------------------- held room

  /**
   * var room = ZORV.holdRoom(el, key)  …  room.done()
   * A block that fills in later (a list being loaded) keeps, until then, the height it had
   * the last time it was shown in this browser (key names it), else down to the bottom of
   * the window, so what sits below it does not move when it fills. done() (once it is
   * filled) remembers its height for the next visit; the room held is given back at the
   * user's first tap or key.
   */
  ZORV.holdRoom = function (el, key) {
    if (typeof el === 'string') el = document.querySelector(el);
    var storeKey = 'zorv.room.' + key;
    var known = null;
    try { known = Number(global.localStorage.getItem(storeKey)) || null; } catch (e) { known = null; }
    var height = known || Math.max(global.innerHeight - el.getBoundingClientRect().top, 0);
    el.style.minHeight = height + 'px';
    var finished = false;
    return {
      done: function () {
        if (finished) return;
        finished = true;
        var held = el.style.minHeight;
        el.style.minHeight = '';
        var natural = el.getBoundingClientRect().height;
        el.style.minHeight = held;
        try { global.localStorage.setItem(storeKey, String(Math.round(natural))); } catch (e) { /* private mode */ }
        ZORV.onFirstInput(function () { el.style.minHeight = ''; });
      }
    };
  };

  // ------------------------------------------------------------- charts
  //
  // Building a Chart.js chart takes a quarter to most of a second on a slow phone, so a
  // chart is built only once its box is on the screen (or nearly), after the page's first
  // paint, one chart per idle moment. The box keeps its height from the stylesheet while
  // it waits, so nothing moves when the chart appears. Animations are off: they would
  // repaint the chart for a while on every draw.

  var chartStates = new WeakMap();
  var chartQueue = [];
  var chartObserver = null;
  var chartTurn = false;
  var painted = document.readyState === 'complete';
  var whenIdle = global.requestIdleCallback
    ? function (fn) { global.requestIdleCallback(fn, { timeout: 400 }); }
    : function (fn) { setTimeout(fn, 16); };

  if (!painted) {
    global.addEventListener('load', function () {
      // The frame after load: the first paint is on the screen before any chart is built.
      global.requestAnimationFrame(function () { setTimeout(function () { painted = true; nextChart(); }, 0); });
    });
  }

  // Chart.js itself (the partial names its address) is fetched and run only once the first
  // chart is due, so its start-up stays off the page's first paint and its own script.
  var chartLibrary = null;
  function loadChartLibrary() {
    if (!chartLibrary) {
      chartLibrary = new Promise(function (resolve, reject) {
        var link = document.getElementById('zorv-chart-script');
        if (!link) { reject(new Error('Chart.js')); return; }
        var script = document.createElement('script');
        script.src = link.href;
        script.async = true;
        script.onload = function () {
          global.Chart.defaults.locale = 'pt-BR';  // axis and tooltip numbers as 1.234,5
          resolve();
        };
        script.onerror = function () { chartLibrary = null; reject(new Error('Chart.js')); };
        document.head.appendChild(script);
      });
    }
    return chartLibrary;
  }

  function nextChart() {
    if (!painted || chartTurn || !chartQueue.length) return;
    chartTurn = true;
    if (!global.Chart) {
      loadChartLibrary().then(function () { chartTurn = false; nextChart(); }, function () { chartTurn = false; });
      return;
    }
    whenIdle(function () {
      chartTurn = false;
      var st = chartQueue.shift();
      if (st) { st.queued = false; if (st.config && st.near) buildChart(st); }
      nextChart();
    });
  }

  function queueChart(st) {
    if (st.queued) return;
    st.queued = true;
    chartQueue.push(st);
    nextChart();
  }

  function buildChart(st) {
    if (!global.Chart) return;
    var config = st.config;
    st.config = null;
    if (st.chart) st.chart.destroy();
    config.options = config.options || {};
    config.options.animation = false;
    st.chart = new global.Chart(st.canvas, config);
    if (st.onDraw) st.onDraw(st.chart);
  }

  function observed(canvas) {
    var st = chartStates.get(canvas);
    if (st) return st;
    st = { canvas: canvas, chart: null, config: null, near: false, queued: false, onDraw: null };
    chartStates.set(canvas, st);
    if (!('IntersectionObserver' in global)) { st.near = true; return st; }
    if (!chartObserver) {
      chartObserver = new IntersectionObserver(function (entries) {
        entries.forEach(function (entry) {
          var s = chartStates.get(entry.target);
          if (!s) return;
          s.near = entry.isIntersecting;
          if (s.near && s.config) queueChart(s);
        });
      }, { rootMargin: '200px 0px' });
    }
    chartObserver.observe(canvas);
    return st;
  }

  /**
   * ZORV.chart(canvas|id, config, onDraw): draws (or draws again) a Chart.js chart on the
   * canvas once it is near the screen; onDraw(chart) runs after each draw. A null config
   * takes the chart away. ZORV.chart.available tells whether the page has charts at all.
   */
  ZORV.chart = function (canvas, config, onDraw) {
    if (typeof canvas === 'string') canvas = document.getElementById(canvas);
    if (!canvas) return;
    var st = observed(canvas);
    st.onDraw = onDraw || null;
    if (!config) {
      st.config = null;
      if (st.chart) { st.chart.destroy(); st.chart = null; }
      return;
    }
    st.config = config;
    if (st.near) queueChart(st);
  };
  ZORV.chart.available = function () { return !!(global.Chart || document.getElementById('zorv-chart-script')); };

  // ---------------------------------------------------------- equipment

  // Equipment is known on site by its prefix: every list, select and filter names it
  // "ESC-100 · Escavadeira hidráulica".
  var fleet = null;
  ZORV.equipment = {
    label: function (e) {
      if (!e) return '—';
      return e.prefix ? e.prefix + ' · ' + (e.name || '') : (e.name || '—');
    },
    /** The tenant's equipment, asked for once per page. */
    all: function () {
      if (!fleet) {
        fleet = ZORV.api.get('/api/maintenance/equipment/list', { silent: true }).then(function (rows) {
          return (rows || []).slice().sort(function (a, b) { return String(a.prefix || '').localeCompare(String(b.prefix || ''), 'pt-BR', { numeric: true }); });
        }, function () { fleet = null; return []; });
      }
      return fleet;
    },
    /** id → row */
    byId: function () {
      return ZORV.equipment.all().then(function (rows) {
        var m = {};
        rows.forEach(function (e) { m[e.id] = e; });
        return m;
      });
    },
    /** Fills a <select> with the equipment; `first` is the text of the empty option. */
    fill: function (select, first) {
      if (typeof select === 'string') select = document.querySelector(select);
      var keep = select.value || (select.dataset.value || '');
      return ZORV.equipment.all().then(function (rows) {
        select.innerHTML = (first ? '<option value="">' + esc(first) + '</option>' : '') + rows.map(function (e) {
          return '<option value="' + e.id + '">' + esc(ZORV.equipment.label(e)) + '</option>';
        }).join('');
        if (keep) select.value = keep;
        return rows;
      });
    }
  };

  // ----------------------------------------------------- pending writes

  /**
   * Writes of this user still waiting in the offline queue, for a list to show beside the
   * rows it has:  ZORV.pending.entries('POST', /\/equipment$/) answers the matching entries
   * ({method, url, data, label, created_at}), oldest first;  ZORV.pending.mark(title) is the
   * "pendente" badge;  ZORV.pending.watch(reload) calls reload when writes join or leave
   * the queue (kept offline, or sent), so the list swaps its pending rows for real ones.
   */
  ZORV.pending = ZORV.pending || {};
  ZORV.pending.entries = function (method, path) {
    if (!ZORV.queue) return Promise.resolve([]);
    return ZORV.queue.list().then(function (list) {
      return list.filter(function (e) { return e.method === method && path.test(String(e.url).split('?')[0]); });
    }, function () { return []; });
  };
  ZORV.pending.mark = function (title) {
    return '<span class="badge text-bg-warning" data-pending-mark title="' +
      esc(title || 'Guardado neste aparelho: será enviado quando a conexão voltar') + '">pendente</span>';
  };
  ZORV.pending.watch = function (reload) {
    var seen = null;
    var timer = null;
    global.addEventListener('zorv:queue-changed', function (ev) {
      var n = ev.detail && ev.detail.count;
      var changed = seen !== null && n !== seen;
      seen = n;
      if (!changed) return;
      clearTimeout(timer);
      timer = setTimeout(reload, 50);
    });
  };

  // ---------------------------------------------------------------- PDF

  /**
   * Fetches a PDF with the login token and opens it in the browser's viewer (a new
   * tab), or downloads it when the browser blocks the tab. `button` shows as busy.
   */
  async function openPdf(url, button, filename) {
    // The tab is opened at once, while the click still counts, and filled in later.
    var win = global.open('', '_blank');
    if (win) { try { win.document.title = 'Gerando PDF…'; win.document.body.textContent = 'Gerando PDF…'; } catch (e) { /* other origin */ } }
    ZORV.forms.busy(button, true, 'Gerando…');
    try {
      var res = await ZORV.api.request('GET', url, undefined, { raw: true, headers: { Accept: 'application/pdf' } });
      if (!res.ok) {
        var body = null;
        try { body = await res.json(); } catch (e) { body = null; }
        throw new ZORV.ApiError(res.status, body);
      }
      var blob = await res.blob();
      var href = URL.createObjectURL(new Blob([blob], { type: 'application/pdf' }));
      if (win && !win.closed) {
        win.location.href = href;
      } else {
        var a = document.createElement('a');
        a.href = href;
        a.download = filename || 'documento.pdf';
        document.body.appendChild(a);
        a.click();
        a.remove();
      }
      setTimeout(function () { URL.revokeObjectURL(href); }, 60000);
    } catch (err) {
      if (win && !win.closed) win.close();
      ZORV.toast(err && err.message ? err.message : 'Não foi possível gerar o PDF.', 'danger');
    } finally {
      ZORV.forms.busy(button, false);
    }
  }
  ZORV.openPdf = openPdf;
  // <a data-pdf href="/api/…/print">Imprimir</a> opens through openPdf.
  document.addEventListener('click', function (ev) {
    var a = ev.target.closest('a[data-pdf], button[data-pdf]');
    if (!a) return;
    ev.preventDefault();
    openPdf(a.getAttribute('href') || a.dataset.pdf, a, a.dataset.filename);
  });
})(window);
