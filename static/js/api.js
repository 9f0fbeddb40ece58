/*
 * ZORV-PCM — shared browser helpers.
 *
 *   ZORV.api.get/post/put/patch/delete(url, body, options)  JSON calls with the login token
 *   ZORV.auth      token kept in localStorage ("zorv_token") and in the cookie "auth_token"
 *   ZORV.toast     Bootstrap toasts;  ZORV.flash  a toast shown on the next page
 *   ZORV.forms     serialize / fill forms, busy buttons
 *   ZORV.table     sortable tables with text search
 *   ZORV.progress  overlay for long work
 *   ZORV.fmt       pt-BR number, money and date formatting
 *   (list page pieces — badges, dialogs, filters, paging, PDFs — are in pages.js)
 *
 * Writes to /api/ made while offline (or whose request never reached the
 * server) are handed to ZORV.queue (offline-queue.js) with an idempotency key,
 * and replayed later through /api/sync/bulk.
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV = global.ZORV || {};

  var TOKEN_KEY = 'zorv_token';
  var COOKIE_NAME = 'auth_token';
  var FLASH_KEY = 'zorv_flash';
  var COMPANY_KEY = 'zorv_company';
  var LOGIN_PATH = '/admin/login';
  var WRITE_METHODS = { POST: 1, PUT: 1, PATCH: 1, DELETE: 1 };

  // ---------------------------------------------------------------- utils

  function escapeHtml(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  // crypto.randomUUID only exists in secure contexts (https or localhost);
  // installations reached by a LAN address over http still need keys.
  function uuid() {
    var c = global.crypto;
    if (c && typeof c.randomUUID === 'function') {
      try { return c.randomUUID(); } catch (e) { /* insecure context */ }
    }
    var b = new Uint8Array(16);
    if (c && c.getRandomValues) c.getRandomValues(b);
    else for (var i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = Array.prototype.map.call(b, function (x) { return (x + 0x100).toString(16).slice(1); }).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  ZORV.escapeHtml = escapeHtml;
  ZORV.uuid = uuid;
  ZORV.plural = plural;

  // ----------------------------------------------------------------- auth

  function readCookie(name) {
    var parts = document.cookie ? document.cookie.split('; ') : [];
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf('=');
      if (parts[i].slice(0, eq) === name) {
        try { return decodeURIComponent(parts[i].slice(eq + 1)); } catch (e) { return parts[i].slice(eq + 1); }
      }
    }
    return null;
  }

  // Server times travel as ISO text without zone designator, in UTC.
  function parseUtc(text) {
    if (!text) return null;
    var s = String(text).trim();
    if (!/[zZ]$|[+-]\d\d:?\d\d$/.test(s)) s += 'Z';
    var d = new Date(s);
    return isNaN(d.getTime()) ? null : d;
  }

  var auth = {
    getToken: function () {
      var t = null;
      try { t = global.localStorage.getItem(TOKEN_KEY); } catch (e) { /* storage blocked */ }
      return t || readCookie(COOKIE_NAME);
    },
    setToken: function (token, expiresAt) {
      try { global.localStorage.setItem(TOKEN_KEY, token); } catch (e) { /* storage blocked */ }
      var cookie = COOKIE_NAME + '=' + encodeURIComponent(token) + '; path=/; SameSite=Strict';
      var exp = parseUtc(expiresAt);
      if (exp) cookie += '; expires=' + exp.toUTCString();
      if (global.location.protocol === 'https:') cookie += '; Secure';
      document.cookie = cookie;
    },
    clear: function () {
      try {
        global.localStorage.removeItem(TOKEN_KEY);
        global.localStorage.removeItem('zorv_user');
        global.localStorage.removeItem(COMPANY_KEY);
      } catch (e) { /* storage blocked */ }
      if (ZORV.forgetReads) ZORV.forgetReads();
      document.cookie = COOKIE_NAME + '=; path=/; SameSite=Strict; expires=Thu, 01 Jan 1970 00:00:00 GMT';
    },
    authHeader: function () {
      var t = auth.getToken();
      if (!t) return {};
      var h = { Authorization: 'Bearer ' + t };
      // An administrator without a company of their own views the one picked in the
      // top bar; the server ignores the header for everyone else.
      var c = company.get();
      if (c && c.id) h['X-Tenant-Id'] = String(c.id);
      return h;
    },
    redirectToLogin: function () {
      if (global.location.pathname === LOGIN_PATH) return;
      var next = global.location.pathname + global.location.search;
      global.location.href = LOGIN_PATH + (next && next !== '/' ? '?next=' + encodeURIComponent(next) : '');
    },
    parseUtc: parseUtc
  };
  ZORV.auth = auth;

  // The company an administrator picked to view ({id, code, name}), kept in this browser.
  var company = {
    get: function () {
      try { return JSON.parse(global.localStorage.getItem(COMPANY_KEY) || 'null'); } catch (e) { return null; }
    },
    set: function (c) {
      try {
        if (c) global.localStorage.setItem(COMPANY_KEY, JSON.stringify({ id: c.id, code: c.code, name: c.name }));
        else global.localStorage.removeItem(COMPANY_KEY);
      } catch (e) { /* storage blocked */ }
    }
  };
  ZORV.company = company;

  // --------------------------------------------------------------- toasts

  var TOAST_STYLE = {
    success: { bg: 'text-bg-success', icon: 'check-circle-fill', title: 'Pronto' },
    danger: { bg: 'text-bg-danger', icon: 'x-octagon-fill', title: 'Erro' },
    error: { bg: 'text-bg-danger', icon: 'x-octagon-fill', title: 'Erro' },
    warning: { bg: 'text-bg-warning', icon: 'exclamation-triangle-fill', title: 'Atenção' },
    info: { bg: 'text-bg-primary', icon: 'info-circle-fill', title: 'Aviso' }
  };

  function toastContainer() {
    var c = document.getElementById('zorv-toasts');
    if (!c) {
      c = document.createElement('div');
      c.id = 'zorv-toasts';
      c.className = 'toast-container position-fixed bottom-0 end-0 p-3';
      c.setAttribute('aria-live', 'polite');
      c.setAttribute('aria-atomic', 'false');
      document.body.appendChild(c);
    }
    return c;
  }

  /** Shows a message; type is success | danger | warning | info. Text only (never HTML). */
  function toast(message, type, options) {
    options = options || {};
    // The page reacting to a write that was only kept offline (see queueWrite).
    if (queuedNotice && !options.force) {
      if (type === 'success') {
        if (queuedNotice.told) return null;
        message = QUEUED_TEXT;
        type = 'warning';
      }
      if (type === 'warning' || type === 'info') {
        // The page's own words replace the standard text shown a moment ago.
        if (queuedNotice.standard && message !== QUEUED_TEXT) { queuedNotice.standard.remove(); queuedNotice.standard = null; }
        queuedNotice.told = true;
      }
    }
    var style = TOAST_STYLE[type] || TOAST_STYLE.info;
    var el = document.createElement('div');
    el.className = 'toast align-items-center border-0 ' + style.bg;
    el.setAttribute('role', type === 'danger' || type === 'error' ? 'alert' : 'status');
    el.setAttribute('data-zorv-toast', type || 'info');
    el.innerHTML =
      '<div class="d-flex"><div class="toast-body d-flex gap-2 align-items-start">' +
      '<i class="bi bi-' + style.icon + ' fs-5" aria-hidden="true"></i><div class="zorv-toast-text"></div></div>' +
      '<button type="button" class="btn-close btn-close-white me-2 m-auto" data-bs-dismiss="toast" aria-label="Fechar"></button></div>';
    var text = el.querySelector('.zorv-toast-text');
    String(message == null ? '' : message).split('\n').forEach(function (line, i) {
      if (i) text.appendChild(document.createElement('br'));
      text.appendChild(document.createTextNode(line));
    });
    (ZORV.toastHost && ZORV.toastHost() || toastContainer()).appendChild(el);
    var delay = options.delay || (type === 'danger' || type === 'error' ? 9000 : 5000);
    if (global.bootstrap && global.bootstrap.Toast) {
      var t = new global.bootstrap.Toast(el, { delay: delay, autohide: options.autohide !== false });
      el.addEventListener('hidden.bs.toast', function () { el.remove(); });
      t.show();
    } else {
      el.classList.add('show');
      el.querySelector('.btn-close').addEventListener('click', function () { el.remove(); });
      if (options.autohide !== false) setTimeout(function () { el.remove(); }, delay);
    }
    return el;
  }
  ZORV.toast = toast;

  /** Keeps a toast for the next page (e.g. before a redirect). */
  ZORV.flash = function (message, type) {
    try { global.sessionStorage.setItem(FLASH_KEY, JSON.stringify({ message: message, type: type || 'success' })); } catch (e) { /* ignore */ }
  };
  function showFlash() {
    var raw = null;
    try { raw = global.sessionStorage.getItem(FLASH_KEY); global.sessionStorage.removeItem(FLASH_KEY); } catch (e) { return; }
    if (!raw) return;
    try { var f = JSON.parse(raw); toast(f.message, f.type); } catch (e) { /* ignore */ }
  }

  // ------------------------------------------------------------------ api

  var STATUS_TEXT = {
    0: 'Não foi possível falar com o servidor. Verifique a conexão.',
    400: 'Requisição inválida.',
    401: 'Sessão expirada. Entre novamente.',
    403: 'Acesso não autorizado.',
    404: 'Recurso não encontrado.',
    409: 'Conflito: o registro já existe ou foi alterado.',
    413: 'Arquivo ou dados grandes demais.',
    422: 'Dados inválidos.',
    500: 'Erro interno do servidor.',
    502: 'Servidor indisponível no momento.',
    503: 'Servidor indisponível no momento.',
    504: 'O servidor demorou demais para responder.'
  };

  function fieldName(loc) {
    if (!Array.isArray(loc)) return '';
    var parts = loc.filter(function (p) { return p !== 'body' && p !== 'query' && p !== 'path'; });
    return parts.join('.');
  }

  // Validation answers (422) carry English texts meant for API clients; the
  // pages show them in Portuguese, by kind of error, or by the known wording
  // of the rule that refused the value.
  var FIELD_TEXT = {
    missing: 'Campo obrigatório.',
    int_parsing: 'Informe um número inteiro.',
    int_type: 'Informe um número inteiro.',
    float_parsing: 'Informe um número (ex.: 1500,5).',
    float_type: 'Informe um número (ex.: 1500,5).',
    bool_parsing: 'Valor inválido: use sim ou não.',
    bool_type: 'Valor inválido: use sim ou não.',
    string_type: 'Informe um texto.',
    datetime_parsing: 'Informe uma data e hora válidas.',
    datetime_type: 'Informe uma data e hora válidas.',
    date_parsing: 'Informe uma data válida.',
    date_type: 'Informe uma data válida.',
    list_type: 'Informe uma lista de valores.',
    dict_type: 'Dados em formato inválido.',
    model_attributes_type: 'Dados em formato inválido.',
    enum: 'Valor não permitido.',
    literal_error: 'Valor não permitido.',
    greater_than: 'Valor abaixo do permitido.',
    greater_than_equal: 'Valor abaixo do permitido.',
    less_than: 'Valor acima do permitido.',
    less_than_equal: 'Valor acima do permitido.',
    string_too_long: 'Texto longo demais.',
    string_too_short: 'Texto curto demais.'
  };
  var RULE_TEXT = [
    [/^(?:Value error, )?.* must be one of \[(.*)\]$/, function (m) { return 'Escolha um destes valores: ' + m[1].replace(/'/g, '') + '.'; }],
    [/^(?:Value error, )?.* must be greater than 0$/, function () { return 'Informe um valor maior que zero.'; }],
    [/^(?:Value error, )?.* must be greater than or equal to 0$/, function () { return 'O valor não pode ser negativo.'; }]
  ];

  /** Portuguese text of one item of a 422 answer ({loc, msg, type}). */
  function fieldMessage(item) {
    var msg = String(item.msg || item.message || '');
    for (var i = 0; i < RULE_TEXT.length; i++) {
      var m = msg.match(RULE_TEXT[i][0]);
      if (m) return RULE_TEXT[i][1](m);
    }
    if (item.type && FIELD_TEXT[item.type] && /^(Input should|Field required|Value error|String should|List should)/.test(msg)) return FIELD_TEXT[item.type];
    if (/^(Input should|Field required)/.test(msg)) return FIELD_TEXT[item.type] || 'Valor inválido.';
    if (msg.indexOf('Value error, ') === 0) return msg.slice('Value error, '.length);
    return msg || FIELD_TEXT[item.type] || 'Valor inválido.';
  }
  ZORV.fieldMessage = fieldMessage;
  ZORV.fieldName = fieldName;

  /**
   * Portuguese text for an error answer: `detail` as text, or for 422 the
   * messages of the list of {loc, msg, type}; then `error_message`; then a
   * text by status.
   */
  function errorMessage(status, body) {
    if (body && typeof body === 'object') {
      var d = body.detail;
      if (typeof d === 'string' && d.trim()) return d;
      if (Array.isArray(d) && d.length) {
        return d.map(function (item) {
          if (item && typeof item === 'object') {
            var f = fieldName(item.loc);
            var m = fieldMessage(item);
            return f ? f + ': ' + m : m;
          }
          return String(item);
        }).join('\n');
      }
      if (d && typeof d === 'object') {
        if (typeof d.message === 'string') return d.message;
        if (typeof d.msg === 'string') return d.msg;
      }
      if (typeof body.error_message === 'string' && body.error_message) return body.error_message;
      if (typeof body.error === 'string' && body.error) return body.error;
      if (typeof body.message === 'string' && body.message && status >= 400) return body.message;
    }
    return STATUS_TEXT[status] || ('Erro ' + status + ' ao processar a requisição.');
  }

  function ApiError(status, body, message) {
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
    this.detail = body && body.detail;
    this.message = message || errorMessage(status, body);
  }
  ApiError.prototype = Object.create(Error.prototype);
  ApiError.prototype.constructor = ApiError;

  function isApiPath(url) {
    try {
      var u = new URL(url, global.location.href);
      return u.origin === global.location.origin && u.pathname.indexOf('/api/') === 0;
    } catch (e) { return false; }
  }

  // Writes that make no sense to replay later: logging in and out, password
  // changes, and the batch route itself.
  function isQueueable(method, url, body, options) {
    if (options.queue === false) return false;
    if (!WRITE_METHODS[method]) return false;
    if (!isApiPath(url)) return false;
    if (typeof FormData !== 'undefined' && body instanceof FormData) return false;
    var path = new URL(url, global.location.href).pathname;
    if (path.indexOf('/api/admin/auth/') === 0 || path.indexOf('/api/sync/') === 0) return false;
    return true;
  }

  function relativeUrl(url) {
    var u = new URL(url, global.location.href);
    return u.pathname + u.search;
  }

  // A write kept offline is told exactly once, as kept. The page may say it in its own
  // words (a warning in the same turn); a success it announces in that turn (it saw an
  // answer, not the `queued` mark) is told as kept instead, or not at all when that was
  // already said; and a page that says nothing gets the standard text. The list it reloads
  // right after answers from what it last showed (see cachedRead).
  var queuedNotice = null;
  var lastQueuedAt = 0;

  async function queueWrite(method, url, body, headers, options) {
    if (!ZORV.queue) throw new ApiError(0, null, STATUS_TEXT[0]);
    var entry = await ZORV.queue.enqueue({
      method: method,
      url: relativeUrl(url),
      data: body === undefined ? null : body,
      headers: headers,
      label: options.label
    });
    lastQueuedAt = Date.now();
    var notice = { told: false, standard: null };
    if (!options.silent) {
      notice.standard = toast(QUEUED_TEXT, 'warning');
      notice.told = true;
    }
    queuedNotice = notice;
    setTimeout(function () {
      if (queuedNotice === notice) queuedNotice = null;
      if (!notice.told) toast(QUEUED_TEXT, 'warning');
    }, 0);
    return { queued: true, id: entry.id, idempotency_key: entry.headers['X-Idempotency-Key'] };
  }
  var QUEUED_TEXT = 'Sem conexão: a operação foi guardada neste aparelho e será enviada automaticamente quando a conexão voltar.';
  ZORV.QUEUED_TEXT = QUEUED_TEXT;

  // ------------------------------------------------------- offline reads

  // The last answer of each GET under /api/ made in this tab, so that a list reloaded
  // without a connection keeps the rows it showed (and a page opened offline from the
  // worker's cache shows what it showed last). Kept per login and company, in memory and
  // in sessionStorage (gone with the tab, and on logout); a copy above READ_MAX_CHARS, or
  // of an account or log answer, stays in memory only.
  var READ_PREFIX = 'zorv_read:';
  var READ_MAX_CHARS = 400000;
  var reads = {};

  function readKey(url) {
    var who = '';
    try { var u = JSON.parse(global.localStorage.getItem('zorv_user') || 'null'); who = u && u.id != null ? String(u.id) : ''; } catch (e) { who = ''; }
    var c = company.get();
    return READ_PREFIX + who + ':' + (c && c.id ? c.id : '') + ':' + relativeUrl(url);
  }

  function rememberRead(url, data) {
    var key = readKey(url);
    reads[key] = data;
    // Account and log answers stay in memory only: they are no work done in the field.
    if (relativeUrl(url).indexOf('/api/admin/') === 0) return;
    var text;
    try { text = JSON.stringify(data); } catch (e) { return; }
    if (text.length > READ_MAX_CHARS) return;
    try {
      global.sessionStorage.setItem(key, text);
    } catch (e) {
      // Storage full: the copies of earlier reads give way (never the tab's other keys).
      dropStoredReads();
      try { global.sessionStorage.setItem(key, text); } catch (e2) { /* memory only */ }
    }
  }

  function dropStoredReads() {
    try {
      var keys = [];
      for (var i = 0; i < global.sessionStorage.length; i++) {
        var k = global.sessionStorage.key(i);
        if (k && k.indexOf(READ_PREFIX) === 0) keys.push(k);
      }
      keys.forEach(function (k) { global.sessionStorage.removeItem(k); });
    } catch (e) { /* storage blocked */ }
  }

  /** {hit: true, data} for the last answer to this GET, or {hit: false}. */
  function cachedRead(url) {
    var key = readKey(url);
    if (Object.prototype.hasOwnProperty.call(reads, key)) return { hit: true, data: reads[key] };
    try {
      var text = global.sessionStorage.getItem(key);
      if (text !== null) { reads[key] = JSON.parse(text); return { hit: true, data: reads[key] }; }
    } catch (e) { /* storage blocked */ }
    return { hit: false };
  }

  function forgetReads() {
    reads = {};
    dropStoredReads();
  }

  var NO_COMPANY_TEXT = 'Escolha no topo da página a empresa cujos dados deseja ver.';
  var NO_TENANT_TEXT = 'Seu usuário não está vinculado a nenhuma empresa. Procure o administrador do sistema.';

  async function sessionValid() {
    if (!auth.getToken()) return false;
    try {
      var r = await fetch('/api/admin/auth/me', { headers: Object.assign({ Accept: 'application/json' }, auth.authHeader()), credentials: 'same-origin' });
      return r.ok;
    } catch (e) {
      return false;
    }
  }
  ZORV.sessionValid = sessionValid;

  /**
   * request(method, url, body, options)
   * options: headers, silent (no error toast), queue (false: never queue),
   *          redirectOn401 (default true), raw (answer the Response itself),
   *          signal, label (what a write kept offline is called in the list of
   *          pending writes).
   * Answers the parsed JSON (or text), or {queued: true, ...} for a write
   * kept offline. Throws ApiError for error answers.
   */
  async function request(method, url, body, options) {
    method = String(method || 'GET').toUpperCase();
    options = options || {};
    var headers = Object.assign({ Accept: 'application/json' }, auth.authHeader(), options.headers || {});
    var isForm = typeof FormData !== 'undefined' && body instanceof FormData;
    var init = { method: method, headers: headers, credentials: 'same-origin', signal: options.signal };
    if (body !== undefined && body !== null && method !== 'GET' && method !== 'HEAD') {
      if (isForm) {
        init.body = body;
      } else {
        headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
    }

    var queueable = isQueueable(method, url, body, options);
    var replayHeaders = null;
    if (queueable) {
      // The same key goes with the first try and with any replay, so the
      // server applies the write once even if the first answer got lost.
      var key = headers['X-Idempotency-Key'] || uuid();
      headers['X-Idempotency-Key'] = key;
      replayHeaders = { 'X-Idempotency-Key': key };
      Object.keys(options.headers || {}).forEach(function (h) {
        if (!/^(authorization|accept|content-type|x-idempotency-key)$/i.test(h)) replayHeaders[h] = options.headers[h];
      });
      if (global.navigator.onLine === false) {
        return queueWrite(method, url, body, replayHeaders, options);
      }
    } else if (isForm && global.navigator.onLine === false && WRITE_METHODS[method]) {
      var offErr = new ApiError(0, null, 'Sem conexão: o envio de arquivos precisa de conexão com o servidor.');
      if (!options.silent) toast(offErr.message, 'danger');
      throw offErr;
    }

    var readable = method === 'GET' && !options.raw && isApiPath(url);
    if (readable && global.navigator.onLine === false) {
      var kept = cachedRead(url);
      if (kept.hit) return kept.data;
    }

    var res;
    try {
      res = await fetch(url, init);
    } catch (err) {
      if (err && err.name === 'AbortError') throw err;
      if (queueable) return queueWrite(method, url, body, replayHeaders, options);
      if (readable) {
        var last = cachedRead(url);
        if (last.hit) return last.data;
      }
      var netErr = new ApiError(0, null, STATUS_TEXT[0]);
      netErr.offline = true;
      // Without a connection the badge in the top bar already says so, and a write just
      // kept offline said it too: a read that fails then adds no second message.
      var quiet = global.navigator.onLine === false || Date.now() - lastQueuedAt < 10000;
      if (!options.silent && !quiet) toast(netErr.message, 'danger');
      throw netErr;
    }
    if (options.raw) return res;

    var data = null;
    var ctype = res.headers.get('Content-Type') || '';
    if (res.status !== 204) {
      var text = await res.text();
      if (text) {
        if (ctype.indexOf('json') >= 0 || /^[\s]*[{[]/.test(text)) {
          try { data = JSON.parse(text); } catch (e) { data = text; }
        } else {
          data = text;
        }
      }
    }

    if (!res.ok) {
      var error = new ApiError(res.status, data);
      if (res.status === 401 && options.redirectOn401 !== false) {
        // Data routes answer 401 both to a session that ended and to a user with no
        // company to view (an administrator who has not picked one): only the first
        // goes back to the login page.
        if (await sessionValid()) {
          error = new ApiError(401, data, document.querySelector('[data-zorv-company]') ? NO_COMPANY_TEXT : NO_TENANT_TEXT);
          if (!options.silent) toast(error.message, 'warning');
          throw error;
        }
        auth.clear();
        ZORV.flash(error.message, 'warning');
        auth.redirectToLogin();
        throw error;
      }
      if (!options.silent) toast(error.message, 'danger');
      throw error;
    }
    if (readable) rememberRead(url, data);
    return data;
  }

  ZORV.ApiError = ApiError;
  ZORV.errorMessage = errorMessage;
  ZORV.forgetReads = forgetReads;
  ZORV.api = {
    request: request,
    get: function (url, options) { return request('GET', url, undefined, options); },
    post: function (url, body, options) { return request('POST', url, body, options); },
    put: function (url, body, options) { return request('PUT', url, body, options); },
    patch: function (url, body, options) { return request('PATCH', url, body, options); },
    delete: function (url, body, options) { return request('DELETE', url, body, options); },
    isQueueable: function (method, url, body) { return isQueueable(String(method).toUpperCase(), url, body, {}); }
  };
  ZORV.api.del = ZORV.api.delete;

  // ---------------------------------------------------------------- forms

  function setPath(obj, name, value) {
    var keys = name.split('.');
    var cur = obj;
    for (var i = 0; i < keys.length - 1; i++) {
      if (typeof cur[keys[i]] !== 'object' || cur[keys[i]] === null) cur[keys[i]] = {};
      cur = cur[keys[i]];
    }
    cur[keys[keys.length - 1]] = value;
  }

  function parseNumber(text) {
    var s = String(text).trim();
    if (!s) return null;
    // Accept "1.234,56", "1234,56" and "1.500" as typed by users (and as the
    // pages show numbers) as well as "1234.56".
    if (s.indexOf(',') >= 0 || /^-?\d{1,3}(\.\d{3})+$/.test(s)) s = s.replace(/\./g, '').replace(',', '.');
    var n = Number(s);
    return isNaN(n) ? null : n;
  }

  function convert(el, raw) {
    var kind = (el.dataset && el.dataset.type) || '';
    if (!kind) {
      if (el.type === 'number' || el.type === 'range') kind = 'number';
      else if (/^(date|datetime-local|time|month|week)$/.test(el.type)) kind = 'nullable';
      else if (el.tagName === 'SELECT') kind = 'nullable';
    }
    switch (kind) {
      case 'number': case 'float': return parseNumber(raw);
      case 'int': case 'integer': { var n = parseNumber(raw); return n === null ? null : Math.trunc(n); }
      case 'bool': case 'boolean': return raw === 'true' || raw === '1' || raw === 'on';
      case 'nullable': return raw === '' ? null : raw;
      case 'string': return raw;
      default: return el.dataset && el.dataset.empty === 'null' && raw === '' ? null : raw;
    }
  }

  var forms = {
    /**
     * Form fields to a plain object: names with dots nest ("a.b"),
     * number inputs become numbers (empty: null), empty dates and selects
     * become null, a lone checkbox becomes true/false, checkboxes sharing
     * a name become a list of the checked values, multiple selects lists.
     * data-type="int|float|bool|string|nullable" on a field overrides.
     * Fields without a name, disabled ones and data-skip ones are left out.
     */
    serialize: function (form) {
      var out = {};
      var groups = {};
      Array.prototype.forEach.call(form.elements, function (el) {
        if (!el.name || el.disabled || (el.dataset && 'skip' in el.dataset)) return;
        if (/^(submit|button|reset|file|image)$/.test(el.type)) return;
        if (el.type === 'checkbox') {
          var same = form.querySelectorAll('input[type="checkbox"][name="' + (global.CSS && CSS.escape ? CSS.escape(el.name) : el.name) + '"]');
          if (same.length > 1) {
            if (!groups[el.name]) { groups[el.name] = []; setPath(out, el.name, groups[el.name]); }
            if (el.checked) groups[el.name].push(convert(el, el.value));
          } else {
            setPath(out, el.name, el.checked);
          }
          return;
        }
        if (el.type === 'radio') {
          if (el.checked) setPath(out, el.name, convert(el, el.value));
          else if (!(el.name in out)) setPath(out, el.name, null);
          return;
        }
        if (el.tagName === 'SELECT' && el.multiple) {
          setPath(out, el.name, Array.prototype.filter.call(el.options, function (o) { return o.selected; })
            .map(function (o) { return convert({ dataset: el.dataset, type: 'text' }, o.value); }));
          return;
        }
        var raw = el.value;
        if (el.type !== 'password' && typeof raw === 'string' && !(el.dataset && 'keepSpaces' in el.dataset)) raw = raw.trim();
        setPath(out, el.name, convert(el, raw));
      });
      return out;
    },

    /** Puts the values of obj into the fields of the same name. */
    fill: function (form, obj) {
      Array.prototype.forEach.call(form.elements, function (el) {
        if (!el.name) return;
        var v = el.name.split('.').reduce(function (o, k) { return o == null ? undefined : o[k]; }, obj);
        if (v === undefined) return;
        if (el.type === 'checkbox') {
          el.checked = Array.isArray(v) ? v.map(String).indexOf(el.value) >= 0 : !!v;
        } else if (el.type === 'radio') {
          el.checked = String(v) === el.value;
        } else if (el.tagName === 'SELECT' && el.multiple && Array.isArray(v)) {
          Array.prototype.forEach.call(el.options, function (o) { o.selected = v.map(String).indexOf(o.value) >= 0; });
        } else if (v === null) {
          el.value = '';
        } else if (el.dataset && 'number' in el.dataset && typeof v === 'number') {
          el.value = ZORV.fmt.number(v, el.dataset.number ? Number(el.dataset.number) : 6);
        } else if (el.type === 'date' && typeof v === 'string') {
          el.value = v.slice(0, 10);
        } else if (el.type === 'datetime-local' && typeof v === 'string') {
          el.value = v.slice(0, 16);
        } else {
          el.value = v;
        }
      });
    },

    /** Disables a button and shows a spinner in it; busy(btn, false) restores it. */
    busy: function (button, isBusy, text) {
      if (!button) return;
      if (isBusy) {
        if (!button.dataset.zorvLabel) button.dataset.zorvLabel = button.innerHTML;
        button.disabled = true;
        button.innerHTML = '<span class="spinner-border spinner-border-sm me-2" aria-hidden="true"></span>' +
          escapeHtml(text || 'Aguarde…');
      } else {
        button.disabled = false;
        if (button.dataset.zorvLabel) { button.innerHTML = button.dataset.zorvLabel; delete button.dataset.zorvLabel; }
      }
    },

    /**
     * Wires a form: on submit (after HTML validation) serializes it and calls
     * handler(data, form); the submit button stays busy until it settles.
     */
    onSubmit: function (form, handler) {
      form.addEventListener('submit', async function (ev) {
        ev.preventDefault();
        if (form.noValidate !== true && typeof form.reportValidity === 'function' && !form.reportValidity()) return;
        var btn = ev.submitter || form.querySelector('[type="submit"]');
        forms.busy(btn, true);
        try {
          await handler(forms.serialize(form), form);
        } catch (err) {
          if (!(err instanceof ApiError)) { console.error(err); toast(err && err.message ? err.message : String(err), 'danger'); }
        } finally {
          forms.busy(btn, false);
        }
      });
    }
  };
  ZORV.forms = forms;
  ZORV.parseNumber = parseNumber;

  // ---------------------------------------------------------------- table

  var OFFLINE_EMPTY_TEXT = 'Sem conexão: esta lista ainda não foi aberta neste aparelho e aparece quando a conexão voltar.';

  function normalizeText(s) {
    return String(s == null ? '' : s).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();
  }

  // Sort key of a cell: data-sort-value wins; numbers written in pt-BR
  // ("1.234,5", "R$ 10,00", "85%") and dates dd/mm/aaaa [hh:mm] are compared
  // as such, everything else as text.
  function sortKey(cell) {
    if (!cell) return { t: 2, v: '' };
    var raw = cell.dataset.sortValue !== undefined ? cell.dataset.sortValue : cell.textContent;
    var s = String(raw).trim();
    if (s === '' || s === '-' || s === '—') return { t: 3, v: '' };
    var dm = s.match(/^(\d{2})\/(\d{2})\/(\d{4})(?:\s+(\d{2}):(\d{2})(?::(\d{2}))?)?$/);
    if (dm) return { t: 0, v: Date.UTC(+dm[3], dm[2] - 1, +dm[1], +(dm[4] || 0), +(dm[5] || 0), +(dm[6] || 0)) };
    if (/^\d{4}-\d{2}-\d{2}/.test(s) && !isNaN(Date.parse(s))) return { t: 0, v: Date.parse(s) };
    var num = s.replace(/^R\$\s*/, '').replace(/\s*(%|h|km|l|L|un)$/, '');
    if (/^-?[\d.]+(,\d+)?$/.test(num) && /\d/.test(num)) {
      var n = num.indexOf(',') >= 0 || /^\-?\d{1,3}(\.\d{3})+$/.test(num) ? Number(num.replace(/\./g, '').replace(',', '.')) : Number(num);
      if (!isNaN(n)) return { t: 0, v: n };
    }
    return { t: 1, v: normalizeText(s) };
  }

  function compareKeys(a, b) {
    if (a.t !== b.t) return a.t - b.t;
    if (a.t === 1) return a.v.localeCompare(b.v, 'pt-BR', { numeric: true });
    return a.v < b.v ? -1 : a.v > b.v ? 1 : 0;
  }

  // ------------------------------------------------------ table skeleton
  //
  // While a list loads its table holds placeholder rows of the height real rows
  // will have, so the page below it does not jump when the rows arrive. How many:
  // as many as the list had the last time it was shown in this browser (at most a
  // page), else enough to reach the bottom of the window. After the first load the
  // table keeps that height as its minimum, so a shorter list does not pull the page
  // up either.

  var SKELETON_MAX = 25;

  // Runs fn once, at the user's first tap or key on the page: a block that gives back room it
  // held then moves the page when the user expects it to move.
  function onFirstInput(fn) {
    var types = ['pointerdown', 'keydown'];
    var once = function () {
      types.forEach(function (t) { global.removeEventListener(t, once, true); });
      fn();
    };
    types.forEach(function (t) { global.addEventListener(t, once, true); });
  }
  ZORV.onFirstInput = onFirstInput;

  function rememberedRows(key) {
    try { var v = global.localStorage.getItem(key); return v === null ? null : Number(v); } catch (e) { return null; }
  }
  function rememberRows(key, n) {
    try { global.localStorage.setItem(key, String(n)); } catch (e) { /* private mode */ }
  }

  // actions: the last column holds buttons, so its placeholder is a button's height.
  // Each placeholder cell takes its header's classes, so a column hidden on this screen
  // is hidden in the placeholder too.
  function skeletonRow(headers, actions) {
    var tr = document.createElement('tr');
    tr.className = 'zorv-skeleton-row';
    tr.setAttribute('aria-hidden', 'true');
    var columns = Math.max(headers.length, 1);
    for (var i = 0; i < columns; i++) {
      var td = document.createElement('td');
      if (headers[i]) td.className = headers[i].className;
      td.innerHTML = '<span class="zorv-skeleton"></span>';
      if (actions && i === columns - 1) td.setAttribute('data-actions', '');
      tr.appendChild(td);
    }
    return tr;
  }

  /**
   * ZORV.table(tableEl, {search: inputEl|selector, emptyText, countEl, skeleton})
   * Header cells become sortable (skip one with data-nosort); typing in the
   * search box hides rows whose text lacks every word typed (accents and
   * case ignored). Call .refresh() after replacing the rows. `skeleton` caps
   * the placeholder rows shown while loading (the page's paging limit).
   * Rows stay one line tall on wide screens; a cell cut short shows its whole
   * text on hover.
   */
  function table(tableEl, options) {
    if (typeof tableEl === 'string') tableEl = document.querySelector(tableEl);
    options = options || {};
    var search = typeof options.search === 'string' ? document.querySelector(options.search) : options.search;
    var countEl = typeof options.countEl === 'string' ? document.querySelector(options.countEl) : options.countEl;
    var emptyText = options.emptyText || 'Nenhum registro encontrado';
    var tbody = tableEl.tBodies[0] || tableEl.appendChild(document.createElement('tbody'));
    var headers = tableEl.tHead ? Array.prototype.slice.call(tableEl.tHead.rows[0].cells) : [];
    var state = { col: -1, dir: 1 };
    var labels = headers.map(function (th) { return th.dataset.label || th.textContent.trim(); });
    var sizeKey = 'zorv.rows.' + global.location.pathname + '#' + (tableEl.id || '');
    var holder = tableEl.closest('.table-responsive') || tableEl;
    var loaded = false;
    tableEl.classList.add('zorv-list');

    // On phones the rows are shown as cards; each cell names its column.
    function labelCells(tr) {
      Array.prototype.forEach.call(tr.cells, function (td, i) {
        if (!td.hasAttribute('data-label') && labels[i] && td.colSpan === 1) td.setAttribute('data-label', labels[i]);
        if (td.classList.contains('zorv-truncate') && !td.hasAttribute('title')) td.title = td.textContent.trim();
      });
    }

    function dataRows() {
      return Array.prototype.filter.call(tbody.rows, function (r) {
        return !r.classList.contains('zorv-empty-row') && !r.classList.contains('zorv-skeleton-row');
      });
    }

    function showSkeleton() {
      var cap = Math.min(options.skeleton || SKELETON_MAX, SKELETON_MAX);
      var known = rememberedRows(sizeKey);
      tbody.innerHTML = '';
      tbody.setAttribute('aria-busy', 'true');
      var actions = headers.length > 1 && 'nosort' in headers[headers.length - 1].dataset;
      var first = skeletonRow(headers, actions);
      labelCells(first);
      tbody.appendChild(first);
      var n = known;
      if (n === null || isNaN(n)) {
        var h = first.getBoundingClientRect().height || 40;
        var top = first.getBoundingClientRect().top;
        n = Math.ceil(Math.max(global.innerHeight - top, h) / h);
      }
      n = Math.max(1, Math.min(n, cap));
      for (var i = 1; i < n; i++) { var tr = skeletonRow(headers, actions); labelCells(tr); tbody.appendChild(tr); }
      var status = document.createElement('span');
      status.className = 'visually-hidden';
      status.textContent = 'Carregando…';
      first.cells[0].appendChild(status);
      first.removeAttribute('aria-hidden');
    }

    // A cell cut short by the one-line rule tells its whole text on hover.
    tbody.addEventListener('mouseover', function (ev) {
      var td = ev.target.closest && ev.target.closest('td');
      if (!td || td.hasAttribute('title') || td.scrollWidth <= td.clientWidth) return;
      td.title = td.textContent.trim();
    });

    // The page's loading row (a spinner) becomes placeholder rows.
    var initial = tbody.rows.length === 1 && tbody.rows[0].classList.contains('zorv-empty-row') && tbody.rows[0].querySelector('.spinner-border');
    if (initial || tbody.rows.length === 0) showSkeleton();

    // The height the placeholder rows take, as the browser lays them out: read after each
    // layout, so filling the table later (many tables at once, on a report) asks for none.
    var skeletonHeight = 0;
    var sizes = 'ResizeObserver' in global && !loaded ? new ResizeObserver(function (entries) {
      var box = entries[entries.length - 1];
      skeletonHeight = box.borderBoxSize && box.borderBoxSize[0] ? box.borderBoxSize[0].blockSize : box.contentRect.height;
    }) : null;
    if (sizes) sizes.observe(holder);

    function applySort() {
      if (state.col < 0) return;
      var rows = dataRows();
      var keyed = rows.map(function (r, i) { return { r: r, k: sortKey(r.cells[state.col]), i: i }; });
      keyed.sort(function (a, b) { return (compareKeys(a.k, b.k) * state.dir) || (a.i - b.i); });
      keyed.forEach(function (x) { tbody.appendChild(x.r); });
    }

    function applyFilter() {
      if (!loaded && tbody.querySelector('tr.zorv-skeleton-row')) return 0;
      var words = search ? normalizeText(search.value).split(/\s+/).filter(Boolean) : [];
      var shown = 0;
      var rows = dataRows();
      rows.forEach(function (r) {
        // Without words typed every row shows: its text is not read.
        var ok = !words.length;
        if (!ok) {
          var text = normalizeText(r.textContent);
          ok = words.every(function (w) { return text.indexOf(w) >= 0; });
        }
        if (r.hidden === ok) r.hidden = !ok;
        if (ok) shown++;
      });
      var empty = tbody.querySelector('tr.zorv-empty-row');
      if (shown === 0) {
        if (!empty) {
          empty = document.createElement('tr');
          empty.className = 'zorv-empty-row';
          var td = document.createElement('td');
          td.colSpan = Math.max(headers.length, 1);
          empty.appendChild(td);
          tbody.appendChild(empty);
        }
        // Offline, an empty list is one this device has not seen yet, not an empty registry.
        empty.cells[0].textContent = rows.length ? 'Nenhum registro corresponde à busca'
          : global.navigator.onLine === false ? OFFLINE_EMPTY_TEXT : emptyText;
      } else if (empty) {
        empty.remove();
      }
      if (countEl) countEl.textContent = shown === rows.length ? plural(rows.length, 'registro', 'registros') : shown + ' de ' + rows.length;
      return shown;
    }

    headers.forEach(function (th, idx) {
      if ('nosort' in th.dataset) return;
      th.setAttribute('data-sortable', '');
      th.tabIndex = 0;
      th.setAttribute('role', 'columnheader');
      var go = function () {
        state.dir = state.col === idx ? -state.dir : 1;
        state.col = idx;
        headers.forEach(function (h) { h.removeAttribute('data-sort-dir'); h.removeAttribute('aria-sort'); });
        th.setAttribute('data-sort-dir', state.dir > 0 ? 'asc' : 'desc');
        th.setAttribute('aria-sort', state.dir > 0 ? 'ascending' : 'descending');
        applySort();
      };
      th.addEventListener('click', go);
      th.addEventListener('keydown', function (e) { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); go(); } });
    });
    if (search) search.addEventListener('input', applyFilter);
    applyFilter();

    return {
      refresh: function () {
        if (!loaded) { tbody.querySelectorAll('tr.zorv-skeleton-row').forEach(function (r) { r.remove(); }); loaded = true; }
        if (sizes) { sizes.disconnect(); sizes = null; }
        tbody.removeAttribute('aria-busy');
        dataRows().forEach(labelCells); applySort(); return applyFilter();
      },
      sortBy: function (col, dir) { state.col = col; state.dir = dir === 'desc' ? -1 : 1; applySort(); },
      /** Replaces the body rows: rows is a list, render(row) answers a <tr> or its HTML. */
      setRows: function (rows, render) {
        if (!loaded) {
          // Keep the room the placeholder rows took, so a short list does not pull the page up
          // while it is read; the first tap or key gives the room back (the page is expected to
          // move then), so a short list does not leave a tall empty box behind.
          var reserved = skeletonHeight || holder.getBoundingClientRect().height;
          if (sizes) { sizes.disconnect(); sizes = null; }
          if (reserved) {
            holder.style.minHeight = reserved + 'px';
            onFirstInput(function () { holder.style.minHeight = ''; });
          }
          loaded = true;
        }
        // The rows are built apart and go in at once: rows given as HTML are parsed together.
        var made = (rows || []).map(function (row) { return render(row); });
        var parsed = null;
        if (made.some(function (tr) { return typeof tr === 'string'; })) {
          var t = document.createElement('template');
          // One element per row: a row given as an element (or as nothing) keeps its place with a stand-in.
          t.innerHTML = made.map(function (tr) { return typeof tr === 'string' && tr.trim() ? tr.trim() : '<tr data-zorv-slot></tr>'; }).join('');
          parsed = Array.prototype.slice.call(t.content.children);
        }
        var fragment = document.createDocumentFragment();
        var at = 0;
        made.forEach(function (tr) {
          if (parsed) {
            var next = parsed[at++];
            if (typeof tr === 'string') tr = next && !next.hasAttribute('data-zorv-slot') ? next : null;
          }
          if (tr) { labelCells(tr); fragment.appendChild(tr); }
        });
        tbody.innerHTML = '';
        tbody.removeAttribute('aria-busy');
        tbody.appendChild(fragment);
        rememberRows(sizeKey, (rows || []).length);
        applySort();
        return applyFilter();
      },
      /** Marks the table as loading again (a new page or filter): rows stay until the answer. */
      busy: function () { tbody.setAttribute('aria-busy', 'true'); }
    };
  }
  ZORV.table = table;
  ZORV.normalizeText = normalizeText;

  // ------------------------------------------------------------- progress

  /**
   * var p = ZORV.progress.start('Gerando relatório…');  p.update(40, 'Quase lá');  p.done();
   * or  await ZORV.progress.run('Importando…', async function (p) { … });
   * Without a percentage the bar is indeterminate.
   */
  var progress = {
    start: function (message) {
      var el = document.createElement('div');
      el.className = 'zorv-progress';
      el.setAttribute('role', 'dialog');
      el.setAttribute('aria-modal', 'true');
      el.setAttribute('aria-live', 'polite');
      el.innerHTML =
        '<div class="zorv-progress-box">' +
        '<div class="spinner-border text-primary mb-2" aria-hidden="true"></div>' +
        '<div class="zorv-progress-text fw-semibold"></div>' +
        '<div class="progress" role="progressbar" aria-valuemin="0" aria-valuemax="100">' +
        '<div class="progress-bar progress-bar-striped progress-bar-animated" style="width:100%"></div></div></div>';
      el.querySelector('.zorv-progress-text').textContent = message || 'Processando…';
      document.body.appendChild(el);
      var bar = el.querySelector('.progress-bar');
      var wrap = el.querySelector('.progress');
      return {
        element: el,
        update: function (percent, msg) {
          if (typeof percent === 'number' && isFinite(percent)) {
            var p = Math.max(0, Math.min(100, percent));
            bar.style.width = p + '%';
            bar.textContent = Math.round(p) + '%';
            bar.classList.remove('progress-bar-animated');
            wrap.setAttribute('aria-valuenow', String(Math.round(p)));
          }
          if (msg) el.querySelector('.zorv-progress-text').textContent = msg;
        },
        done: function () { el.remove(); }
      };
    },
    run: async function (message, fn) {
      var p = progress.start(message);
      try { return await fn(p); } finally { p.done(); }
    }
  };
  ZORV.progress = progress;

  // ------------------------------------------------------------ formatting

  var numberFmt = {};
  ZORV.fmt = {
    number: function (v, digits) {
      if (v === null || v === undefined || v === '' || isNaN(Number(v))) return '-';
      var d = digits === undefined ? 2 : digits;
      var key = 'n' + d;
      numberFmt[key] = numberFmt[key] || new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 0, maximumFractionDigits: d });
      return numberFmt[key].format(Number(v));
    },
    money: function (v) {
      if (v === null || v === undefined || v === '' || isNaN(Number(v))) return '-';
      numberFmt.money = numberFmt.money || new Intl.NumberFormat('pt-BR', { style: 'currency', currency: 'BRL' });
      return numberFmt.money.format(Number(v));
    },
    percent: function (v, digits) {
      if (v === null || v === undefined || v === '' || isNaN(Number(v))) return '-';
      return ZORV.fmt.number(v, digits === undefined ? 1 : digits) + '%';
    },
    /**
     * A time the server stored in UTC (users, sessions, audit and error logs), shown in
     * this browser's zone: "2024-05-01T13:45:00" → "01/05/2024 10:45" in Brasília.
     */
    utc: function (v) {
      var d = parseUtc(v);
      if (!d) return v ? String(v) : '-';
      var p = function (n) { return String(n).padStart(2, '0'); };
      return p(d.getDate()) + '/' + p(d.getMonth() + 1) + '/' + d.getFullYear() + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
    },
    /** "2024-05-01" → "01/05/2024"; "2024-05-01T13:45:00" → "01/05/2024 13:45". */
    date: function (v, withTime) {
      if (!v) return '-';
      var s = String(v);
      var m = s.match(/^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/);
      if (!m) return s;
      var out = m[3] + '/' + m[2] + '/' + m[1];
      if (withTime !== false && m[4] && (withTime || s.length > 10)) out += ' ' + m[4] + ':' + m[5];
      return out;
    }
  };

  // -------------------------------------------------------------- startup

  function ready(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
    else fn();
  }
  ZORV.ready = ready;

  ready(function () {
    // A token kept only in the cookie (e.g. storage cleared) is copied back.
    try {
      if (!global.localStorage.getItem(TOKEN_KEY)) {
        var c = readCookie(COOKIE_NAME);
        if (c) global.localStorage.setItem(TOKEN_KEY, c);
      }
    } catch (e) { /* storage blocked */ }
    showFlash();
  });
})(window);
