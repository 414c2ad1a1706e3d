#include "servicio/http_manejador.h"

#include <set>

#include "base/texto.h"

namespace pdv {

Manejador alMomento(Manejador::Funcion f) {
    return Manejador(std::move(f), [](const Peticion&) { return true; });
}

void Respuesta::poner(std::string nombre, std::string v) {
    for (auto& [n, val] : encabezados)
        if (igualesSinMayusculas(n, nombre)) {
            val = std::move(v);
            return;
        }
    encabezados.emplace_back(std::move(nombre), std::move(v));
}

std::string Respuesta::valor(std::string_view nombre) const {
    for (const auto& [n, v] : encabezados)
        if (igualesSinMayusculas(n, nombre)) return v;
    return {};
}

void Enrutador::agregar(const std::string& metodo, const std::string& ruta, Manejador m) {
    rutas_[ruta][metodo] = std::move(m);
}

const Manejador* Enrutador::buscar(const Peticion& p) const {
    auto it = rutas_.find(p.ruta());
    if (it == rutas_.end()) return nullptr;
    const auto& metodos = it->second;
    auto m = metodos.find(p.metodo());
    if (m == metodos.end() && p.metodo() == "HEAD") m = metodos.find("GET");
    return m == metodos.end() ? nullptr : &m->second;
}

void Enrutador::operator()(Peticion& p, Respuesta& r) const {
    if (const Manejador* m = buscar(p)) return (*m)(p, r);
    auto it = rutas_.find(p.ruta());
    if (it == rutas_.end()) {
        r.estado = 404;
        r.poner("Content-Type", "text/plain; charset=utf-8");
        r.poner("X-Content-Type-Options", "nosniff");
        r.cuerpo = "404 page not found\n";
        return;
    }
    std::set<std::string> permitidos;
    for (const auto& [nombre, _] : it->second) {
        permitidos.insert(nombre);
        if (nombre == "GET") permitidos.insert("HEAD");
    }
    std::string allow;
    for (const auto& n : permitidos) allow += (allow.empty() ? "" : ", ") + n;
    r.estado = 405;
    r.poner("Allow", allow);
    r.poner("Content-Type", "text/plain; charset=utf-8");
    r.poner("X-Content-Type-Options", "nosniff");
    r.cuerpo = "Method Not Allowed\n";
}

Manejador Enrutador::comoManejador() const {
    auto copia = std::make_shared<Enrutador>(*this);
    return Manejador([copia](Peticion& p, Respuesta& r) { (*copia)(p, r); },
                     [copia](const Peticion& p) {
                         const Manejador* m = copia->buscar(p);
                         return !m || m->alMomento(p);
                     });
}

}  // namespace pdv
