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
