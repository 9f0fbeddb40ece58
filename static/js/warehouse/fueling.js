/*
 * Fuelling form, made for a phone held in one hand: the equipment's last
 * reading and the fuel's average price are proposed, the submit button sits at
 * the bottom of the screen, and the operator's name is remembered.
 */
(function () {
  'use strict';

  var API = '/api/warehouse';
  var OPERATOR_KEY = 'zorv_fueling_operator';
  var equipments = [];
  var fuels = [];
  var $ = function (id) { return document.getElementById(id); };
  var esc = ZORV.escapeHtml;

  function find(list, id) { return list.find(function (x) { return String(x.id) === String(id); }); }
  function numberOf(input) { return ZORV.parseNumber(input.value); }
  function showNumber(input, v) { input.value = v === null || v === undefined || v === '' ? '' : ZORV.fmt.number(v, 6); }

  function fillSelect(select, items, label) {
    var keep = select.value;
    select.innerHTML = select.options[0].outerHTML + items.map(function (x) {
      return '<option value="' + x.id + '">' + esc(label(x)) + '</option>';
    }).join('');
    if (find(items, keep)) select.value = keep;
  }

  function onEquipment() {
    var eq = find(equipments, $('fu-equipment').value);
    $('fu-equipment-hint').textContent = eq ? 'Último horímetro: ' + ZORV.fmt.number(eq.current_horimeter, 1) + ' h' : '';
    if (eq) showNumber($('fu-horimeter'), eq.current_horimeter);  // proposed; the operator raises it
    $('fu-horimeter').classList.remove('is-invalid');
  }

  function onFuel() {
    var f = find(fuels, $('fu-fuel').value);
    $('fu-unit').textContent = (f && f.unit) || 'L';
    $('fu-fuel-hint').textContent = f ? 'Estoque: ' + ZORV.fmt.number(f.current_stock, 2) + ' ' + (f.unit || '') +
      (f.average_price ? ' · preço médio (60 dias): ' + ZORV.fmt.money(f.average_price) : '') : '';
    if (f) {
      showNumber($('fu-unit-cost'), f.average_price || f.unit_price || '');
    }
    updateTotal();
  }

  function updateTotal() {
    var q = numberOf($('fu-quantity'));
    var p = numberOf($('fu-unit-cost'));
    $('fu-total').textContent = q && p ? ZORV.fmt.money(q * p) : '-';
  }

  function validate() {
    var ok = true;
    var mark = function (el, bad) { el.classList.toggle('is-invalid', bad); if (bad && ok) el.focus(); if (bad) ok = false; };
    mark($('fu-equipment'), !$('fu-equipment').value);
    var h = numberOf($('fu-horimeter'));
    $('fu-horimeter-error').textContent = 'Informe o horímetro.';
    mark($('fu-horimeter'), h === null || !isFinite(h) || h < 0);
    mark($('fu-fuel'), !$('fu-fuel').value);
    var q = numberOf($('fu-quantity'));
    mark($('fu-quantity'), q === null || !isFinite(q) || q <= 0);
    return ok;
  }

  async function submit(ev) {
    ev.preventDefault();
    ZORV.forms.clearErrors($('fu-form'));
    if (!validate()) return;
    var body = {
      equipment_id: Number($('fu-equipment').value),
      material_id: Number($('fu-fuel').value),
      quantity: numberOf($('fu-quantity')),
      horimeter: numberOf($('fu-horimeter')),
    };
    var price = numberOf($('fu-unit-cost'));
    if (price !== null) body.unit_cost = price;
    var operator = $('fu-operator').value.trim();
    if (operator) body.operator = operator;
    var notes = $('fu-notes').value.trim();
    if (notes) body.notes = notes;
    var btn = $('fu-submit');
    btn.disabled = true;
    try {
      var res = await ZORV.api.post(API + '/fueling', body, { silent: true });
      try { localStorage.setItem(OPERATOR_KEY, operator); } catch (e) { /* private mode */ }
      if (res && res.queued) {
        ZORV.toast('Sem conexão: o abastecimento será enviado quando a conexão voltar.', 'warning');
      } else {
        ZORV.toast(res.message || 'Abastecimento registrado com sucesso', 'success');
      }
      $('fu-quantity').value = '';
      $('fu-notes').value = '';
      updateTotal();
      await Promise.all([loadEquipments(), loadFuels(), loadRecent()]);
      onEquipment();
      onFuel();
    } catch (e) {
      var msg = e && e.message ? e.message : 'Não foi possível registrar o abastecimento.';
      if (e && e.status === 422) {
        // Each refused field is told beside it, in Portuguese; the rest in the box above.
        ZORV.forms.showErrors($('fu-form'), e);
      } else if (e && e.status === 400 && /Horímetro/.test(msg)) {
        $('fu-horimeter-error').textContent = msg;
        $('fu-horimeter').classList.add('is-invalid');
        $('fu-horimeter').focus();
      } else {
        $('fu-error').textContent = msg;
        $('fu-error').hidden = false;
        $('fu-error').scrollIntoView({ block: 'nearest' });
      }
    } finally {
      btn.disabled = false;
    }
  }

  async function loadEquipments() {
    var res = await ZORV.api.get(API + '/equipment/for-fueling', { silent: true });
    equipments = res.equipments || [];
    fillSelect($('fu-equipment'), equipments, function (e) { return (e.prefix ? e.prefix + ' · ' : '') + (e.name || ''); });
  }

  async function loadFuels() {
    var res = await ZORV.api.get(API + '/fuels', { silent: true });
    fuels = res.fuels || [];
    fillSelect($('fu-fuel'), fuels, function (f) { return f.description || f.name || f.code; });
    if (fuels.length === 1 && !$('fu-fuel').value) { $('fu-fuel').value = fuels[0].id; onFuel(); }
  }

  async function loadRecent() {
    var res = await ZORV.api.get(API + '/fueling/list?limit=10', { silent: true });
    var rows = res.fuelings || [];
    $('fu-empty').hidden = rows.length > 0;
    $('fu-recent').innerHTML = rows.map(function (f) {
      return '<li class="list-group-item" data-fueling="' + f.id + '">' +
        '<div class="d-flex justify-content-between gap-2"><strong>' + esc(ZORV.equipment.label({ prefix: f.equipment_prefix, name: f.equipment_name })) + '</strong>' +
        '<span class="text-body-secondary small">' + esc(ZORV.fmt.date(f.date)) + '</span></div>' +
        '<div>' + esc(ZORV.fmt.number(f.quantity, 2)) + ' · ' + esc(f.fuel_type) + ' · ' +
        esc(ZORV.fmt.number(f.horimeter, 1)) + ' h' + (f.total_cost ? ' · ' + esc(ZORV.fmt.money(f.total_cost)) : '') + '</div>' +
        (f.operator ? '<div class="small text-body-secondary">' + esc(f.operator) + '</div>' : '') + '</li>';
    }).join('');
  }

  ZORV.ready(async function () {
    // Messages show at the top: at the bottom they would cover the submit button.
    var toasts = $('zorv-toasts');
    if (toasts) { toasts.classList.remove('bottom-0'); toasts.classList.add('top-0'); toasts.style.marginTop = '4rem'; }
    try { $('fu-operator').value = localStorage.getItem(OPERATOR_KEY) || ''; } catch (e) { /* private mode */ }
    $('fu-equipment').addEventListener('change', onEquipment);
    $('fu-fuel').addEventListener('change', onFuel);
    $('fu-quantity').addEventListener('input', updateTotal);
    $('fu-unit-cost').addEventListener('input', updateTotal);
    $('fu-horimeter').addEventListener('focus', function () { this.select(); });
    $('fu-form').addEventListener('submit', submit);
    var preset = new URLSearchParams(location.search).get('equipment_id');
    try {
      await Promise.all([loadEquipments(), loadFuels(), loadRecent()]);
      if (preset && find(equipments, preset)) { $('fu-equipment').value = preset; onEquipment(); }
    } catch (e) {
      $('fu-error').textContent = 'Não foi possível carregar o formulário: ' + (e && e.message ? e.message : '');
      $('fu-error').hidden = false;
    }
    $('fueling').setAttribute('data-loading', 'false');
  });
})();
