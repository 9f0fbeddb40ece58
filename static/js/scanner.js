/*
 * ZORV-PCM — barcode reading shared by the pages that scan codes.
 *
 *   ZORV.scanner.wedge(onScan, options) -> { stop() }
 *     A barcode scanner acting as a keyboard ("keyboard wedge") types the code
 *     much faster than a person and ends it with Enter. Such a burst is taken
 *     as one scan wherever the focus is: the characters it typed into a field
 *     are taken back out, the Enter does not submit anything, and
 *     onScan(code) is called. A person typing at normal speed is left alone.
 *     options: minLength (default 3), maxGap in ms between keys (default 60).
 *
 *   ZORV.scanner.cameraSupported() -> boolean
 *   ZORV.scanner.camera(video, onScan, options) -> Promise<{ stop() }>
 *     Reads codes through the device camera (the rear one when there is a
 *     choice) into the given <video>, with the vendored ZXing build (loaded on
 *     first use). The same code seen again within options.repeatAfter ms
 *     (default 1500) is reported once. The promise fails with a Portuguese
 *     message when there is no camera or the permission is refused.
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV = global.ZORV || {};
  var ZXING_SRC = '/static/vendor/zxing/zxing-browser.min.js';

  function now() { return (global.performance && performance.now) ? performance.now() : Date.now(); }

  function isTextField(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    var tag = el.tagName;
    if (tag === 'TEXTAREA') return true;
    if (tag !== 'INPUT') return false;
    var type = (el.type || 'text').toLowerCase();
    return ['text', 'search', 'number', 'tel', 'url', 'email', 'password'].indexOf(type) >= 0;
  }

  // ------------------------------------------------------------ keyboard wedge

  function wedge(onScan, options) {
    options = options || {};
    var minLength = options.minLength || 3;
    var maxGap = options.maxGap || 60;
    var buffer = '';
    var last = 0;
    var field = null;       // the field the burst started in
    var fieldValue = null;  // its value before the burst

    function reset() { buffer = ''; field = null; fieldValue = null; }

    function onKeyDown(ev) {
      if (ev.ctrlKey || ev.altKey || ev.metaKey) { reset(); return; }
      var t = now();
      var fast = buffer.length > 0 && (t - last) <= maxGap;
      if (ev.key === 'Enter') {
        if (fast && buffer.length >= minLength) {
          ev.preventDefault();
          ev.stopPropagation();
          var code = buffer;
          if (field && fieldValue !== null) {
            field.value = fieldValue;
            field.dispatchEvent(new Event('input', { bubbles: true }));
          }
          reset();
          onScan(code);
        } else {
          reset();
        }
        return;
      }
      if (ev.key.length !== 1) return;  // Shift, Tab and the like
      if (!fast) {
        reset();
        var active = document.activeElement;
        if (isTextField(active)) { field = active; fieldValue = active.value; }
      }
      buffer += ev.key;
      last = t;
    }

    document.addEventListener('keydown', onKeyDown, true);
    return { stop: function () { document.removeEventListener('keydown', onKeyDown, true); } };
  }

  // ------------------------------------------------------------------ camera

  var loading = null;
  function loadZxing() {
    if (global.ZXingBrowser) return Promise.resolve(global.ZXingBrowser);
    if (loading) return loading;
    loading = new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = ZXING_SRC;
      s.async = true;
      s.onload = function () {
        if (global.ZXingBrowser) resolve(global.ZXingBrowser);
        else reject(new Error('Leitor de código de barras indisponível.'));
      };
      s.onerror = function () {
        loading = null;
        reject(new Error('Não foi possível carregar o leitor de código de barras.'));
      };
      document.head.appendChild(s);
    });
    return loading;
  }

  function cameraSupported() {
    return !!(global.isSecureContext && navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  }

  function cameraError(err) {
    var name = err && err.name;
    if (name === 'NotAllowedError' || name === 'SecurityError')
      return new Error('Permissão para usar a câmera negada.');
    if (name === 'NotFoundError' || name === 'OverconstrainedError')
      return new Error('Nenhuma câmera encontrada neste aparelho.');
    if (name === 'NotReadableError')
      return new Error('A câmera está em uso por outro aplicativo.');
    return new Error((err && err.message) || 'Não foi possível abrir a câmera.');
  }

  function camera(video, onScan, options) {
    options = options || {};
    var repeatAfter = options.repeatAfter || 1500;
    if (!cameraSupported())
      return Promise.reject(new Error('A câmera só pode ser usada em conexão segura (https) e em navegadores compatíveis.'));
    var lastCode = null;
    var lastAt = 0;
    return loadZxing().then(function (ZX) {
      var reader = new ZX.BrowserMultiFormatReader();
      var constraints = { audio: false, video: { facingMode: { ideal: 'environment' } } };
      return reader.decodeFromConstraints(constraints, video, function (result) {
        if (!result) return;
        var code = result.getText();
        var t = now();
        if (code === lastCode && t - lastAt < repeatAfter) return;
        lastCode = code;
        lastAt = t;
        onScan(code);
      }).then(function (controls) {
        return { stop: function () { controls.stop(); } };
      });
    }).catch(function (err) { throw cameraError(err); });
  }

  ZORV.scanner = { wedge: wedge, camera: camera, cameraSupported: cameraSupported };
})(window);
