// posNativo: what a page shown in the program's window may ask of the
// program. The window injects this script into every document before the
// document's own scripts, with the program's version in place of the
// placeholder. Each call posts one JSON request through the host's
// window.chrome.webview.postMessage; the program answers by calling
// window.__posRespuesta(id, ok, valor) in the page.
(function () {
  'use strict';

  // WebView2 runs this in every frame. Frames inside the page (a payment
  // widget) keep their own links and window.open, and get no posNativo.
  if (window !== window.top) return;

  // A second injection, or a page that brought its own posNativo, keeps the
  // first one. Outside the program's window there is nothing to talk to.
  if ('posNativo' in window) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== 'function') return;

  // Taken now: the page's own scripts run later and may replace these.
  var publicar = webview.postMessage.bind(webview);
  var aJson = JSON.stringify;
  var URLNativa = window.URL;

  // Calls waiting for their reply, by request number; both live as long as
  // this document.
  var pendientes = new Map();
  var siguiente = 1;

  window.__posRespuesta = function (id, ok, valor) {
    var pendiente = pendientes.get(id);
    if (!pendiente) return;
    pendientes.delete(id);
    if (ok) {
      pendiente.resolver(valor);
    } else {
      pendiente.rechazar(new Error(valor));
    }
  };

  function pedir(metodo, datos) {
    var id = siguiente++;
    var texto;
    try {
      texto = aJson({id: id, metodo: metodo, datos: datos === undefined ? null : datos});
    } catch (e) {
      // Data that JSON cannot carry (a cycle, a BigInt) never reaches the
      // program, so no reply would ever settle the call.
      return Promise.reject(e);
    }
    return new Promise(function (resolver, rechazar) {
      pendientes.set(id, {resolver: resolver, rechazar: rechazar});
      try {
        publicar(texto);
      } catch (e) {
        pendientes.delete(id);
        rechazar(e);
      }
    });
  }

  var posNativo = Object.freeze({
    version: '__VERSION__',
    estado: function () {
      return pedir('estado', null);
    },
    // orden: {impresora, datos (Base64), id (optional ticket id)}. With an id
    // the result is {ok: true} or {ok: true, repetido: true}; without, null.
    imprimir: function (orden) {
      return pedir('imprimir', orden);
    },
    abrirFuera: function (url) {
      return pedir('abrirFuera', String(url));
    },
    buscar: function () {
      return pedir('buscar', null);
    },
    reintentar: function () {
      return pedir('reintentar', null);
    },
    usarServidor: function (direccion) {
      return pedir('usarServidor', String(direccion));
    },
  });
  window.posNativo = posNativo;

  function nada() {}

  // The absolute address that a reference leads to from this document, or
  // null when it cannot be resolved. <base> counts, as it does for the link.
  function resolver(referencia) {
    try {
      return new URLNativa(referencia, document.baseURI);
    } catch (e) {
      return null;
    }
  }

  // Links that leave the site, or ask for a window of their own, go to the
  // user's browser. Capture phase: the decision comes before the page's own
  // handlers, but a click that the page already handled is left to it.
  document.addEventListener(
    'click',
    function (evento) {
      if (evento.defaultPrevented) return;
      var objetivo = evento.target;
      if (!(objetivo instanceof Element)) return;
      var enlace = objetivo.closest('a[href]');
      if (!enlace || enlace.hasAttribute('download')) return;
      var destino = resolver(enlace.getAttribute('href'));
      if (!destino) return;  // unresolvable counts as the same origin
      var nuevaVentana = (enlace.getAttribute('target') || '').toLowerCase() === '_blank';
      if (!nuevaVentana && destino.origin === window.location.origin) return;
      evento.preventDefault();
      posNativo.abrirFuera(destino.href).catch(nada);
    },
    true
  );

  // window.open with an address opens it in the user's browser; without one
  // the page gets the browser's own function.
  var abrirOriginal = window.open;
  window.open = function (url) {
    if (url === undefined || url === null || String(url) === '') {
      return abrirOriginal.apply(window, arguments);
    }
    var destino = resolver(String(url));
    posNativo.abrirFuera(destino ? destino.href : String(url)).catch(nada);
    return null;
  };
})();
