/*
 * ZORV-PCM — page frame behaviour shared by every page: offline worker
 * registration, the connection indicator (with the number of writes waiting
 * to be sent), the administrator's company picker and logout.
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV = global.ZORV || {};
  var pending = 0;
  var syncing = false;

  // ------------------------------------------------------ offline worker

  function registerWorker() {
    if (!('serviceWorker' in navigator)) return;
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
      if (el.id === 'zorv-net-pill') el.hidden = online && pending === 0 && !syncing;
    });
  }

  function refreshCount() {
    if (!ZORV.queue) { render(); return; }
    ZORV.queue.count().then(function (n) { pending = n; render(); }, function () { render(); });
  }

  function onIndicatorClick(ev) {
    var el = ev.target.closest('[data-zorv-net]');
    if (!el || !ZORV.queue) return;
    if (navigator.onLine === false) {
      ZORV.toast(pending > 0
        ? 'Sem conexão. ' + ZORV.plural(pending, 'operação guardada', 'operações guardadas') + ' serão enviadas quando a conexão voltar.'
        : 'Sem conexão com o servidor.', 'warning');
      return;
    }
    if (pending > 0) ZORV.queue.replay();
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
  global.addEventListener('zorv:queue-changed', function (e) { pending = e.detail.count; render(); });
  global.addEventListener('zorv:sync-start', function () { syncing = true; render(); });
  global.addEventListener('zorv:sync-done', function () { syncing = false; refreshCount(); });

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
