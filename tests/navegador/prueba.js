// The print service as a browser meets it. Headless Chromium opens a page of
// the point of sale at an allowed origin (http://localhost:5180); the page
// reads the status and prints a ticket with fetch, the browser sending its own
// preflight. The same page served from http://localhost:5181 must be refused.
//
// Usage: node prueba.js <corvel>   (exit 77: skipped, something is missing)
// PDV_CHROMIUM names the browser (/usr/bin/chromium); PDV_CAPTURA, when set,
// is a folder where the screenshots of the two pages are left.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const {esperar, get, puertoLibre} = require('./comun.js');

const SALTADA = 77;
const corvel = process.argv[2];
const rutaChromium = process.env.PDV_CHROMIUM || '/usr/bin/chromium';
const captura = process.env.PDV_CAPTURA || '';

function saltar(motivo) {
  console.log('Prueba saltada: ' + motivo);
  process.exit(SALTADA);
}

if (!corvel || !fs.existsSync(corvel)) {
  console.error('Uso: node prueba.js <ruta de corvel>');
  process.exit(2);
}
if (!fs.existsSync(rutaChromium)) saltar('no está Chromium (' + rutaChromium + ')');
let chromium;
try {
  ({chromium} = require('playwright-core'));
} catch (e) {
  saltar('falta playwright-core (npm ci en la carpeta de la prueba)');
}

// A broken run must end, not hang CTest until its own limit.
setTimeout(() => {
  console.error('La prueba no terminó en 90 segundos');
  process.exit(1);
}, 90000).unref();

// Serves the test page at 127.0.0.1:puerto (the browser reaches it as localhost).
function servirPagina(puerto) {
  const html = fs.readFileSync(path.join(__dirname, 'pagina.html'));
  const s = http.createServer((req, res) => {
    if (req.url.split('?')[0] !== '/') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
    res.end(html);
  });
  return new Promise((resolve, reject) => {
    s.once('error', (e) => reject(new Error('No se pudo servir la página en el puerto ' + puerto + ': ' + e.message)));
    s.listen(puerto, '127.0.0.1', () => resolve(s));
  });
}

function ticketEsperado() {
  const b = Buffer.alloc(256);
  for (let i = 0; i < 256; i++) b[i] = i;
  return b;
}

async function principal() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pdv-navegador-'));
  const tickets = path.join(tmp, 'tickets');
  let servicio, navegador;
  const paginas = [];
  let registro = '';
  try {
    const puerto = await puertoLibre();
    const config = path.join(tmp, 'corvel.json');
    fs.writeFileSync(config, JSON.stringify({puerto, origenes: ['http://localhost:5180']}, null, 2) + '\n');
    servicio = childProcess.spawn(corvel, ['--config=' + config, '--prueba=' + tickets], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    servicio.stdout.on('data', (d) => (registro += d));
    servicio.stderr.on('data', (d) => (registro += d));
    const base = 'http://127.0.0.1:' + puerto;
    await esperar(async () => (await get(base + '/')).estado === 200, 10000, 'corvel en ' + base);

    paginas.push(await servirPagina(5180), await servirPagina(5181));

    navegador = await chromium.launchPersistentContext(path.join(tmp, 'perfil'), {
      executablePath: rutaChromium,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });

    async function abrir(origen) {
      const pagina = await navegador.newPage();
      // What the browser asked the service, preflights included (DevTools
      // reports those as OPTIONS requests of their own).
      const pedidos = [];
      const cdp = await navegador.newCDPSession(pagina);
      await cdp.send('Network.enable');
      cdp.on('Network.requestWillBeSent', (e) => {
        if (e.request.url.startsWith(base + '/')) pedidos.push(e.request.method + ' ' + e.request.url.slice(base.length));
      });
      await pagina.goto(origen + '/?servicio=' + encodeURIComponent(base));
      await pagina.waitForFunction(() => window.resultado !== undefined, null, {timeout: 20000});
      const r = await pagina.evaluate(() => window.resultado);
      if (captura) await pagina.screenshot({path: path.join(captura, new URL(origen).port + '.png')});
      await pagina.close();
      return {r, pedidos};
    }

    // The allowed page reads the status and prints.
    const {r: bien, pedidos} = await abrir('http://localhost:5180');
    console.log('Página autorizada: ' + JSON.stringify(bien));
    console.log('Pedidos del navegador: ' + JSON.stringify(pedidos));
    // DevTools may report the preflight after the request it guards.
    assert.deepEqual(
      [...pedidos].sort(),
      ['GET /estado', 'OPTIONS /imprimir', 'POST /imprimir'],
      'el navegador preguntó antes de imprimir'
    );
    assert.equal(bien.estado, 200, 'GET /estado desde la página autorizada');
    assert.equal(bien.cuerpoEstado.programa, 'corvel-impresion');
    assert.ok(
      bien.cuerpoEstado.impresoras.some((i) => i.nombre === 'Archivo de prueba' && i.tipo === 'archivo'),
      'la lista de impresoras incluye "Archivo de prueba"'
    );
    assert.equal(bien.imprimir, 200, 'POST /imprimir desde la página autorizada');
    assert.deepEqual(bien.cuerpoImprimir, {ok: true});
    const archivos = fs.readdirSync(tickets);
    assert.equal(archivos.length, 1, 'un ticket en la carpeta de prueba: ' + archivos);
    assert.ok(archivos[0].endsWith('.bin'));
    assert.ok(fs.readFileSync(path.join(tickets, archivos[0])).equals(ticketEsperado()), 'el ticket llegó igual');

    // The same page from another origin gets nothing and prints nothing.
    const {r: mal} = await abrir('http://localhost:5181');
    console.log('Página ajena: ' + JSON.stringify(mal));
    assert.match(mal.errorEstado || '', /TypeError/, 'la página ajena no lee el estado');
    assert.match(mal.errorImprimir || '', /TypeError/, 'la página ajena no imprime');
    await esperar(
      () => registro.includes('Rechazado: la página http://localhost:5181 no está autorizada'),
      5000,
      'el rechazo en el registro de corvel'
    );
    assert.deepEqual(fs.readdirSync(tickets), archivos, 'la página ajena no dejó tickets');
    console.log('Bien.');
  } finally {
    if (navegador) await navegador.close().catch(() => {});
    for (const p of paginas) p.close();
    if (servicio) servicio.kill();
    console.log('--- corvel ---\n' + registro);
    fs.rmSync(tmp, {recursive: true, force: true});
  }
}

principal().then(
  () => process.exit(0),
  (e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exit(1);
  }
);
