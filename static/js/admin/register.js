/* ZORV-PCM — Cadastro de usuário page. */
ZORV.ready(function () {
  'use strict';
  var form = document.getElementById('register-form');
  var temp = document.getElementById('reg-temp');
  var passGroup = document.getElementById('reg-password-group');
  var daysGroup = document.getElementById('reg-days-group');
  var password = document.getElementById('reg-password');
  var days = document.getElementById('reg-days');
  var admin = document.getElementById('reg-admin');
  var errorBox = document.getElementById('register-error');
  var done = document.getElementById('register-done');
  var byAdmin = document.getElementById('register-form').dataset.byAdmin === 'true';

  function syncTemp() {
    passGroup.hidden = temp.checked;
    daysGroup.hidden = !temp.checked;
    if (temp.checked) password.value = '';
  }
  temp.addEventListener('change', syncTemp);
  syncTemp();

  function showError(message) {
    errorBox.querySelector('[data-message]').textContent = message;
    errorBox.hidden = false;
    errorBox.scrollIntoView({ block: 'nearest' });
  }

  ZORV.forms.onSubmit(form, async function (data) {
    errorBox.hidden = true;
    done.hidden = true;
    if (!data.username) { showError('Informe o usuário.'); return; }
    if (!data.legal_id) { showError('Informe o CPF ou CNPJ.'); return; }
    data.generate_temp_password = temp.checked;
    if (temp.checked) {
      data.temp_password_days = parseInt(days.value, 10) || 90;
    } else {
      if (!password.value) { showError('Informe a senha ou marque "Gerar senha temporária".'); return; }
      data.password = password.value;
    }
    if (admin) data.is_admin = admin.checked;
    var res;
    try {
      res = await ZORV.api.post('/api/admin/auth/register', data, { silent: true, queue: false, redirectOn401: false });
    } catch (err) {
      showError(err.message);
      return;
    }
    done.querySelector('[data-done-username]').textContent = res.user.username;
    done.querySelector('[data-done-company]').textContent = res.user.company_code || '—';
    var tempBox = done.querySelector('[data-done-temp]');
    tempBox.hidden = !res.temp_password;
    done.querySelector('[data-done-password]').textContent = res.temp_password || '';
    var next = done.querySelector('[data-done-next]');
    if (byAdmin) {
      next.textContent = res.user.email ? 'Os dados de acesso também foram enviados por e-mail, quando o envio está configurado.' : '';
      form.reset();
      syncTemp();
    } else {
      // The new user is logged in with the session made by the registration.
      ZORV.auth.setToken(res.token);
      var target = res.user.must_change_password ? '/admin/change-password' : '/dashboard';
      next.innerHTML = '';
      var a = document.createElement('a');
      a.href = target;
      a.className = 'btn btn-success mt-2';
      a.textContent = res.user.must_change_password ? 'Definir minha senha' : 'Entrar no sistema';
      next.appendChild(a);
      document.getElementById('register-card').hidden = true;
    }
    done.hidden = false;
    done.scrollIntoView({ block: 'nearest' });
  });
});
