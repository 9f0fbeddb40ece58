/* ZORV-PCM — API documentation page: the server's OpenAPI document shown by Swagger UI. */
(function () {
  'use strict';
  var root = document.getElementById('swagger-ui');
  if (!root || typeof window.SwaggerUIBundle !== 'function') return;
  window.SwaggerUIBundle({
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
})();
