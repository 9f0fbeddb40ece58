/* ZORV-PCM — Ferramentaria page: loans and returns driven by a barcode scanner.
 *
 * A scan (keyboard-wedge reader, the camera, or a code typed and Enter) is read by
 * what the page waits for: first the employee's badge; then tool labels. A tool the
 * employee already holds proposes its return; any other tool proposes a loan, with the
 * quantity; Enter or the big button confirms.
 */
(function () {
  'use strict';
  var esc = ZORV.escapeHtml;
  var api = '/api/tool-crib';
  var root = document.getElementById('crib');
  var statusBox = document.getElementById('crib-status');
  var statusText = document.getElementById('crib-status-text');
  var codeForm = document.getElementById('crib-scan-form');
  var codeInput = document.getElementById('crib-code');
  var codeLabel = document.getElementById('crib-code-label');
  var employeeCard = document.getElementById('crib-employee');
  var loanForm = document.getElementById('crib-loan');
  var returnForm = document.getElementById('crib-return');
  var loansCard = document.getElementById('crib-loans');
  var quantityInput = document.getElementById('crib-quantity');
  var table = ZORV.table('#crib-loans-table', { countEl: '#crib-loans-count', emptyText: 'Nenhuma ferramenta emprestada' });

  var employee = null;  // {id, name, role, badge_code}
  var loans = [];       // the employee's open loans
  var tool = null;      // the tool proposed for a loan
  var loan = null;      // the loan proposed for a return
  var busy = false;

  // ------------------------------------------------------------ feedback

  var audio = null;
  function beep(ok) {
    try {
      audio = audio || new (window.AudioContext || window.webkitAudioContext)();
      var osc = audio.createOscillator();
      var gain = audio.createGain();
      osc.frequency.value = ok ? 1320 : 220;
      osc.type = ok ? 'sine' : 'square';
      gain.gain.value = 0.08;
      osc.connect(gain);
      gain.connect(audio.destination);
      osc.start();
      osc.stop(audio.currentTime + (ok ? 0.12 : 0.35));
    } catch (e) { /* no sound on this device */ }
  }

  var icons = { info: 'upc-scan', success: 'check-circle-fill', danger: 'x-octagon-fill', warning: 'exclamation-triangle-fill' };
  function say(text, tone) {
    tone = tone || 'info';
    statusBox.dataset.tone = tone;
    statusBox.querySelector('i').className = 'bi bi-' + icons[tone];
    statusText.textContent = text;
    if (tone === 'success') beep(true);
    if (tone === 'danger') beep(false);
  }

  function prompt() {
    if (!employee) say('Leia o crachá do funcionário', 'info');
    else say('Leia a etiqueta da ferramenta a emprestar ou devolver', 'info');
  }

  // --------------------------------------------------------------- views

  function showPanels() {
    root.dataset.state = !employee ? 'badge' : tool ? 'loan' : loan ? 'return' : 'tool';
    employeeCard.hidden = !employee;
    loansCard.hidden = !employee;
    loanForm.hidden = !tool;
    returnForm.hidden = !loan;
    codeLabel.textContent = employee ? 'Etiqueta da ferramenta' : 'Crachá do funcionário';
  }

  function renderLoans() {
    table.setRows(loans, function (l) {
      return '<tr data-id="' + l.id + '">' +
        '<td class="zorv-card-title fw-semibold">' + esc(l.material_name || '—') + '</td>' +
        '<td>' + esc(l.code || '') + '</td>' +
        '<td class="text-end" data-sort-value="' + l.quantity + '">' + ZORV.fmt.number(l.quantity, 3) + '</td>' +
        '<td data-sort-value="' + esc(l.loan_date || '') + '">' + ZORV.fmt.date(l.loan_date, true) + '</td>' +
        '<td class="text-end"><button type="button" class="btn btn-outline-success btn-lg" data-return="' + l.id + '">' +
        '<i class="bi bi-box-arrow-in-down-left" aria-hidden="true"></i> Devolver</button></td></tr>';
    });
  }

  async function loadLoans() {
    loans = await ZORV.api.get(api + '/loans/employee/' + employee.id, { silent: true });
    renderLoans();
  }

  function clearProposal() {
    tool = null;
    loan = null;
    showPanels();
    codeInput.value = '';
    codeInput.focus();
  }

  function reset() {
    employee = null;
    loans = [];
    clearProposal();
    prompt();
  }

  function setEmployee(e) {
    employee = e;
    document.getElementById('crib-employee-name').textContent = e.name;
    document.getElementById('crib-employee-role').textContent = e.role || '';
    document.getElementById('crib-employee-badge').textContent = e.badge_code;
    clearProposal();
  }

  function proposeLoan(t) {
    loan = null;
    tool = t;
    document.getElementById('crib-tool-name').textContent = t.name;
    document.getElementById('crib-tool-code').textContent = t.code;
    document.getElementById('crib-tool-stock').textContent = ZORV.fmt.number(t.current_stock, 3);
    quantityInput.value = '1';
    showPanels();
    quantityInput.focus();
    quantityInput.select();
    say('Confira a quantidade e confirme o empréstimo de ' + t.name, 'info');
  }

  function proposeReturn(l) {
    tool = null;
    loan = l;
    document.getElementById('crib-return-name').textContent = l.material_name || l.code;
    document.getElementById('crib-return-quantity').textContent = ZORV.fmt.number(l.quantity, 3);
    document.getElementById('crib-return-date').textContent = ZORV.fmt.date(l.loan_date, true);
    document.getElementById('crib-return-notes').value = '';
    showPanels();
    document.getElementById('crib-return-confirm').focus();
    say('Confirme a devolução de ' + (l.material_name || l.code), 'info');
  }

  // ---------------------------------------------------------------- scans

  function notFound(err) { return err && err.status === 404; }

  async function lookUpBadge(code) {
    var e = await ZORV.api.get(api + '/employees/badge/' + encodeURIComponent(code), { silent: true });
    setEmployee(e);
    await loadLoans();
    say(e.name + ': ' + ZORV.plural(loans.length, 'ferramenta emprestada', 'ferramentas emprestadas') +
      '. Leia a etiqueta da ferramenta.', 'success');
  }

  async function handle(code) {
    code = String(code || '').trim();
    if (!code || busy) return;
    busy = true;
    codeInput.value = '';
    try {
      if (!employee) {
        await lookUpBadge(code);
        return;
      }
      var t;
      try {
        t = await ZORV.api.get(api + '/tools/barcode/' + encodeURIComponent(code), { silent: true });
      } catch (err) {
        if (!notFound(err)) throw err;
        // Not a tool: perhaps the badge of another employee.
        try {
          await lookUpBadge(code);
        } catch (badgeErr) {
          if (!notFound(badgeErr)) throw badgeErr;
          say('Código ' + code + ' não é de ferramenta nem de crachá: ' + err.message, 'danger');
        }
        return;
      }
      var open = loans.find(function (l) { return l.code === t.code; });
      if (open) proposeReturn(open);
      else proposeLoan(t);
    } catch (err) {
      say(err && err.message ? err.message : 'Não foi possível ler o código.', 'danger');
    } finally {
      busy = false;
    }
  }

  async function confirmLoan() {
    if (!tool || busy) return;
    var quantity = ZORV.forms.serialize(loanForm).quantity;
    if (quantity == null || !(quantity > 0)) {
      say('Informe uma quantidade maior que zero.', 'danger');
      quantityInput.focus();
      return;
    }
    busy = true;
    var button = document.getElementById('crib-loan-confirm');
    ZORV.forms.busy(button, true, 'Registrando…');
    try {
      var res = await ZORV.api.post(api + '/loans', { employee_id: employee.id, material_id: tool.id, quantity: quantity },
        { silent: true, queue: false });
      var name = tool.name;
      clearProposal();
      await loadLoans();
      say(res.message + ': ' + ZORV.fmt.number(quantity, 3) + ' × ' + name, 'success');
    } catch (err) {
      say(err && err.message ? err.message : 'Não foi possível registrar o empréstimo.', 'danger');
    } finally {
      ZORV.forms.busy(button, false);
      busy = false;
    }
  }

  async function confirmReturn() {
    if (!loan || busy) return;
    busy = true;
    var button = document.getElementById('crib-return-confirm');
    ZORV.forms.busy(button, true, 'Registrando…');
    var notes = document.getElementById('crib-return-notes').value.trim();
    try {
      var res = await ZORV.api.post(api + '/loans/' + loan.id + '/return', notes ? { notes: notes } : {},
        { silent: true, queue: false });
      var name = loan.material_name || loan.code;
      clearProposal();
      await loadLoans();
      say(res.message + ': ' + name, 'success');
    } catch (err) {
      say(err && err.message ? err.message : 'Não foi possível registrar a devolução.', 'danger');
      if (err && err.status === 400) { clearProposal(); loadLoans().catch(function () {}); }
    } finally {
      ZORV.forms.busy(button, false);
      busy = false;
    }
  }

  // --------------------------------------------------------------- wiring

  codeForm.addEventListener('submit', function (ev) { ev.preventDefault(); handle(codeInput.value); });
  loanForm.addEventListener('submit', function (ev) { ev.preventDefault(); confirmLoan(); });
  returnForm.addEventListener('submit', function (ev) { ev.preventDefault(); confirmReturn(); });
  document.getElementById('crib-change').addEventListener('click', reset);
  document.getElementById('crib-lend-another').addEventListener('click', async function () {
    if (!loan || busy) return;
    busy = true;
    try {
      var t = await ZORV.api.get(api + '/tools/barcode/' + encodeURIComponent(loan.code), { silent: true });
      busy = false;
      proposeLoan(t);
    } catch (err) {
      busy = false;
      say(err.message, 'danger');
    }
  });
  document.querySelectorAll('[data-cancel]').forEach(function (b) {
    b.addEventListener('click', function () { clearProposal(); prompt(); });
  });
  document.getElementById('crib-loans-table').addEventListener('click', function (ev) {
    var b = ev.target.closest('[data-return]');
    if (!b) return;
    var l = loans.find(function (x) { return x.id === Number(b.dataset.return); });
    if (l) proposeReturn(l);
  });
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && (tool || loan)) { clearProposal(); prompt(); }
  });

  // A reader acting as a keyboard types a burst ending with Enter, wherever the focus is.
  if (ZORV.scanner) ZORV.scanner.wedge(handle);

  var cameraButton = document.getElementById('crib-camera');
  var video = document.getElementById('crib-video');
  var cameraControls = null;
  if (ZORV.scanner && ZORV.scanner.cameraSupported()) {
    cameraButton.hidden = false;
    cameraButton.addEventListener('click', async function () {
      var label = cameraButton.querySelector('[data-camera-label]');
      if (cameraControls) {
        cameraControls.stop();
        cameraControls = null;
        video.hidden = true;
        label.textContent = 'Usar câmera';
        return;
      }
      try {
        video.hidden = false;
        cameraControls = await ZORV.scanner.camera(video, handle);
        label.textContent = 'Desligar câmera';
      } catch (err) {
        video.hidden = true;
        say(err.message, 'danger');
      }
    });
  }

  reset();
})();
