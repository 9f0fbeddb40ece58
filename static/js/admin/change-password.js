/* ZORV-PCM — password change page. */
(function () {
  'use strict';

  // The same rules the server applies, in the same order.
  var RULES = [
    { id: 'length', test: function (p) { return p.length >= 8; }, message: 'A senha deve ter pelo menos 8 caracteres' },
    { id: 'upper', test: function (p) { return /[A-Z]/.test(p); }, message: 'A senha deve conter uma letra maiúscula' },
    { id: 'lower', test: function (p) { return /[a-z]/.test(p); }, message: 'A senha deve conter uma letra minúscula' },
    { id: 'digit', test: function (p) { return /[0-9]/.test(p); }, message: 'A senha deve conter um dígito' },
    { id: 'symbol', test: function (p) { return /[!#$%^&*()_+\-={}\[\]:;'<>.,?\/@"]/.test(p); }, message: 'A senha deve conter um símbolo' }
  ];

  function firstBrokenRule(password) {
    for (var i = 0; i < RULES.length; i++) if (!RULES[i].test(password)) return RULES[i].message;
    return null;
  }
  ZORV.passwordRuleError = firstBrokenRule;

  ZORV.ready(function () {
    var form = document.getElementById('change-password-form');
    var oldGroup = document.getElementById('old-password-group');
    var oldInput = document.getElementById('old-password');
    var newInput = document.getElementById('new-password');
    var confirmInput = document.getElementById('confirm-password');
    var errorBox = document.getElementById('password-error');
    var info = document.getElementById('must-change-info');
    var submit = document.getElementById('password-submit');
    var cancel = document.getElementById('password-cancel');
    var mustChange = false;

    function showError(message) {
      errorBox.querySelector('[data-message]').textContent = message;
      errorBox.hidden = false;
      errorBox.scrollIntoView({ block: 'nearest' });
    }

    function setMustChange(flag) {
      mustChange = !!flag;
      oldGroup.hidden = mustChange;
      oldInput.required = !mustChange;
      info.hidden = !mustChange;
      cancel.hidden = mustChange;
      (mustChange ? newInput : oldInput).focus();
    }

    function updateRules() {
      var p = newInput.value.trim();
      RULES.forEach(function (r) {
        var li = form.querySelector('[data-rule="' + r.id + '"]');
        if (li) li.classList.toggle('ok', r.test(p));
      });
      if (confirmInput.value) {
        confirmInput.classList.toggle('is-invalid', confirmInput.value.trim() !== p);
      }
    }
    newInput.addEventListener('input', updateRules);
    confirmInput.addEventListener('input', updateRules);
    updateRules();

    // Whether the old password is needed comes from the login itself.
    ZORV.api.get('/api/admin/auth/me', { silent: true }).then(function (res) {
      setMustChange(res && res.user && res.user.must_change_password);
    }, function (err) {
      if (err && err.status !== 401) setMustChange(false);
    });

    form.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      errorBox.hidden = true;
      var oldPass = oldInput.value.trim();
      var newPass = newInput.value.trim();
      if (!mustChange && !oldPass) {
        oldInput.classList.add('is-invalid');
        showError('Informe a senha atual.');
        oldInput.focus();
        return;
      }
      oldInput.classList.remove('is-invalid');
      var broken = firstBrokenRule(newPass);
      if (broken) {
        newInput.classList.add('is-invalid');
        showError(broken);
        newInput.focus();
        return;
      }
      newInput.classList.remove('is-invalid');
      if (confirmInput.value.trim() !== newPass) {
        confirmInput.classList.add('is-invalid');
        showError('As senhas não conferem');
        confirmInput.focus();
        return;
      }
      if (navigator.onLine === false) {
        showError('Sem conexão: é preciso estar conectado ao servidor para alterar a senha.');
        return;
      }
      ZORV.forms.busy(submit, true, 'Salvando…');
      try {
        await ZORV.api.post('/api/admin/auth/change-password',
          { old_password: mustChange ? '' : oldPass, new_password: newPass },
          { queue: false, silent: true });
        try {
          var u = JSON.parse(localStorage.getItem('zorv_user') || '{}');
          u.must_change_password = false;
          localStorage.setItem('zorv_user', JSON.stringify(u));
        } catch (e) { /* ignore */ }
        ZORV.toast('Senha alterada com sucesso.', 'success');
        ZORV.flash('Senha alterada com sucesso.', 'success');
        form.querySelectorAll('input, button').forEach(function (el) { el.disabled = true; });
        window.location.assign('/dashboard');
      } catch (err) {
        ZORV.forms.busy(submit, false);
        showError(err && err.message ? err.message : 'Não foi possível alterar a senha.');
      }
    });
  });
})();
