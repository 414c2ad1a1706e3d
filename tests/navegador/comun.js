// What the window's page tests share: the browser, a loopback page server,
// the stand-in for the program's side of window.chrome.webview, and a small
// runner of named cases.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const SALTADA = 77;

function saltar(motivo) {
  console.log('Prueba saltada: ' + motivo);
  process.exit(SALTADA);
}

// playwright-core and the browser, or exit 77 when one is missing.
function requisitos() {
  const rutaChromium = process.env.PDV_CHROMIUM || '/usr/bin/chromium';
  if (!fs.existsSync(rutaChromium)) saltar('no está Chromium (' + rutaChromium + ')');
  try {
    return {chromium: require('playwright-core').chromium, rutaChromium};
  } catch (e) {
    return saltar('falta playwright-core (npm ci en la carpeta de la prueba)');
  }
}

// A broken run must end, not hang CTest until its own limit.
function limite(segundos) {
  setTimeout(() => {
    console.error('La prueba no terminó en ' + segundos + ' segundos');
    process.exit(1);
  }, segundos * 1000).unref();
}

// Runs the test program (tests/ayuda/pagina_de_prueba.cpp).
function ayudante(programa, args, entrada) {
  const r = childProcess.spawnSync(programa, args, {input: entrada, encoding: 'utf8', timeout: 10000});
  if (r.status !== 0) throw new Error(programa + ' ' + args.join(' ') + ': ' + (r.stderr || r.error));
  return r.stdout;
}

// Serves pages on 127.0.0.1 from a table path → HTML that the test fills.
// The browser reaches the same server as http://localhost:<port> too, which
// is another origin.
async function servidorDePaginas() {
  const paginas = new Map();
  const s = http.createServer((req, res) => {
    const html = paginas.get(req.url.split('?')[0]);
    if (html === undefined) {
      res.writeHead(404, {'Content-Type': 'text/plain'}).end('no está');
      return;
    }
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
    res.end(html);
  });
  await new Promise((resolve, reject) => {
    s.once('error', reject);
    s.listen(0, '127.0.0.1', resolve);
  });
  const puerto = s.address().port;
  return {
    paginas,
    origen: 'http://127.0.0.1:' + puerto,
    otroOrigen: 'http://localhost:' + puerto,
    cerrar: () => s.close(),
  };
}

// The program's end of window.chrome.webview: postMessage keeps what the page
// posts (with its type, to see that it is text) in window.__mensajes.
const suplente = `
  window.__mensajes = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (m) { window.__mensajes.push({tipo: typeof m, texto: m}); },
  };
`;

async function abrirNavegador(chromium, rutaChromium, carpeta) {
  const contexto = await chromium.launchPersistentContext(path.join(carpeta, 'perfil'), {
    executablePath: rutaChromium,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      // No name is ever looked up: only loopback addresses and localhost.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
    ],
  });
  // A request that would leave the machine is refused before it goes.
  await contexto.route(/^(?!https?:\/\/(127\.0\.0\.1|localhost)[:/]).*/, (ruta) => {
    const url = ruta.request().url();
    if (url.startsWith('data:') || url.startsWith('about:')) return ruta.continue();
    console.error('Pedido fuera de la máquina bloqueado: ' + url);
    return ruta.abort();
  });
  return contexto;
}

function carpetaTemporal() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'pdv-paginas-'));
}

// A free loopback port (closed again: the caller binds it).
function puertoLibre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

// Polls `condicion` until it holds; fails after `ms` naming `que`.
async function esperar(condicion, ms, que) {
  const fin = Date.now() + ms;
  for (;;) {
    try {
      if (await condicion()) return;
    } catch {
      // not yet
    }
    if (Date.now() > fin) throw new Error('No llegó a tiempo: ' + que);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A GET with a 2 s limit: the status and the body as text.
function get(url) {
  return new Promise((resolve, reject) => {
    const r = http.get(url, (res) => {
      let cuerpo = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (cuerpo += d));
      res.on('end', () => resolve({estado: res.statusCode, cuerpo}));
    });
    r.on('error', reject);
    r.setTimeout(2000, () => r.destroy(new Error('sin respuesta')));
  });
}

// Named cases, run in order; every failure is reported, the exit status says
// whether any failed.
function casos() {
  const lista = [];
  return {
    // PDV_CASO, when set, keeps only the cases whose name holds it.
    caso: (nombre, fn) => {
      if (!process.env.PDV_CASO || nombre.includes(process.env.PDV_CASO)) lista.push({nombre, fn});
    },
    correr: async () => {
      let fallas = 0;
      for (const {nombre, fn} of lista) {
        try {
          await fn();
          console.log('bien: ' + nombre);
        } catch (e) {
          fallas++;
          console.error('MAL: ' + nombre + '\n' + (e && e.stack ? e.stack : e));
        }
      }
      console.log(lista.length - fallas + ' de ' + lista.length + ' casos bien');
      return fallas === 0;
    },
  };
}

module.exports = {
  abrirNavegador,
  ayudante,
  carpetaTemporal,
  casos,
  esperar,
  get,
  limite,
  puertoLibre,
  requisitos,
  saltar,
  servidorDePaginas,
  suplente,
};
