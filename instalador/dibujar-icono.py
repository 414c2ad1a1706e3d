#!/usr/bin/env python3
"""Draws PuntoDeVenta.ico: a ticket coming out of a printer on a blue tile.
Sizes 16, 24, 32 and 48 as 32-bit bitmaps (what every Windows draws), 256 as PNG.
Usage: dibujar-icono.py SALIDA.ico"""
import struct
import sys
import zlib

AZUL_ARRIBA = (0x1E, 0x88, 0xE5)
AZUL_ABAJO = (0x15, 0x65, 0xC0)
BLANCO = (0xFF, 0xFF, 0xFF)
GRIS = (0x90, 0xA4, 0xAE)
OSCURO = (0x26, 0x32, 0x38)


def en_rectangulo_redondeado(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def en_ticket(x, y):
    if x < 0.27 or x > 0.73 or y < 0.16:
        return False
    # Torn bottom edge: a zigzag.
    periodo = 0.46 / 5
    fase = ((x - 0.27) % periodo) / periodo
    borde = 0.80 + 0.045 * (1 - abs(2 * fase - 1))
    return y <= borde


def color(x, y):
    """Colour and coverage (0 or 1) of the point (x, y) of the unit square."""
    if not en_rectangulo_redondeado(x, y, 0.03, 0.03, 0.97, 0.97, 0.18):
        return None
    c = tuple(int(a + (b - a) * y) for a, b in zip(AZUL_ARRIBA, AZUL_ABAJO))
    if en_ticket(x, y):
        c = BLANCO
        for y0, x1 in ((0.28, 0.66), (0.37, 0.66), (0.46, 0.60), (0.55, 0.52)):
            if 0.34 <= x <= x1 and y0 <= y <= y0 + 0.04:
                c = GRIS
        if 0.34 <= x <= 0.66 and 0.65 <= y <= 0.71:
            c = OSCURO
    # The printer's mouth, over the ticket's top.
    if en_rectangulo_redondeado(x, y, 0.17, 0.10, 0.83, 0.19, 0.045):
        c = OSCURO
    return c


def dibujar(n):
    """n*n pixels, RGBA, top row first; 4x4 samples per pixel."""
    m = 4
    filas = []
    for j in range(n):
        fila = []
        for i in range(n):
            r = g = b = a = 0
            for sj in range(m):
                for si in range(m):
                    c = color((i + (si + 0.5) / m) / n, (j + (sj + 0.5) / m) / n)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                fila.append((r // a, g // a, b // a, 255 * a // (m * m)))
            else:
                fila.append((0, 0, 0, 0))
        filas.append(fila)
    return filas


def bmp(filas):
    n = len(filas)
    cabecera = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixeles = b"".join(bytes((b, g, r, a)) for fila in reversed(filas) for (r, g, b, a) in fila)
    mascara = bytes(((n + 31) // 32) * 4 * n)  # transparency comes from alpha
    return cabecera + pixeles + mascara


def png(filas):
    n = len(filas)

    def trozo(tipo, datos):
        return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos) & 0xFFFFFFFF)

    crudo = b"".join(b"\0" + bytes(v for p in fila for v in p) for fila in filas)
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            trozo(b"IDAT", zlib.compress(crudo, 9)) + trozo(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    imagenes = [(n, bmp(dibujar(n))) for n in (16, 24, 32, 48)] + [(256, png(dibujar(256)))]
    salida = struct.pack("<HHH", 0, 1, len(imagenes))
    desplazamiento = 6 + 16 * len(imagenes)
    for n, datos in imagenes:
        salida += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(datos), desplazamiento)
        desplazamiento += len(datos)
    salida += b"".join(d for _, d in imagenes)
    with open(sys.argv[1] + ".nuevo", "wb") as f:
        f.write(salida)
    import os
    os.replace(sys.argv[1] + ".nuevo", sys.argv[1])


if __name__ == "__main__":
    main()
