/*
 * ZORV-PCM — page frame behaviour shared by every page: offline worker
 * registration, the connection badge (with the number of writes waiting
 * to be sent) and the "pendentes" panel it opens, the administrator's
 * company picker and logout.
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV = global.ZORV || {};
  var pending = 0;
  var syncing = false;
  var lastSyncError = null;

  // ------------------------------------------------------ offline worker

  // Registered once the page has loaded: installing fetches the whole shell again, which
  // would otherwise compete with the page's own files and first calls.
  function registerWorker() {
    if (!('serviceWorker' in navigator)) return;
    if (document.readyState !== 'complete') {
      global.addEventListener('load', function () { setTimeout(registerWorker, 0); }, { once: true });
      return;
    }
    navigator.serviceWorker.register('/static/sw.js', { scope: '/' }).then(function (reg) {
      ZORV.swRegistration = reg;
    }).catch(function (err) {
      console.warn('⚠️ Não foi possível registrar o modo offline:', err);
    });
  }

  // ---------------------------------------------------------- indicator

  function render() {
    var online = navigator.onLine !== false;
    var state, label, icon, title;
    if (!online) {
      state = 'offline';
      icon = 'wifi-off';
      label = 'Sem conexão';
      title = 'Sem conexão com o servidor. As alterações ficam guardadas neste aparelho.';
    } else if (syncing) {
      state = 'syncing';
      icon = 'arrow-repeat';
      label = 'Enviando…';
      title = 'Enviando operações pendentes ao servidor.';
    } else if (pending > 0) {
      state = 'pending';
      icon = 'cloud-upload';
      label = 'Online';
      title = 'Toque para enviar agora as operações pendentes.';
    } else {
      state = 'online';
      icon = 'wifi';
      label = 'Online';
      title = 'Conectado ao servidor.';
    }
    var pendingText = pending > 0 ? ' · ' + ZORV.plural(pending, 'pendente', 'pendentes') : '';
    document.querySelectorAll('[data-zorv-net]').forEach(function (el) {
      el.setAttribute('data-state', state);
      el.setAttribute('data-pending', String(pending));
      el.title = title;
      el.setAttribute('aria-label', label + pendingText + '. ' + title);
      var i = el.querySelector('.bi');
      if (i) i.className = 'bi bi-' + icon;
      var l = el.querySelector('[data-zorv-net-label]');
      if (l) l.textContent = label;
      var c = el.querySelector('[data-zorv-net-count]');
      if (c) c.textContent = pendingText;
      // One badge per page: the top bar's where there is one, else the floating pill.
      if (el.id === 'zorv-net-pill') el.hidden = !!document.querySelector('.zorv-navbar [data-zorv-net]') || (online && pending === 0 && !syncing);
    });
    renderPanel();
  }

  function refreshCount() {
    if (!ZORV.queue) { render(); return; }
    ZORV.queue.count().then(function (n) { pending = n; render(); }, function () { render(); });
  }

  function onIndicatorClick(ev) {
    var el = ev.target.closest('[data-zorv-net]');
    if (!el || !ZORV.queue) return;
    openPanel(el);
  }

  // --------------------------------------------------- pending writes panel

  // What a write waiting in the queue is, in the words of the page that made it (the
  // `label` it gave), else from its address.
  var AREAS = {
    maintenance: 'Manutenção', warehouse: 'Almoxarifado', 'tool-crib': 'Ferramentaria', hr: 'Pessoas',
    construction: 'Apropriação de obras', admin: 'Administração', reports: 'Relatórios', dashboard: 'Painel'
  };
  var VERBS = { POST: 'Inclusão', PUT: 'Alteração', PATCH: 'Alteração', DELETE: 'Exclusão' };
  var KNOWN = [
    [/\/api\/maintenance\/equipment\/\d+\/horimeter$/, 'POST', function (d) {
      return 'Leitura de horímetro' + (d && d.new_value != null ? ': ' + ZORV.fmt.number(d.new_value, 2) + ' h' : '');
    }],
    [/\/api\/maintenance\/(?:api\/)?equipment$/, 'POST', function (d) { return 'Cadastro de equipamento' + (d && d.prefix ? ' ' + d.prefix : ''); }],
    [/\/api\/maintenance\/(?:api\/)?equipment\/\d+$/, 'PUT', function (d) { return 'Alteração de equipamento' + (d && d.prefix ? ' ' + d.prefix : ''); }],
    [/\/api\/maintenance\/(?:api\/)?equipment\/\d+$/, 'DELETE', function () { return 'Exclusão de equipamento'; }],
    [/\/work-orders$/, 'POST', function (d) { return 'Abertura de OS' + (d && d.title ? ': ' + d.title : ''); }],
    [/\/work-orders\/\d+$/, 'PUT', function (d) { return d && d.status ? 'OS passa a ' + d.status : 'Alteração de OS'; }],
    [/\/work-orders\/\d+\/time-logs$/, 'POST', function (d) { return 'Apontamento de horas' + (d && d.technician ? ': ' + d.technician : ''); }],
    [/\/api\/warehouse\/materials$/, 'POST', function (d) { return 'Cadastro de material' + (d && d.name ? ': ' + d.name : ''); }],
    [/\/fuelings?$/, 'POST', function () { return 'Abastecimento'; }]
  ];

  function describe(entry) {
    if (entry.label) return entry.label;
    var path = String(entry.url || '').split('?')[0];
    for (var i = 0; i < KNOWN.length; i++) {
      if (KNOWN[i][1] === entry.method && KNOWN[i][0].test(path)) return KNOWN[i][2](entry.data);
    }
    var area = (path.match(/^\/api\/([^/]+)/) || [])[1];
    return (VERBS[entry.method] || entry.method) + (AREAS[area] ? ' · ' + AREAS[area] : '') + ' (' + path + ')';
  }

  function when(iso) {
    var d = new Date(iso);
    if (isNaN(d.getTime())) return '';
    var p = function (n) { return String(n).padStart(2, '0'); };
    return p(d.getDate()) + '/' + p(d.getMonth() + 1) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
  }

  // Writes the server refused on replay: they left the queue, and stay listed (for this
  // tab) until the user dismisses them, so a refusal is not only a toast that went by.
  var REFUSED_KEY = 'zorv_refused';
  function refused() {
    try { return JSON.parse(global.sessionStorage.getItem(REFUSED_KEY) || '[]'); } catch (e) { return []; }
  }
  function setRefused(list) {
    try { global.sessionStorage.setItem(REFUSED_KEY, JSON.stringify(list.slice(-50))); } catch (e) { /* ignore */ }
  }

  var panel = null;
  var panelEntries = [];

  function ensurePanel() {
    if (panel) return panel;
    var el = document.createElement('div');
    el.className = 'offcanvas offcanvas-end zorv-pending';
    el.id = 'zorv-pending';
    el.tabIndex = -1;
    el.setAttribute('aria-labelledby', 'zorv-pending-title');
    el.innerHTML =
      '<div class="offcanvas-header">' +
      '<h2 class="offcanvas-title h5" id="zorv-pending-title"><i class="bi bi-cloud-upload" aria-hidden="true"></i> Operações pendentes</h2>' +
      '<button type="button" class="btn-close" data-bs-dismiss="offcanvas" aria-label="Fechar"></button></div>' +
      '<div class="offcanvas-body">' +
      '<p class="zorv-pending-state" data-pending-state aria-live="polite"></p>' +
      // Above the list, so the messages of the page's corner never cover it.
      '<p><button type="button" class="btn btn-primary" data-pending-send>' +
      '<i class="bi bi-arrow-repeat" aria-hidden="true"></i> Enviar agora</button></p>' +
      '<ol class="zorv-pending-list" data-pending-list></ol>' +
      '<section data-refused-box hidden><h3 class="h6 mt-3">Recusadas pelo servidor</h3>' +
      '<ol class="zorv-pending-list" data-refused-list></ol>' +
      '<button type="button" class="btn btn-outline-secondary btn-sm mt-2" data-refused-clear>Dispensar recusadas</button></section>' +
      '</div>';
    document.body.appendChild(el);
    el.addEventListener('click', function (ev) {
      if (ev.target.closest('[data-pending-send]') && ZORV.queue && navigator.onLine !== false) ZORV.queue.replay();
      if (ev.target.closest('[data-refused-clear]')) { setRefused([]); renderPanel(); }
    });
    el.addEventListener('show.bs.offcanvas', loadPanel);
    // Esc closes it wherever the focus went (a re-drawn list may take the focused button).
    document.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Escape' || !(el.classList.contains('show') || el.classList.contains('showing'))) return;
      var oc = global.bootstrap && global.bootstrap.Offcanvas.getInstance(el);
      if (oc) oc.hide();
    });
    panel = el;
    return el;
  }

  function openPanel(opener) {
    var el = ensurePanel();
    if (!global.bootstrap || !global.bootstrap.Offcanvas) return;
    var oc = global.bootstrap.Offcanvas.getOrCreateInstance(el);
    el.addEventListener('hidden.bs.offcanvas', function back() {
      el.removeEventListener('hidden.bs.offcanvas', back);
      if (opener && document.contains(opener)) opener.focus();
    });
    oc.show();
  }

  function loadPanel() {
    if (!panel || !ZORV.queue) return;
    ZORV.queue.list().then(function (list) { panelEntries = list; renderPanel(); }, function () { panelEntries = []; renderPanel(); });
  }

  function entryState() {
    if (navigator.onLine === false) return ['Aguardando conexão', 'secondary'];
    if (syncing) return ['Enviando', 'primary'];
    if (lastSyncError === 'auth') return ['Aguardando novo login', 'warning'];
    return ['Aguardando envio', 'warning'];
  }

  function renderPanel() {
    if (!panel) return;
    var esc = ZORV.escapeHtml;
    var online = navigator.onLine !== false;
    var state = panel.querySelector('[data-pending-state]');
    if (!panelEntries.length) {
      state.textContent = 'Nada pendente: tudo o que foi feito neste aparelho já está no servidor.';
    } else if (!online) {
      state.textContent = 'Sem conexão. ' + ZORV.plural(panelEntries.length, 'operação guardada', 'operações guardadas') +
        ' neste aparelho; o envio é automático quando a conexão voltar.';
    } else if (syncing) {
      state.textContent = 'Enviando ' + ZORV.plural(panelEntries.length, 'operação', 'operações') + ' ao servidor…';
    } else if (lastSyncError === 'auth') {
      state.textContent = 'Sua sessão expirou: entre novamente para enviar as operações guardadas.';
    } else {
      state.textContent = ZORV.plural(panelEntries.length, 'operação aguarda', 'operações aguardam') + ' envio ao servidor.';
    }
    var st = entryState();
    panel.querySelector('[data-pending-list]').innerHTML = panelEntries.map(function (e) {
      return '<li data-pending-id="' + esc(e.id) + '"><div class="zorv-pending-what">' + esc(describe(e)) + '</div>' +
        '<div class="zorv-pending-meta"><span class="badge text-bg-' + st[1] + '" data-pending-item-state>' + esc(st[0]) + '</span> ' +
        '<span>feita em ' + esc(when(e.created_at)) + '</span></div></li>';
    }).join('');
    var gone = refused();
    panel.querySelector('[data-refused-box]').hidden = !gone.length;
    panel.querySelector('[data-refused-list]').innerHTML = gone.map(function (r) {
      return '<li><div class="zorv-pending-what">' + esc(r.what) + '</div><div class="zorv-pending-meta">' +
        '<span class="badge text-bg-danger">Recusada</span> <span>' + esc(r.why) + '</span></div></li>';
    }).join('');
    var send = panel.querySelector('[data-pending-send]');
    send.disabled = !online || syncing || !panelEntries.length;
  }

  function onSyncDone(detail) {
    lastSyncError = detail && detail.error || null;
    var failed = detail && detail.failed || [];
    if (failed.length) {
      setRefused(refused().concat(failed.map(function (f) {
        var r = f.result || {};
        var why = ZORV.errorMessage && r.body && typeof r.body === 'object' ? ZORV.errorMessage(r.status, r.body) : 'status ' + (r.status || '?');
        return { what: describe(f.entry || {}), why: why };
      })));
    }
    loadPanel();
  }

  // ------------------------------------------------------------- logout

  async function logout() {
    var token = ZORV.auth.getToken();
    if (ZORV.queue) {
      var n = 0;
      try { n = await ZORV.queue.count(); } catch (e) { n = 0; }
      if (n > 0 && !global.confirm('Há ' + ZORV.plural(n, 'operação pendente', 'operações pendentes') +
        ' ainda não enviada(s) ao servidor. Elas continuam guardadas neste aparelho e serão enviadas no próximo acesso. Sair mesmo assim?')) {
        return;
      }
    }
    if (token) {
      try {
        await fetch('/api/admin/auth/logout', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          credentials: 'same-origin',
          body: JSON.stringify({ token: token })
        });
      } catch (e) { /* offline: the token is forgotten here anyway */ }
    }
    ZORV.auth.clear();
    // Visited pages may hold data of this user: drop them from the offline cache.
    try {
      if (global.caches) {
        var names = await caches.keys();
        await Promise.all(names.filter(function (n) { return n.indexOf('zorv-pages-') === 0; })
          .map(function (n) { return caches.delete(n); }));
      }
    } catch (e) { /* ignore */ }
    global.location.href = '/admin/login';
  }
  ZORV.logout = logout;
  ZORV.pending = ZORV.pending || {};
  ZORV.pending.describe = describe;
  ZORV.pending.open = function () { openPanel(document.querySelector('[data-zorv-net]:not([hidden])')); };

  // Eye button beside a password field: shows or hides what was typed.
  function togglePassword(btn) {
    var input = document.getElementById(btn.getAttribute('data-toggle-password'));
    if (!input) return;
    var show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    var label = show ? 'Ocultar senha' : 'Mostrar senha';
    btn.setAttribute('aria-label', label);
    btn.title = label;
    var i = btn.querySelector('.bi');
    if (i) i.className = 'bi ' + (show ? 'bi-eye-slash' : 'bi-eye');
    input.focus();
  }

  // ------------------------------------------------------ company picker

  // Administrators without a company of their own choose the one whose data the
  // pages show; the choice stays in this browser and goes as X-Tenant-Id.
  async function companyPicker() {
    var box = document.querySelector('[data-zorv-company]');
    if (!box) return;
    var select = box.querySelector('select');
    var picked = ZORV.company.get();
    if (picked) {
      var o = document.createElement('option');
      o.value = String(picked.id);
      o.textContent = picked.code + ' · ' + (picked.name || '');
      select.appendChild(o);
      select.value = String(picked.id);
    }
    box.setAttribute('data-picked', picked ? 'true' : 'false');
    select.addEventListener('change', function () {
      var id = select.value;
      var t = list.find(function (x) { return String(x.id) === id; });
      ZORV.company.set(t || null);
      global.location.reload();
    });
    var list = [];
    try {
      var r = await ZORV.api.get('/api/admin/tenants', { silent: true, redirectOn401: false, queue: false });
      list = r.items || [];
    } catch (e) { return; }
    select.innerHTML = '<option value="">Escolha a empresa…</option>' + list.map(function (t) {
      return '<option value="' + t.id + '">' + ZORV.escapeHtml(t.code + ' · ' + (t.name || '')) + (t.is_active ? '' : ' (inativa)') + '</option>';
    }).join('');
    if (picked && list.some(function (t) { return t.id === picked.id; })) select.value = String(picked.id);
    else if (picked) { ZORV.company.set(null); box.setAttribute('data-picked', 'false'); }
  }

  // -------------------------------------------------------------- start

  global.addEventListener('online', render);
  global.addEventListener('offline', render);
  global.addEventListener('zorv:queue-changed', function (e) { pending = e.detail.count; render(); loadPanel(); });
  global.addEventListener('zorv:sync-start', function () { syncing = true; render(); });
  global.addEventListener('zorv:sync-done', function (e) { syncing = false; onSyncDone(e.detail); refreshCount(); });

  ZORV.ready(function () {
    document.addEventListener('click', function (ev) {
      if (ev.target.closest('[data-zorv-logout]')) { ev.preventDefault(); logout(); return; }
      if (ev.target.closest('[data-zorv-net]')) { onIndicatorClick(ev); return; }
      if (ev.target.closest('[data-zorv-back]')) {
        ev.preventDefault();
        if (global.history.length > 1) global.history.back(); else global.location.assign('/');
        return;
      }
      var toggle = ev.target.closest('[data-toggle-password]');
      if (toggle) togglePassword(toggle);
    });
    refreshCount();
    registerWorker();
    companyPicker();
  });
})(window);
