/* ZORV-PCM — login page. */
(function () {
  'use strict';

  // Only paths of this site are followed after login ("?next=/equipment").
  function nextPath() {
    var next = new URLSearchParams(window.location.search).get('next');
    if (!next || next.charAt(0) !== '/' || next.charAt(1) === '/' || next.charAt(1) === '\\') return null;
    if (next.indexOf('/admin/login') === 0) return null;
    return next;
  }

  ZORV.ready(function () {
    var form = document.getElementById('login-form');
    var errorBox = document.getElementById('login-error');
    var user = document.getElementById('username');
    var pass = document.getElementById('password');
    var submit = document.getElementById('login-submit');
    var caps = document.getElementById('caps-warning');

    function showError(message) {
      errorBox.querySelector('[data-message]').textContent = message;
      errorBox.hidden = false;
    }
    function hideError() { errorBox.hidden = true; }

    function fieldMissing(input) {
      var missing = !input.value.trim();
      input.classList.toggle('is-invalid', missing);
      form.querySelector('[data-for="' + input.id + '"]').hidden = !missing;
      return missing;
    }

    pass.addEventListener('keyup', function (e) {
      if (e.getModifierState) caps.hidden = !e.getModifierState('CapsLock');
    });
    [user, pass].forEach(function (input) {
      input.addEventListener('input', function () {
        input.classList.remove('is-invalid');
        form.querySelector('[data-for="' + input.id + '"]').hidden = true;
      });
    });

    form.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      hideError();
      var missingUser = fieldMissing(user);
      var missingPass = fieldMissing(pass);
      if (missingUser || missingPass) {
        (missingUser ? user : pass).focus();
        return;
      }
      if (navigator.onLine === false) {
        showError('Sem conexão: é preciso estar conectado ao servidor para entrar.');
        return;
      }
      ZORV.forms.busy(submit, true, 'Entrando…');
      try {
        var res = await ZORV.api.post('/api/admin/auth/login',
          { username: user.value.trim(), password: pass.value },
          { queue: false, silent: true, redirectOn401: false });
        if (!res || !res.token) throw new ZORV.ApiError(500, null, 'Resposta inesperada do servidor.');
        ZORV.auth.setToken(res.token, res.expires_at);
        try { localStorage.setItem('zorv_user', JSON.stringify(res.user || {})); } catch (e) { /* ignore */ }
        var mustChange = !!(res.user && res.user.must_change_password);
        window.location.assign(mustChange ? '/admin/change-password' : (nextPath() || '/dashboard'));
      } catch (err) {
        ZORV.forms.busy(submit, false);
        showError(err && err.message ? err.message : 'Não foi possível entrar.');
        pass.select();
        pass.focus();
      }
    });
  });
})();
