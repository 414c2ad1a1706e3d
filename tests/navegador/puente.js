// The page side of the window's bridge in headless Chromium: the script that
// the program injects (as pagina_de_prueba prints it) runs at document start
// under a stand-in window.chrome.webview that keeps the posted messages; the
// test answers with the program's own reply scripts.
//
// Usage: node puente.js <pagina_de_prueba>   (exit 77: skipped)
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const c = require('./comun');

const programa = process.argv[2];
if (!programa || !fs.existsSync(programa)) {
  console.error('Uso: node puente.js <ruta de pagina_de_prueba>');
  process.exit(2);
}
const {chromium, rutaChromium} = c.requisitos();
c.limite(120);

const VERSION = '0.3.1';

// What the page's first own script sees, before anything else of the page.
const paginaBase = `<!doctype html><html><head><meta charset="utf-8"><script>
  window.alEmpezar = {
    tiene: typeof window.posNativo === 'object',
    version: window.posNativo && window.posNativo.version,
    congelado: Object.isFrozen(window.posNativo),
  };
</script></head><body>
<a id="propio" href="/otra">misma sucursal</a>
<a id="blank" href="/otra?x=1" target="_blank">misma sucursal, ventana nueva</a>
<a id="BLANK" href="otra" target="_BLANK">ventana nueva en mayúsculas</a>
<a id="ajeno" href="OTRO/x?y=1#z">otro sitio</a>
<a id="anidado" href="OTRO/anidado"><span id="dentro">dentro de un enlace</span></a>
<a id="descarga" href="OTRO/archivo" download>descarga</a>
<a id="prevenido" href="OTRO/prevenido">prevenido por la página</a>
<a id="sinHref">sin dirección</a>
<a id="detenido" href="OTRO/detenido" onclick="event.stopPropagation(); window.clics.push({id: 'detenido', prevenido: event.defaultPrevented}); event.preventDefault()">la página corta el evento</a>
<a id="raro" href="http://[no-es-direccion">no se puede resolver</a>
<script>
  // The page's own handlers: one that prevents a click before the bridge
  // sees it (window, capture phase), one that notes what reached the end of
  // the event path and keeps every click from loading anything.
  window.clics = [];
  window.addEventListener('click', function (e) {
    if (e.target.id === 'prevenido') e.preventDefault();
  }, true);
  document.addEventListener('click', function (e) {
    window.clics.push({id: e.target.id, prevenido: e.defaultPrevented});
    if (e.target.id !== 'propio') e.preventDefault();
  });
</script></body></html>`;

async function principal() {
  const carpeta = c.carpetaTemporal();
  const web = await c.servidorDePaginas();
  const script = c.ayudante(programa, ['puente'], '');
  web.paginas.set('/', paginaBase.replaceAll('OTRO', web.otroOrigen));
  web.paginas.set('/otra', '<!doctype html><title>otra</title><p>otra página</p>');
  web.paginas.set('/propia', '<!doctype html><script>window.posNativo = {mio: true};</script><p>propia</p>');
  web.paginas.set('/vacia', '<!doctype html><p>vacía</p>');
  // A page with frames inside it, of its own site and of another, as a
  // payment widget would be.
  web.paginas.set(
    '/conMarcos',
    '<!doctype html><iframe id="propio" src="/marco"></iframe><iframe id="ajeno" src="OTRO/marco"></iframe>'.replace(
      'OTRO',
      web.otroOrigen
    )
  );
  web.paginas.set(
    '/marco',
    `<!doctype html><a id="fuera" href="${web.otroOrigen}/x">otro sitio</a><script>
      window.clics = [];
      document.addEventListener('click', function (e) {
        window.clics.push({prevenido: e.defaultPrevented});
        e.preventDefault();
      });
    </script>`
  );

  let contexto;
  const {caso, correr} = c.casos();
  try {
    contexto = await c.abrirNavegador(chromium, rutaChromium, carpeta);
    const ventanasNuevas = [];
    contexto.on('page', (p) => ventanasNuevas.push(p));

    // A page of the program's window: the stand-in, then the bridge.
    async function abrir(ruta = '/') {
      const p = await contexto.newPage();
      ventanasNuevas.length = 0;
      await p.addInitScript({content: c.suplente});
      await p.addInitScript({content: script});
      await p.goto(web.origen + ruta);
      return p;
    }
    const mensajes = (p) => p.evaluate(() => window.__mensajes);
    const textos = async (p) => (await mensajes(p)).map((m) => m.texto);
    const responder = (p, id, ok, json) =>
      p.evaluate(`window.__posRespuesta && window.__posRespuesta(${id},${ok},${json})`);

    caso('posNativo existe, congelado y con la versión antes de los scripts de la página', async () => {
      const p = await abrir();
      assert.deepEqual(await p.evaluate(() => window.alEmpezar), {tiene: true, version: VERSION, congelado: true});
      const r = await p.evaluate(() => {
        'use strict';
        const antes = posNativo.estado;
        let cambio = 'no';
        try {
          posNativo.estado = () => 1;
          cambio = 'sí';
        } catch (e) {
          // a frozen object refuses in strict code
        }
        return {cambio, igual: posNativo.estado === antes, miembros: Object.keys(posNativo).sort()};
      });
      assert.deepEqual(r, {
        cambio: 'no',
        igual: true,
        miembros: ['abrirFuera', 'buscar', 'estado', 'imprimir', 'reintentar', 'usarServidor', 'version'],
      });
      await p.close();
    });

    caso('cada llamada es un texto JSON con id 1, 2, 3… que vuelve a 1 en un documento nuevo', async () => {
      const p = await abrir();
      await p.evaluate(() => {
        posNativo.estado();
        posNativo.imprimir({impresora: 'Caja "1"', datos: 'G0A='});
        posNativo.abrirFuera(new URL('https://otro.example/a b'));
        posNativo.buscar();
        posNativo.reintentar();
        posNativo.usarServidor(8080);
        posNativo.imprimir();
      });
      const ms = await mensajes(p);
      assert.ok(ms.every((m) => m.tipo === 'string'), 'se publica texto, no objetos');
      assert.deepEqual(
        ms.map((m) => m.texto),
        [
          '{"id":1,"metodo":"estado","datos":null}',
          '{"id":2,"metodo":"imprimir","datos":{"impresora":"Caja \\"1\\"","datos":"G0A="}}',
          '{"id":3,"metodo":"abrirFuera","datos":"https://otro.example/a%20b"}',
          '{"id":4,"metodo":"buscar","datos":null}',
          '{"id":5,"metodo":"reintentar","datos":null}',
          '{"id":6,"metodo":"usarServidor","datos":"8080"}',
          '{"id":7,"metodo":"imprimir","datos":null}',
        ]
      );
      await p.reload();
      await p.evaluate(() => void posNativo.estado());
      assert.deepEqual(await textos(p), ['{"id":1,"metodo":"estado","datos":null}']);
      await p.close();
    });

    caso('las respuestas cumplen la promesa de su número; los números desconocidos no hacen nada', async () => {
      const p = await abrir();
      await p.evaluate(() => {
        window.resultados = {};
        const anotar = (n, pr) =>
          pr.then(
            (v) => (window.resultados[n] = {ok: true, v}),
            (e) => (window.resultados[n] = {ok: false, error: e instanceof Error, mensaje: e.message})
          );
        anotar(1, posNativo.estado());
        anotar(2, posNativo.imprimir({impresora: 'a', datos: 'AA=='}));
        anotar(3, posNativo.abrirFuera('https://a.example/'));
      });
      await responder(p, 99, true, 'null');
      await responder(p, 0, false, '"nada"');
      await responder(p, 3, false, '"esta página no puede pedirle eso al programa"');
      await responder(p, 1, true, '{"programa":"punto-de-venta","version":"0.3.1","impresoras":[]}');
      // A second reply to an answered number changes nothing.
      await responder(p, 1, false, '"tarde"');
      const r = await p.evaluate(() => window.resultados);
      assert.deepEqual(r, {
        1: {ok: true, v: {programa: 'punto-de-venta', version: '0.3.1', impresoras: []}},
        3: {ok: false, error: true, mensaje: 'esta página no puede pedirle eso al programa'},
      });
      await responder(p, 2, true, 'null');
      assert.deepEqual(await p.evaluate(() => window.resultados[2]), {ok: true, v: null});
      await p.close();
    });

    caso('datos que JSON no puede llevar rechazan la llamada sin publicar nada', async () => {
      const p = await abrir();
      const r = await p.evaluate(async () => {
        const ciclo = {};
        ciclo.yo = ciclo;
        const motivos = [];
        for (const d of [ciclo, {n: 10n}]) {
          await posNativo.imprimir(d).catch((e) => motivos.push(e instanceof TypeError));
        }
        posNativo.estado();
        return motivos;
      });
      assert.deepEqual(r, [true, true]);
      assert.deepEqual(await textos(p), ['{"id":3,"metodo":"estado","datos":null}']);
      await p.close();
    });

    caso('clics en enlaces: a otro sitio o a una ventana nueva van al navegador del usuario', async () => {
      const p = await abrir();
      const tabla = [
        {id: 'blank', sale: web.origen + '/otra?x=1'},
        {id: 'BLANK', sale: web.origen + '/otra'},
        {id: 'ajeno', sale: web.otroOrigen + '/x?y=1#z'},
        {id: 'dentro', sale: web.otroOrigen + '/anidado'},
        // The page's own handler stops the event at the link: the bridge
        // listens in the capture phase, before it.
        {id: 'detenido', sale: web.otroOrigen + '/detenido'},
        {id: 'descarga', sale: null},
        {id: 'prevenido', sale: null},
        {id: 'sinHref', sale: null},
        {id: 'raro', sale: null},
      ];
      const ids = [];
      for (const {id, sale} of tabla) {
        await p.evaluate(() => (window.__mensajes.length = 0));
        await p.click('#' + id);
        const ms = await textos(p);
        const ultimo = (await p.evaluate(() => window.clics)).at(-1);
        if (sale) {
          assert.equal(ms.length, 1, id + ': un pedido');
          const m = JSON.parse(ms[0]);
          ids.push(m.id);
          assert.deepEqual({metodo: m.metodo, datos: m.datos}, {metodo: 'abrirFuera', datos: sale}, id);
          assert.equal(ultimo.prevenido, true, id + ': el puente evitó la navegación');
        } else {
          assert.deepEqual(ms, [], id + ': el puente no se mete');
          assert.equal(ultimo.prevenido, id === 'prevenido', id);
        }
        assert.equal(p.url(), web.origen + '/', id + ': la ventana sigue donde estaba');
      }
      assert.equal(ventanasNuevas.length, 0, 'no se abrió ninguna ventana');
      assert.deepEqual(ids, [1, 2, 3, 4, 5], 'los números siguen de un clic al otro');
      // A same-origin link without a target loads inside the window.
      await Promise.all([p.waitForURL(web.origen + '/otra'), p.click('#propio')]);
      assert.equal(await p.evaluate(() => window.__mensajes.length), 0);
      await p.close();
    });

    caso('window.open: con dirección va al navegador del usuario y da null; sin dirección es el de siempre', async () => {
      const p = await abrir();
      const r = await p.evaluate(() => ({
        relativa: window.open('/relativa?q=1', '_blank'),
        absoluta: window.open('http://localhost:1/x'),
      }));
      assert.deepEqual(r, {relativa: null, absoluta: null});
      assert.deepEqual(await textos(p), [
        `{"id":1,"metodo":"abrirFuera","datos":"${web.origen}/relativa?q=1"}`,
        '{"id":2,"metodo":"abrirFuera","datos":"http://localhost:1/x"}',
      ]);
      assert.equal(ventanasNuevas.length, 0);
      const propia = await p.evaluate(() => {
        const sin = window.open();
        const vacia = window.open('');
        const ok = sin !== null && vacia !== null && typeof sin.close === 'function';
        sin.close();
        vacia.close();
        return ok;
      });
      assert.equal(propia, true, 'window.open() abrió una ventana');
      assert.equal(await p.evaluate(() => window.__mensajes.length), 2, 'sin pedidos al programa');
      await p.close();
    });

    caso('en un marco de la página no hace nada: ni posNativo, ni enlaces, ni window.open', async () => {
      const p = await abrir('/conMarcos');
      assert.equal(await p.evaluate(() => typeof window.posNativo), 'object', 'la página sí lo tiene');
      const marcos = p.frames().filter((f) => f !== p.mainFrame());
      assert.equal(marcos.length, 2);
      for (const m of marcos) {
        await m.waitForSelector('#fuera');
        const r = await m.evaluate(() => ({
          posNativo: 'posNativo' in window,
          respuesta: '__posRespuesta' in window,
          open: window.open.toString().includes('[native code]'),
        }));
        assert.deepEqual(r, {posNativo: false, respuesta: false, open: true}, m.url());
        await m.click('#fuera');
        assert.deepEqual(await m.evaluate(() => window.clics), [{prevenido: false}], m.url() + ': el clic es del marco');
        assert.deepEqual(await m.evaluate(() => window.__mensajes), [], m.url() + ': nada al programa');
      }
      assert.deepEqual(await mensajes(p), []);
      assert.equal(ventanasNuevas.length, 0);
      await p.close();
    });

    caso('una segunda inyección conserva la primera definición', async () => {
      const p = await abrir();
      const r = await p.evaluate((s) => {
        const antes = {posNativo: window.posNativo, respuesta: window.__posRespuesta, abrir: window.open};
        (0, eval)(s);
        return (
          antes.posNativo === window.posNativo &&
          antes.respuesta === window.__posRespuesta &&
          antes.abrir === window.open
        );
      }, script);
      assert.equal(r, true);
      // One listener, one counter: a click still makes one request, the next number.
      await p.evaluate(() => void posNativo.estado());
      await p.click('#ajeno');
      const ms = await textos(p);
      assert.equal(ms.length, 2);
      assert.equal(JSON.parse(ms[1]).id, 2);
      await p.close();
    });

    caso('una página que definió posNativo se queda con el suyo', async () => {
      const p = await contexto.newPage();
      await p.addInitScript({content: c.suplente});
      await p.goto(web.origen + '/propia');
      const r = await p.evaluate((s) => {
        (0, eval)(s);
        return {
          mio: window.posNativo.mio === true,
          respuesta: typeof window.__posRespuesta,
          open: window.open.toString().includes('[native code]'),
        };
      }, script);
      assert.deepEqual(r, {mio: true, respuesta: 'undefined', open: true});
      await p.close();
    });

    caso('fuera de la ventana del programa (sin window.chrome.webview) no hace nada', async () => {
      const p = await contexto.newPage();
      await p.addInitScript({content: script});
      await p.goto(web.origen + '/vacia');
      const r = await p.evaluate(() => ({
        posNativo: 'posNativo' in window,
        respuesta: '__posRespuesta' in window,
        open: window.open.toString().includes('[native code]'),
      }));
      assert.deepEqual(r, {posNativo: false, respuesta: false, open: true});
      await p.close();
    });

    if (!(await correr())) process.exitCode = 1;
  } finally {
    if (contexto) await contexto.close().catch(() => {});
    web.cerrar();
    fs.rmSync(carpeta, {recursive: true, force: true});
  }
}

principal().catch((e) => {
  console.error(e);
  process.exit(1);
});
