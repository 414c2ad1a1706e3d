// The pages' client module (cliente-web/) in headless Chromium against the
// real corvel: a page of an allowed origin imports it and prints; a page of
// another origin, a stopped service and a connection cut after the ticket
// was printed each end as the module promises.
//
// Usage: node cliente.js <corvel>   (exit 77: skipped)
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const {abrirNavegador, carpetaTemporal, casos, esperar, get, limite, puertoLibre, requisitos} = require('./comun.js');

const corvel = process.argv[2];
if (!corvel || !fs.existsSync(corvel)) {
  console.error('Uso: node cliente.js <ruta de corvel>');
  process.exit(2);
}
const {chromium, rutaChromium} = requisitos();
limite(150);

const modulo = path.join(__dirname, '..', '..', 'cliente-web', 'index.js');

// The page: the module and nothing else; the cases call it through window.pdv.
function servirPaginas() {
  const html =
    '<!doctype html><meta charset="utf-8"><title>caja</title><script type="module">' +
    "import * as m from '/cliente-web/index.js'; window.pdv = m; window.listo = true;</script>";
  const s = http.createServer((req, res) => {
    const ruta = req.url.split('?')[0];
    if (ruta === '/') {
      res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'}).end(html);
    } else if (ruta === '/cliente-web/index.js') {
      res.writeHead(200, {'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store'});
      res.end(fs.readFileSync(modulo));
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => s.listen(0, '127.0.0.1', () => resolve(s)));
}

// Between the browser and corvel: passes everything, except that once armed
// it lets the next print reach corvel and then cuts the connection before
// the reply, as a network failure after printing does.
function intermediario(puertoDestino) {
  let armado = false;
  let propio = null;
  const s = net.createServer((cliente) => {
    let cortar = false;
    const destino = net.connect(puertoDestino, '127.0.0.1');
    cliente.on('data', (d) => {
      if (process.env.PDV_VERBOSO) console.log('>> ' + d.toString('latin1').split('\r\n')[0]);
      if (armado && d.toString('latin1').startsWith('POST /imprimir')) {
        armado = false;
        cortar = true;
      }
      // corvel answers only requests addressed to itself.
      destino.write(Buffer.from(d.toString('latin1').replace(propio, 'Host: 127.0.0.1:' + puertoDestino), 'latin1'));
    });
    destino.on('data', (d) => {
      if (cortar) {
        cliente.destroy();
        destino.destroy();
      } else {
        cliente.write(d);
      }
    });
    const fin = () => {
      cliente.destroy();
      destino.destroy();
    };
    cliente.on('error', fin).on('close', fin);
    destino.on('error', fin).on('close', fin);
  });
  return new Promise((resolve) =>
    s.listen(0, '127.0.0.1', () => {
      propio = new RegExp('Host: 127\\.0\\.0\\.1:' + s.address().port, 'i');
      resolve({servidor: s, puerto: s.address().port, armar: () => (armado = true)});
    })
  );
}

function arrancarCorvel(config, tickets, registro) {
  const p = childProcess.spawn(corvel, ['--config=' + config, '--prueba=' + tickets], {stdio: ['ignore', 'pipe', 'pipe']});
  p.stdout.on('data', (d) => (registro.texto += d));
  p.stderr.on('data', (d) => (registro.texto += d));
  return p;
}

function ticket() {
  const b = Buffer.alloc(300);
  for (let i = 0; i < b.length; i++) b[i] = (i * 7) & 0xff;
  return b;
}

async function principal() {
  const tmp = carpetaTemporal();
  const tickets = path.join(tmp, 'tickets');
  const registro = {texto: ''};
  let servicio = null;
  let navegador = null;
  const cerrar = [];
  const {caso, correr} = casos();
  try {
    const paginas = await servirPaginas();
    cerrar.push(() => paginas.close());
    const puertoPaginas = paginas.address().port;
    // The same server is two origins: the allowed one and another.
    const permitido = 'http://localhost:' + puertoPaginas;
    const ajeno = 'http://127.0.0.1:' + puertoPaginas;

    const puerto = await puertoLibre();
    const config = path.join(tmp, 'corvel.json');
    fs.writeFileSync(
      config,
      JSON.stringify({puerto, origenes: [permitido]}, null, 2) + '\n'
    );
    servicio = arrancarCorvel(config, tickets, registro);
    const base = 'http://127.0.0.1:' + puerto;
    await esperar(async () => (await get(base + '/')).estado === 200, 10000, 'corvel en ' + base);
    const medio = await intermediario(puerto);
    cerrar.push(() => medio.servidor.close());

    navegador = await abrirNavegador(chromium, rutaChromium, tmp);
    async function pagina(origen) {
      const p = await navegador.newPage();
      await p.goto(origen + '/');
      await p.waitForFunction(() => window.listo === true, null, {timeout: 10000});
      return p;
    }
    // Runs one call of the module in the page; the outcome as plain data.
    async function llamar(p, servicioUrl, cuerpo, arg) {
      return p.evaluate(
        async ([servicioUrl, cuerpo, arg]) => {
          const caja = window.pdv.crearCliente({servicio: servicioUrl, intentos: 3, pausa: 100, espera: 5000});
          try {
            const valor = await new Function('caja', 'm', 'arg', 'return (async () => {' + cuerpo + '})()')(
              caja,
              window.pdv,
              arg
            );
            return {valor};
          } catch (e) {
            const clases = ['ErrorNoAutorizado', 'ErrorSinPrograma', 'ErrorSinImpresora', 'ErrorImpresoraNoLista',
              'ErrorIncierto', 'ErrorIdUsado', 'ErrorDeCaja'];
            return {
              error: clases.find((c) => e instanceof window.pdv[c]) || String(e),
              mensaje: e.message,
              estado: e.estado,
              esDeCaja: e instanceof window.pdv.ErrorDeCaja,
            };
          }
        },
        [servicioUrl, cuerpo, arg]
      );
    }
    const impresos = () => (fs.existsSync(tickets) ? fs.readdirSync(tickets).sort() : []);
    const bien = await pagina(permitido);

    caso('el estado llega con el catálogo', async () => {
      const r = await llamar(bien, base, 'return caja.estado();');
      assert.equal(r.valor.programa, 'corvel-impresion');
      assert.ok(r.valor.impresoras.some((i) => i.nombre === 'Archivo de prueba'), JSON.stringify(r));
    });

    caso('imprime los bytes tal cual, de un Uint8Array y de texto Base64, con un id hecho para cada ticket', async () => {
      const antes = impresos();
      const t = ticket();
      const a = await llamar(bien, base, "return caja.imprimir('Archivo de prueba', new Uint8Array(arg));", [...t]);
      const b = await llamar(bien, base, "return caja.imprimir('Archivo de prueba', arg);", t.toString('base64'));
      assert.equal(a.valor.ok, true, JSON.stringify(a));
      assert.equal(a.valor.repetido, false);
      assert.match(a.valor.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.notEqual(a.valor.id, b.valor.id, 'un id por ticket');
      const nuevos = impresos().filter((f) => !antes.includes(f));
      assert.equal(nuevos.length, 2, 'dos tickets: ' + nuevos);
      for (const f of nuevos) assert.ok(fs.readFileSync(path.join(tickets, f)).equals(t), 'bytes iguales en ' + f);
    });

    caso('los errores se distinguen por su clase', async () => {
      const tabla = [
        ["return caja.imprimir('No existe', new Uint8Array([1]));", 'ErrorSinImpresora', /ya no está en esta computadora/],
        ["return caja.imprimir('Archivo de prueba', new Uint8Array([1]), {id: 'con espacio'});", 'TypeError: El id del ticket no sirve.', null],
      ];
      for (const [cuerpo, clase, mensaje] of tabla) {
        const r = await llamar(bien, base, cuerpo);
        assert.equal(r.error, clase, cuerpo + ' → ' + JSON.stringify(r));
        if (mensaje) assert.match(r.mensaje, mensaje);
      }
    });

    caso('una página de otro origen recibe ErrorNoAutorizado y no imprime', async () => {
      const antes = impresos();
      const p = await pagina(ajeno);
      const e = await llamar(p, base, 'return caja.estado();');
      const i = await llamar(p, base, "return caja.imprimir('Archivo de prueba', new Uint8Array([1,2,3]));");
      await p.close();
      assert.equal(e.error, 'ErrorNoAutorizado', JSON.stringify(e));
      assert.equal(i.error, 'ErrorNoAutorizado', JSON.stringify(i));
      assert.ok(e.esDeCaja);
      assert.deepEqual(impresos(), antes);
    });

    caso('el mismo id dos veces imprime una sola; con otros bytes es ErrorIdUsado', async () => {
      const antes = impresos();
      const cuerpo = "return caja.imprimir('Archivo de prueba', new Uint8Array([9,8,7]), {id: arg});";
      const a = await llamar(bien, base, cuerpo, 'venta-1001');
      const b = await llamar(bien, base, cuerpo, 'venta-1001');
      assert.deepEqual(a.valor, {ok: true, repetido: false, id: 'venta-1001'}, JSON.stringify(a));
      assert.deepEqual(b.valor, {ok: true, repetido: true, id: 'venta-1001'}, JSON.stringify(b));
      const otro = await llamar(bien, base, "return caja.imprimir('Archivo de prueba', new Uint8Array([1]), {id: arg});", 'venta-1001');
      assert.equal(otro.error, 'ErrorIdUsado', JSON.stringify(otro));
      assert.equal(impresos().length, antes.length + 1);
    });

    caso('una conexión cortada después de imprimir se reintenta con el mismo id y no imprime dos veces', async () => {
      const antes = impresos();
      medio.armar();
      const r = await llamar(
        bien,
        'http://127.0.0.1:' + medio.puerto,
        "return caja.imprimir('Archivo de prueba', new Uint8Array([5,5,5]));"
      );
      assert.equal(r.valor && r.valor.ok, true, JSON.stringify(r));
      assert.equal(r.valor.repetido, true, 'el segundo intento encontró el ticket ya impreso');
      assert.equal(impresos().length, antes.length + 1, 'un solo ticket');
    });

    caso('sin el programa: ErrorSinPrograma después de reintentar', async () => {
      servicio.kill();
      await new Promise((r) => servicio.once('exit', r));
      servicio = null;
      const e = await llamar(bien, base, 'return caja.estado();');
      const i = await llamar(bien, base, "return caja.imprimir('Archivo de prueba', new Uint8Array([1]));");
      assert.equal(e.error, 'ErrorSinPrograma', JSON.stringify(e));
      assert.equal(i.error, 'ErrorSinPrograma', JSON.stringify(i));
    });

    return await correr();
  } finally {
    if (navegador) await navegador.close().catch(() => {});
    for (const c of cerrar) c();
    if (servicio) servicio.kill();
    if (process.env.PDV_VERBOSO) console.log('--- corvel ---\n' + registro.texto);
    fs.rmSync(tmp, {recursive: true, force: true});
  }
}

principal().then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exit(1);
  }
);
