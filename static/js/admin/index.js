/* ZORV-PCM — Administração page. */
ZORV.ready(function () {
  'use strict';
  ZORV.api.get('/api/admin/overview', { silent: true }).then(function (res) {
    var m = (res && res.metrics) || {};
    document.querySelectorAll('[data-metric]').forEach(function (el) {
      var v = m[el.getAttribute('data-metric')];
      el.textContent = v === undefined || v === null ? '–' : ZORV.fmt.number(v, 0);
    });
  }, function () { /* the cards keep their placeholder */ });

  var form = document.getElementById('mail-form');
  var result = document.getElementById('mail-result');
  ZORV.forms.onSubmit(form, async function (data) {
    result.textContent = '';
    result.className = 'fw-semibold';
    if (!data.to) { ZORV.toast('Informe o destinatário.', 'warning'); return; }
    var res = await ZORV.api.post('/api/admin/email/test', data, { queue: false });
    if (res.sent) {
      result.textContent = 'E-mail enviado por SMTP.';
      result.classList.add('text-success');
    } else {
      result.textContent = 'O e-mail não foi enviado (SMTP não configurado ou falhou); ficou registrado na auditoria e, em caso de falha, nos erros.';
      result.classList.add('text-warning-emphasis');
    }
  });
});
