/*
 * ZORV-PCM — offline worker (registered with scope "/").
 *
 *  - /static/ files: cache first. Addresses carrying "?v=<mtime>" are
 *    immutable, so a cached copy is used as is and a new version simply gets
 *    a new address; plain addresses are served from cache and refreshed in
 *    the background.
 *  - Pages: network first; a good answer is kept so the page opens offline
 *    later; with no network and no copy, the cached "/offline" page.
 *  - /api/ answers are never cached (writes made offline go to the page's
 *    IndexedDB queue instead, see js/offline-queue.js).
 *
 * Bump CACHE_VERSION when the shell list changes; old caches are dropped
 * when the new worker activates.
 */
'use strict';

var CACHE_VERSION = 'v4';
var STATIC_CACHE = 'zorv-static-' + CACHE_VERSION;
var PAGES_CACHE = 'zorv-pages-' + CACHE_VERSION;
var OFFLINE_URL = '/offline';

var SHELL = [
  OFFLINE_URL,
  '/static/css/app.css',
  '/static/js/api.js',
  '/static/js/pages.js',
  '/static/js/offline-queue.js',
  '/static/js/app.js',
  '/static/js/admin/login.js',
  '/static/js/admin/change-password.js',
  '/static/js/offline/offline-page.js',
  '/static/vendor/ui.css',
  '/static/vendor/ui-icons.woff2',
  '/static/vendor/bootstrap/bootstrap.min.js',
  '/static/vendor/chartjs/chart.umd.min.js',
  '/static/img/favicon.svg',
  '/static/img/icon-192.png',
  '/static/img/icon-512.png',
  '/static/manifest.webmanifest'
];

function isCacheable(response) {
  return response && response.status === 200 && response.type === 'basic' && !response.redirected;
}

// One missing file must not leave the whole worker uninstalled, so the
// shell is fetched file by file.
async function precache() {
  var cache = await caches.open(STATIC_CACHE);
  await Promise.all(SHELL.map(async function (url) {
    try {
      var res = await fetch(new Request(url, { cache: 'reload', credentials: 'same-origin' }));
      if (isCacheable(res)) await cache.put(url, res);
    } catch (e) { /* fetched again on first use */ }
  }));
}

self.addEventListener('install', function (event) {
  event.waitUntil(precache().then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (event) {
  event.waitUntil((async function () {
    var keep = [STATIC_CACHE, PAGES_CACHE];
    var names = await caches.keys();
    await Promise.all(names.filter(function (n) {
      return n.indexOf('zorv-') === 0 && keep.indexOf(n) < 0;
    }).map(function (n) { return caches.delete(n); }));
    await self.clients.claim();
  })());
});

self.addEventListener('message', function (event) {
  if (event.data === 'skipWaiting') self.skipWaiting();
});

// Keeps one copy per static path: storing "app.css?v=2" drops "app.css?v=1".
async function putStatic(request, response) {
  var cache = await caches.open(STATIC_CACHE);
  var url = new URL(request.url);
  var old = await cache.keys(request, { ignoreSearch: true });
  await Promise.all(old.filter(function (r) { return r.url !== url.href; })
    .map(function (r) { return cache.delete(r); }));
  await cache.put(request, response);
}

async function staticFile(event) {
  var request = event.request;
  var cache = await caches.open(STATIC_CACHE);
  var versioned = new URL(request.url).search !== '';
  var hit = await cache.match(request);
  if (hit) {
    if (!versioned) {
      event.waitUntil(fetch(request).then(function (res) {
        if (isCacheable(res)) return putStatic(request, res);
      }).catch(function () { /* offline */ }));
    }
    return hit;
  }
  try {
    var res = await fetch(request);
    if (isCacheable(res)) event.waitUntil(putStatic(request, res.clone()));
    return res;
  } catch (err) {
    var any = await cache.match(request, { ignoreSearch: true });
    if (any) return any;
    throw err;
  }
}

async function offlinePage() {
  var cached = await caches.match(OFFLINE_URL, { cacheName: STATIC_CACHE });
  if (cached) return cached;
  return new Response(
    '<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<title>Sem conexão · ZORV-PCM</title></head><body style="font-family:sans-serif;text-align:center;padding:3rem">' +
    '<h1>Sem conexão</h1><p>Não foi possível acessar o servidor. As operações pendentes continuam guardadas ' +
    'neste aparelho e serão enviadas quando a conexão voltar.</p>' +
    '<button onclick="location.reload()" style="font-size:1.1rem;padding:.7rem 1.4rem">Tentar novamente</button></body></html>',
    { status: 503, headers: { 'Content-Type': 'text/html; charset=utf-8' } });
}

async function page(event) {
  var request = event.request;
  try {
    var res = await fetch(request);
    var type = res.headers.get('Content-Type') || '';
    if (isCacheable(res) && type.indexOf('text/html') >= 0) {
      var copy = res.clone();
      event.waitUntil(caches.open(PAGES_CACHE).then(function (c) { return c.put(request, copy); }));
      // The offline page may have failed to precache: take it now that
      // the server answers.
      event.waitUntil(caches.match(OFFLINE_URL, { cacheName: STATIC_CACHE }).then(function (hit) {
        if (hit) return;
        return fetch(OFFLINE_URL).then(function (r) {
          if (isCacheable(r)) return caches.open(STATIC_CACHE).then(function (c) { return c.put(OFFLINE_URL, r); });
        });
      }).catch(function () { /* ignore */ }));
    }
    return res;
  } catch (err) {
    var cached = await caches.match(request, { cacheName: PAGES_CACHE });
    if (cached) return cached;
    if (new URL(request.url).pathname === OFFLINE_URL) {
      var off = await caches.match(OFFLINE_URL, { cacheName: STATIC_CACHE });
      if (off) return off;
    }
    return offlinePage();
  }
}

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  var url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  // API answers always come from the server.
  if (url.pathname.indexOf('/api/') === 0) return;
  if (url.pathname === '/static/sw.js') return;

  if (url.pathname.indexOf('/static/') === 0) {
    event.respondWith(staticFile(event));
    return;
  }
  var accept = request.headers.get('Accept') || '';
  if (request.mode === 'navigate' || (request.destination === 'document') || accept.indexOf('text/html') >= 0) {
    event.respondWith(page(event));
    return;
  }
  // Anything else (e.g. /favicon.ico, or a page address asked for JSON):
  // network, then a static copy if one exists; page copies are HTML and
  // never stand in for data.
  event.respondWith(fetch(request).catch(function () {
    return caches.match(request, { cacheName: STATIC_CACHE }).then(function (hit) { return hit || Response.error(); });
  }));
});
