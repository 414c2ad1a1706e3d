export type EstadoDeImpresora =
  | 'lista'
  | 'sin_papel'
  | 'tapa_abierta'
  | 'error'
  | 'fuera_de_linea'
  | 'no_responde'
  | 'desconocido';

export interface Impresora {
  nombre: string;
  tipo: string;
  predeterminada: boolean;
  estado: EstadoDeImpresora;
  poco_papel: boolean;
  /** System printers only: jobs still waiting in the system queue. */
  en_cola?: number;
}

export interface Estado {
  programa: string;
  version: string;
  sistema: string;
  impresoras: Impresora[];
}

export interface Impreso {
  ok: true;
  /** True when this id had already been printed: nothing was printed again. */
  repetido: boolean;
  /** The ticket's id, the given one or the one made for it. */
  id: string;
}

export interface OpcionesDelCliente {
  /** The print service, "http://127.0.0.1:17777" by default. */
  servicio?: string;
  /** Attempts of one print when the service cannot be reached (4). */
  intentos?: number;
  /** Milliseconds one attempt may take (20000). */
  espera?: number;
  /** Milliseconds before the second attempt, growing with each (500). */
  pausa?: number;
  /** false: always the print service, even inside the program's window. */
  ventana?: boolean;
}

export class ErrorDeCaja extends Error {
  /** The HTTP status when the print service answered; 0 inside the window. */
  codigo: number;
}
export class ErrorNoAutorizado extends ErrorDeCaja {}
export class ErrorSinPrograma extends ErrorDeCaja {}
export class ErrorSinImpresora extends ErrorDeCaja {}
export class ErrorImpresoraNoLista extends ErrorDeCaja {
  estado: 'sin_papel' | 'tapa_abierta' | 'error' | 'fuera_de_linea';
}
export class ErrorIncierto extends ErrorDeCaja {
  id: string;
}
export class ErrorIdUsado extends ErrorDeCaja {}

export interface Cliente {
  /** True inside the program's window. */
  readonly enVentana: boolean;
  estado(): Promise<Estado>;
  /**
   * Prints one ticket. `bytes` are the ticket's bytes, or their Base64 text.
   * Without an id one is made; a failed attempt is retried with the same id,
   * so the ticket is printed once at most.
   */
  imprimir(impresora: string, bytes: Uint8Array | ArrayBuffer | ArrayBufferView | string, opciones?: {id?: string}): Promise<Impreso>;
  /** Opens an address in the user's browser. */
  abrirFuera(url: string): Promise<void>;
}

export function crearCliente(opciones?: OpcionesDelCliente): Cliente;
export function nuevoId(): string;
export function estado(): Promise<Estado>;
export function imprimir(
  impresora: string,
  bytes: Uint8Array | ArrayBuffer | ArrayBufferView | string,
  opciones?: {id?: string},
): Promise<Impreso>;
export function abrirFuera(url: string): Promise<void>;
