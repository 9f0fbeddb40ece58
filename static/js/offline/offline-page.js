/* ZORV-PCM — "Sem conexão" page: shows what is waiting and reloads when the network returns. */
(function () {
  'use strict';
  ZORV.ready(function () {
    var box = document.getElementById('offline-pending');
    var countEl = box.querySelector('[data-offline-count]');
    var labelEl = box.querySelector('[data-offline-label]');

    function show(n) {
      box.hidden = !(n > 0);
      countEl.textContent = String(n);
      labelEl.textContent = n === 1 ? 'operação aguardando envio' : 'operações aguardando envio';
    }
    window.addEventListener('zorv:queue-changed', function (e) { show(e.detail.count); });
    if (ZORV.queue) ZORV.queue.count().then(show, function () { show(0); });

    document.getElementById('offline-retry').addEventListener('click', function () { window.location.reload(); });
    // The page stands in for another address: once online, load the real one.
    // Pending writes go first; a refusal stays on screen instead of being
    // wiped by the reload.
    window.addEventListener('online', function () {
      if (window.location.pathname === '/offline') return;
      var wait = ZORV.queue ? ZORV.queue.replay({}) : Promise.resolve({ failed: [] });
      wait.then(function (s) {
        if (!s || !s.failed || !s.failed.length) window.location.reload();
      });
    });
  });
})();
