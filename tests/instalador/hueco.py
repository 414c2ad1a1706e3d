#!/usr/bin/env python3
"""Asks GET /estado of the print service every few milliseconds until the file
PARAR appears, then prints the longest time without an answer between two
answers, in milliseconds, and the versions seen in order.

    hueco.py PUERTO PARAR
"""
import json
import os
import sys
import time
import urllib.request

puerto, parar = sys.argv[1], sys.argv[2]
ultima = None
hueco = 0.0
versiones = []
fin = time.monotonic() + 600  # never more than the test's own bound
while not os.path.exists(parar) and time.monotonic() < fin:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{puerto}/estado", timeout=1) as r:
            v = json.loads(r.read()).get("version", "")
        ahora = time.monotonic()
        if ultima is not None:
            hueco = max(hueco, ahora - ultima)
        ultima = ahora
        if not versiones or versiones[-1] != v:
            versiones.append(v)
    except Exception:
        pass
    time.sleep(0.005)
print(f"{hueco * 1000:.0f} {' '.join(versiones)}")
