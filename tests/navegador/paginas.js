// The program's own pages in headless Chromium, as the C++ code writes them
// (pagina_de_prueba), with the bridge's script injected at document start
// under a stand-in window.chrome.webview: every button and the address form
// pass exactly the record's text to posNativo, and no value becomes markup.
//
// Usage: node paginas.js <pagina_de_prueba>   (exit 77: skipped)
// PDV_NUBE is the cloud origin of the build; PDV_CAPTURA, when set, is a
// folder where screenshots of two pages are left.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./comun');

const programa = process.argv[2];
if (!programa || !fs.existsSync(programa)) {
  console.error('Uso: node paginas.js <ruta de pagina_de_prueba>');
  process.exit(2);
}
const nube = process.env.PDV_NUBE;
if (!nube) {
  console.error('Falta PDV_NUBE (el origen de la nube de esta compilación)');
  process.exit(2);
}
const captura = process.env.PDV_CAPTURA || '';
const {chromium, rutaChromium} = c.requisitos();
c.limite(120);

// Texts that try to leave the place where they stand.
const hostiles = [
  'a"b',
  "a'b",
  '<b>negrita</b><img src=x onerror="window.roto=1">',
  '</script><script>window.roto=1</script>',
  '"><script>window.roto=1</script>',
  "');window.roto=1;//",
  '");window.roto=1;//',
  '\\',
  '\\"',
  '\\u0022',
  '<!--',
  '--><!--',
  '&amp; &lt;',
  'a\u2028b\u2029c',
  '${window.roto=1}`',
  'ñandú €',
  'http://192.168.1.10:8080',
];

function pagina(registro) {
  return c.ayudante(programa, [], JSON.stringify(registro));
}

async function principal() {
  const carpeta = c.carpetaTemporal();
  const web = await c.servidorDePaginas();
  const script = c.ayudante(programa, ['puente'], '');
  let contexto;
  const {caso, correr} = c.casos();
  let n = 0;
  try {
    contexto = await c.abrirNavegador(chromium, rutaChromium, carpeta);

    // Shows the record as the window would: a document of its own with the
    // bridge injected before anything of the page.
    async function mostrar(registro) {
      const ruta = '/p' + ++n;
      web.paginas.set(ruta, pagina(registro));
      const p = await contexto.newPage();
      await p.addInitScript({content: c.suplente});
      await p.addInitScript({content: script});
      await p.goto(web.origen + ruta);
      // Survives only while the same document is shown.
      await p.evaluate(() => (window.mismoDocumento = true));
      return p;
    }
    // The requests posted since the last call, read back from JSON.
    async function pedidos(p) {
      const ms = await p.evaluate(() => window.__mensajes.splice(0));
      for (const m of ms) assert.equal(m.tipo, 'string');
      return ms.map((m) => {
        const {metodo, datos} = JSON.parse(m.texto);
        return {metodo, datos};
      });
    }
    // Tags, classes, ids and attribute names of the whole document.
    const esqueleto = (p) =>
      p.evaluate(() =>
        [...document.querySelectorAll('*')].map(
          (e) => e.tagName + '[' + [...e.attributes].map((a) => a.name).join(' ') + ']'
        )
      );

    caso('el documento: idioma, título, orden de los elementos y foco en el campo', async () => {
      const p = await mostrar({
        titulo: 'Título',
        texto: 'Texto',
        error: 'Error',
        servidores: ['http://a', 'http://b'],
        direccion: '10.0.0.1',
        pide_direccion: true,
        reintentar: true,
        buscar: true,
        nube: true,
        esperando: true,
      });
      const r = await p.evaluate(() => ({
        lang: document.documentElement.lang,
        titulo: document.title,
        hijos: [...document.querySelector('body > main').children].map((e) =>
          [e.tagName, e.className, e.textContent].join('|')
        ),
        giroOculto: document.querySelector('.giro').getAttribute('aria-hidden'),
        campo: [document.activeElement.id, document.activeElement.placeholder],
        botones: [...document.querySelectorAll('main > div.fila:last-child button')].map(
          (b) => b.className + '|' + b.textContent
        ),
      }));
      assert.deepEqual(r, {
        lang: 'es',
        titulo: 'Punto de venta',
        hijos: [
          'DIV|giro|',
          'H1||Título',
          'P||Texto',
          'P|error|Error',
          'DIV|fila|http://ahttp://b',
          'FORM|fila|Conectar',
          'DIV|fila|ReintentarBuscar en la redUsar la nube',
        ],
        giroOculto: 'true',
        campo: ['direccion', 'Por ejemplo 192.168.1.10:8080'],
        botones: ['otro|Reintentar', 'otro|Buscar en la red', 'otro|Usar la nube'],
      });
      await p.close();
    });

    caso('solo título y espera: el indicador, el título y una fila vacía', async () => {
      const p = await mostrar({titulo: 'Conectando…', esperando: true});
      const hijos = await p.evaluate(() =>
        [...document.querySelector('main').children].map((e) => e.tagName + '.' + e.className + ':' + e.innerHTML)
      );
      assert.deepEqual(hijos, ['DIV.giro:', 'H1.:Conectando…', 'DIV.fila:']);
      await p.close();
    });

    caso('los tres botones y la nube', async () => {
      const p = await mostrar({titulo: 'No contesta', reintentar: true, buscar: true, nube: true});
      for (const etiqueta of ['Reintentar', 'Buscar en la red', 'Usar la nube']) {
        await p.getByRole('button', {name: etiqueta, exact: true}).click();
      }
      assert.deepEqual(await pedidos(p), [
        {metodo: 'reintentar', datos: null},
        {metodo: 'buscar', datos: null},
        {metodo: 'usarServidor', datos: nube},
      ]);
      await p.close();
    });

    const base = {titulo: 'x', texto: 'x', error: 'x', servidores: ['x', 'x'], direccion: 'x', pide_direccion: true};
    let esqueletoBase;
    caso('cada valor llega entero al programa y nada de él se vuelve marcado', async () => {
      const pb = await mostrar(base);
      esqueletoBase = await esqueleto(pb);
      await pb.close();
      for (const v of hostiles) {
        const p = await mostrar({...base, titulo: v, texto: v, error: v, servidores: ['primero', v], direccion: v});
        const donde = 'con ' + JSON.stringify(v);
        assert.deepEqual(await esqueleto(p), esqueletoBase, 'la forma del documento ' + donde);
        const vistos = await p.evaluate(() => ({
          textos: [
            ...document.querySelectorAll('h1, p'),
            ...document.querySelector('main > div.fila').querySelectorAll('button'),
          ].map((e) => e.textContent),
          campo: document.getElementById('direccion').value,
          roto: window.roto,
        }));
        assert.deepEqual(vistos, {textos: [v, v, v, 'primero', v], campo: v, roto: undefined}, donde);

        await p.locator('main > div.fila').first().locator('button').nth(1).click();
        await p.locator('#direccion').press('Enter');
        await p.getByRole('button', {name: 'Conectar', exact: true}).click();
        assert.deepEqual(
          await pedidos(p),
          [
            {metodo: 'usarServidor', datos: v},
            {metodo: 'usarServidor', datos: v},
            {metodo: 'usarServidor', datos: v},
          ],
          donde
        );
        assert.equal(await p.evaluate(() => window.mismoDocumento), true, 'enviar no carga nada ' + donde);
        assert.equal(await p.evaluate(() => window.roto), undefined, donde);
        await p.close();
      }
    });

    caso('lo escrito en el campo va tal cual al pulsar Enter', async () => {
      const p = await mostrar({titulo: 'Escriba la dirección', direccion: '192.168.', pide_direccion: true});
      // Typed at once: the field has the focus when the page loads.
      await p.keyboard.press('End');
      await p.keyboard.type('1.10:8080 "</script>\\');
      await p.keyboard.press('Enter');
      assert.deepEqual(await pedidos(p), [{metodo: 'usarServidor', datos: '192.168.1.10:8080 "</script>\\'}]);
      assert.equal(await p.evaluate(() => window.mismoDocumento), true);
      await p.close();
    });

    if (captura) {
      caso('capturas', async () => {
        fs.mkdirSync(captura, {recursive: true});
        const paginas = {
          varios: {
            titulo: 'Hay más de una sucursal',
            texto: 'Elija el servidor de esta caja.',
            servidores: ['http://192.168.1.10:8080', 'http://192.168.1.11:8080'],
            buscar: true,
            nube: true,
          },
          'no-contesta': {
            titulo: 'El servidor no contesta',
            texto: 'http://192.168.1.10:8080',
            error: 'no se pudo conectar: conexión rechazada',
            direccion: '192.168.1.10:8080',
            pide_direccion: true,
            reintentar: true,
            buscar: true,
            nube: true,
          },
          conectando: {titulo: 'Conectando con la sucursal…', texto: 'http://192.168.1.10:8080', esperando: true},
        };
        for (const [nombre, registro] of Object.entries(paginas)) {
          const p = await mostrar(registro);
          await p.setViewportSize({width: 1280, height: 800});
          await p.screenshot({path: path.join(captura, nombre + '.png')});
          await p.close();
        }
      });
    }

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
