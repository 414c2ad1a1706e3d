// The cash-register program for the point-of-sale pages: one API whether the
// page runs inside the program's window (over posNativo) or in an ordinary
// browser (over the print service on 127.0.0.1).
//
//   import {crearCliente} from '@puntodeventa/cliente-caja';
//   const caja = crearCliente();
//   await caja.imprimir('Cocina', bytes);

const SERVICIO = 'http://127.0.0.1:17777';

export class ErrorDeCaja extends Error {
  constructor(mensaje, detalles = {}) {
    super(mensaje);
    this.name = new.target.name;
    // The HTTP status, when the print service answered (0 inside the window).
    this.codigo = detalles.codigo || 0;
  }
}
// The program refuses this page (an origin not allowed, or a page of the
// window that is not the branch server's).
export class ErrorNoAutorizado extends ErrorDeCaja {}
// The print service does not answer on this computer.
export class ErrorSinPrograma extends ErrorDeCaja {}
// No printer of that name on this computer.
export class ErrorSinImpresora extends ErrorDeCaja {}
// The printer said it cannot print: nothing of the ticket was sent.
// `estado` is "sin_papel", "tapa_abierta", "error" or "fuera_de_linea".
export class ErrorImpresoraNoLista extends ErrorDeCaja {
  constructor(mensaje, detalles = {}) {
    super(mensaje, detalles);
    this.estado = detalles.estado || 'error';
  }
}
// An earlier attempt with this id was cut off: whether it printed is unknown.
export class ErrorIncierto extends ErrorDeCaja {
  constructor(mensaje, detalles = {}) {
    super(mensaje, detalles);
    this.id = detalles.id || '';
  }
}
// The id was already used for another ticket (another printer or other bytes).
export class ErrorIdUsado extends ErrorDeCaja {}

const ID_VALIDO = /^[A-Za-z0-9._:-]{1,128}$/;

// A v4 UUID; crypto.randomUUID exists only in secure contexts, and a page of
// the branch server is usually plain http on the shop's network.
export function nuevoId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const b = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function aBase64(bytes) {
  let binario = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binario += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binario);
}

function datosDelTicket(bytes) {
  if (typeof bytes === 'string') return bytes;
  if (bytes instanceof Uint8Array) return aBase64(bytes);
  if (bytes instanceof ArrayBuffer) return aBase64(new Uint8Array(bytes));
  if (ArrayBuffer.isView(bytes)) return aBase64(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  throw new TypeError('El ticket va como Uint8Array o como texto en Base64.');
}

// Texts of the program's refusals, the same inside the window and in replies.
const ESTADO_POR_TEXTO = [
  ['no tiene papel', 'sin_papel'],
  ['tiene la tapa abierta', 'tapa_abierta'],
  ['tiene un error', 'error'],
  ['está fuera de línea', 'fuera_de_linea'],
];

// The window rejects with the program's text only; it names the case.
function errorDeLaVentana(e, id) {
  const m = String((e && e.message) || e);
  if (m === 'esta página no puede pedirle eso al programa') return new ErrorNoAutorizado(m);
  if (m === 'esa impresora no está en esta computadora') return new ErrorSinImpresora(m);
  if (m.startsWith('No se sabe si el ticket')) return new ErrorIncierto(m, {id});
  if (/^El id «.*» ya se usó/.test(m)) return new ErrorIdUsado(m);
  if (m.startsWith('No se pudo imprimir: la impresora «')) {
    for (const [texto, estado] of ESTADO_POR_TEXTO) {
      if (m.endsWith('» ' + texto + '.')) return new ErrorImpresoraNoLista(m, {estado});
    }
  }
  return new ErrorDeCaja(m);
}

function errorDeRespuesta(codigo, cuerpo, id) {
  const m = (cuerpo && typeof cuerpo.mensaje === 'string' && cuerpo.mensaje) || `El programa contestó ${codigo}.`;
  const d = {codigo, estado: cuerpo && cuerpo.estado, id};
  if (codigo === 403) return new ErrorNoAutorizado(m, d);
  if (codigo === 404) return new ErrorSinImpresora(m, d);
  if (codigo === 409) return cuerpo && cuerpo.incierto ? new ErrorIncierto(m, d) : new ErrorIdUsado(m, d);
  if (codigo === 502 && cuerpo && typeof cuerpo.estado === 'string') return new ErrorImpresoraNoLista(m, d);
  return new ErrorDeCaja(m, d);
}

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

export function crearCliente(opciones = {}) {
  const servicio = String(opciones.servicio || SERVICIO).replace(/\/+$/, '');
  const intentos = Math.max(1, opciones.intentos || 4);
  const espera = opciones.espera || 20000; // per attempt: a switched-off printer takes its time-out
  const pausa = opciones.pausa ?? 500;
  const nativo = () => (opciones.ventana === false ? null : globalThis.posNativo || null);

  // fetch to the service; the loopback hint lets browsers with local-network
  // protection ask once instead of refusing.
  async function pedir(ruta, init = {}) {
    const ctl = new AbortController();
    const t = setTimeout(() => ctl.abort(), espera);
    try {
      const r = await fetch(servicio + ruta, {...init, signal: ctl.signal, cache: 'no-store', targetAddressSpace: 'loopback'});
      let cuerpo = null;
      try {
        cuerpo = await r.json();
      } catch {
        cuerpo = null;
      }
      return {codigo: r.status, cuerpo};
    } finally {
      clearTimeout(t);
    }
  }

  // After a failed fetch: a refused page sees a network failure too (the
  // refusal carries no cross-origin headers). A request that needs no
  // permission tells the two apart.
  async function porQueFallo() {
    const ctl = new AbortController();
    const t = setTimeout(() => ctl.abort(), 3000);
    try {
      await fetch(servicio + '/', {mode: 'no-cors', cache: 'no-store', signal: ctl.signal, targetAddressSpace: 'loopback'});
      return new ErrorNoAutorizado('Esta página no está autorizada para imprimir en esta computadora.');
    } catch {
      return new ErrorSinPrograma('El programa de impresión no está funcionando en esta computadora.');
    } finally {
      clearTimeout(t);
    }
  }

  async function seLee(ruta) {
    try {
      return (await pedir(ruta)).codigo === 200;
    } catch {
      return false;
    }
  }

  async function estado() {
    const n = nativo();
    if (n) {
      try {
        return await n.estado();
      } catch (e) {
        throw errorDeLaVentana(e);
      }
    }
    let r;
    try {
      r = await pedir('/estado');
    } catch {
      throw await porQueFallo();
    }
    if (r.codigo !== 200) throw errorDeRespuesta(r.codigo, r.cuerpo);
    return r.cuerpo;
  }

  async function imprimir(impresora, bytes, {id} = {}) {
    if (id === undefined || id === null || id === '') id = nuevoId();
    if (!ID_VALIDO.test(id)) throw new TypeError('El id del ticket no sirve.');
    const pedido = {impresora: String(impresora), datos: datosDelTicket(bytes), id};
    const n = nativo();
    if (n) {
      try {
        const r = await n.imprimir(pedido);
        return {ok: true, repetido: !!(r && r.repetido), id};
      } catch (e) {
        throw errorDeLaVentana(e, id);
      }
    }
    const cuerpo = JSON.stringify(pedido);
    let ultimo = null;
    // The same id on every attempt: the program prints it once at most.
    for (let intento = 1; intento <= intentos; intento++) {
      let r = null;
      try {
        r = await pedir('/imprimir', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: cuerpo});
      } catch (e) {
        ultimo =
          e && e.name === 'AbortError'
            ? new ErrorSinPrograma('El programa de impresión no contestó a tiempo.')
            : await porQueFallo();
        // The service answers but the request failed: refused, or only a cut
        // connection? The status is readable only by an allowed page.
        if (ultimo instanceof ErrorNoAutorizado && !(await seLee('/estado'))) throw ultimo;
      }
      if (r) {
        if (r.codigo === 200) return {ok: true, repetido: !!(r.cuerpo && r.cuerpo.repetido), id};
        if (r.codigo !== 408) throw errorDeRespuesta(r.codigo, r.cuerpo, id);
        ultimo = errorDeRespuesta(r.codigo, r.cuerpo, id);
      }
      if (intento < intentos) await dormir(pausa * intento);
    }
    throw ultimo;
  }

  async function abrirFuera(url) {
    const n = nativo();
    if (n) {
      try {
        await n.abrirFuera(String(url));
        return;
      } catch (e) {
        throw errorDeLaVentana(e);
      }
    }
    const w = globalThis.open && globalThis.open(String(url), '_blank', 'noopener,noreferrer');
    if (w === undefined) throw new ErrorDeCaja('Esta página no puede abrir ligas.');
  }

  return {
    get enVentana() {
      return !!nativo();
    },
    estado,
    imprimir,
    abrirFuera,
  };
}

let porOmision = null;
const cliente = () => (porOmision ||= crearCliente());
export const estado = () => cliente().estado();
export const imprimir = (impresora, bytes, opciones) => cliente().imprimir(impresora, bytes, opciones);
export const abrirFuera = (url) => cliente().abrirFuera(url);
