/*
 * ZORV-PCM — API documentation page. The list of routes comes with the page (method, path
 * and summary by area) and is searched here; the Swagger UI explorer, a large bundle, is
 * loaded only when asked for ("Abrir explorador interativo" or a route of the list, which
 * it opens on).
 */
(function () {
  'use strict';
  var index = document.getElementById('api-index');
  var explorer = document.getElementById('api-explorer');
  var root = document.getElementById('swagger-ui');
  var opener = document.getElementById('api-explorer-open');
  if (!index || !explorer || !root || !opener) return;

  // ------------------------------------------------------------- search

  var search = document.getElementById('api-search');
  var count = document.getElementById('api-count');
  var none = document.getElementById('api-none');
  var groups = Array.prototype.map.call(index.querySelectorAll('.zorv-api-group'), function (g) {
    return {
      el: g,
      items: Array.prototype.map.call(g.querySelectorAll('li'), function (li) {
        return { el: li, text: li.textContent.replace(/\s+/g, ' ').toLowerCase() };
      })
    };
  });
  var total = groups.reduce(function (n, g) { return n + g.items.length; }, 0);
  var routes = function (n) { return n === 1 ? '1 rota' : n + ' rotas'; };

  function filter() {
    var words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    var shown = 0;
    groups.forEach(function (g) {
      var inGroup = 0;
      g.items.forEach(function (it) {
        var match = words.every(function (w) { return it.text.indexOf(w) >= 0; });
        it.el.hidden = !match;
        if (match) inGroup++;
      });
      g.el.hidden = inGroup === 0;
      shown += inGroup;
    });
    none.hidden = shown > 0;
    count.textContent = words.length ? routes(shown) + ' de ' + total : routes(total);
  }
  search.addEventListener('input', filter);
  count.textContent = routes(total);

  // ------------------------------------------------------------- explorer

  var loading = null;
  var ui = null;
  var ready = false;
  var wanted = null;  // the route to open once the document is shown: [tag, operationId]

  function load(tag, src, attrs) {
    return new Promise(function (resolve, reject) {
      var el = document.createElement(tag);
      Object.keys(attrs).forEach(function (k) { el[k] = attrs[k]; });
      el.onload = resolve;
      el.onerror = function () { reject(new Error(src)); };
      (tag === 'link' ? document.head : document.body).appendChild(el);
    });
  }

  function loadExplorer() {
    if (!loading) {
      var style = opener.getAttribute('data-explorer-style');
      var script = opener.getAttribute('data-explorer-script');
      loading = Promise.all([
        load('link', style, { rel: 'stylesheet', href: style }),
        load('script', script, { src: script, async: true })
      ]).catch(function (err) { loading = null; throw err; });
    }
    return loading;
  }

  function build() {
    ui = window.SwaggerUIBundle({
      url: root.getAttribute('data-url'),
      domNode: root,
      deepLinking: true,
      docExpansion: 'none',
      defaultModelsExpandDepth: 0,
      // Swagger UI titles the document with an <h1> of its own and its sections with <h3>:
      // under the page's heading the title reads as a second level, so the outline goes on
      // one step at a time.
      onComplete: function () {
        Array.prototype.forEach.call(root.querySelectorAll('.info .title'), function (h) {
          h.setAttribute('aria-level', '2');
        });
        ready = true;
        showWanted();
      },
      // "Try it out" calls go with this session's login (and the company picked in the top
      // bar), unless the caller typed headers of their own.
      requestInterceptor: function (req) {
        var own = ZORV.auth.authHeader();
        Object.keys(own).forEach(function (name) {
          if (!req.headers[name]) req.headers[name] = own[name];
        });
        return req;
      }
    });
  }

  // Opens the route's area and the route itself, and scrolls to it, as Swagger UI does for
  // its own deep links ("#/tag/operationId").
  function showWanted() {
    if (!ready || !wanted) return;
    var a = ui.layoutActions;
    var key = ['operations', wanted[0], wanted[1]];
    wanted = null;
    a.show(['operations-tag', key[1]], true);
    a.show(key, true);
    a.scrollTo(key);
    if (a.scrollToVirtualizedOperation) a.scrollToVirtualizedOperation(key);
  }

  // Opens the explorer; with a route ([tag, operationId]), on that route.
  function openExplorer(route) {
    wanted = route || null;
    index.hidden = true;
    explorer.hidden = false;
    opener.disabled = true;
    loadExplorer().then(function () {
      if (!ui) build();
      else showWanted();
    }, function () {
      ZORV.toast('Não foi possível carregar o explorador interativo.', 'danger');
      closeExplorer();
    }).then(function () { opener.disabled = false; });
    document.getElementById('api-explorer-close').focus();
  }

  function closeExplorer() {
    explorer.hidden = true;
    index.hidden = false;
    opener.focus();
  }

  opener.addEventListener('click', function () { openExplorer(null); });
  document.getElementById('api-explorer-close').addEventListener('click', closeExplorer);
  index.addEventListener('click', function (e) {
    var a = e.target.closest('a.zorv-api-op');
    if (!a || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
    e.preventDefault();
    openExplorer([a.getAttribute('data-tag'), a.getAttribute('data-operation')]);
  });
  // An address that names a route (a shared link, "#/tag/operationId") opens the explorer on
  // it. The route is opened here, not read by Swagger UI from the address: it warns about
  // every operation whose name has an underscore (all of ours).
  var linked = location.hash.match(/^#\/([^/]+)\/([^/]+)$/);
  if (linked) {
    history.replaceState(null, '', location.pathname + location.search);
    openExplorer([decodeURIComponent(linked[1]), decodeURIComponent(linked[2])]);
  }
})();
