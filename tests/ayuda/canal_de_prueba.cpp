#include "canal_de_prueba.h"

#include <algorithm>

#include "actualizacion/firma.h"
#include "servicio/servidor.h"

namespace prueba {

CanalDePrueba::CanalDePrueba() {
    servidor_ = std::make_unique<ServidorCrudo>([this](const std::string& cabeza, ServidorCrudo::Conexion& c) {
        std::string ruta = rutaDe(cabeza);
        {
            std::lock_guard<std::mutex> l(m_);
            auto it = respuestas_.find(ruta);
            if (it != respuestas_.end()) {
                c.enviar(it->second);
                return;
            }
        }
        std::string nombre = ruta.substr(1);
        bool existe = !nombre.empty() && nombre.find('/') == std::string::npos && nombre.find("..") == std::string::npos &&
                      std::ranges::count(archivosEn(carpeta_.ruta()), nombre) > 0;
        if (!existe) {
            c.enviar(ServidorCrudo::respuesta("404 Not Found", "404 page not found\n"));
            return;
        }
        c.enviar(ServidorCrudo::respuesta("200 OK", leer(carpeta_ / nombre)));
    });
}

void CanalDePrueba::poner(const std::string& nombre, const std::string& bytes) { escribir(carpeta_ / nombre, bytes); }

void CanalDePrueba::responder(const std::string& ruta, const std::string& crudo) {
    std::lock_guard<std::mutex> l(m_);
    if (crudo.empty())
        respuestas_.erase(ruta);
    else
        respuestas_[ruta] = crudo;
}

std::vector<std::string> CanalDePrueba::pedidos() const {
    std::vector<std::string> r;
    for (const auto& p : servidor_->pedidos()) r.push_back(rutaDe(p));
    return r;
}

bool CanalDePrueba::pidio(const std::string& ruta) const { return std::ranges::count(pedidos(), ruta) > 0; }

void CanalDePrueba::firmarManifiesto(const std::string& privada, const std::string& manifiesto) {
    poner("version.json", manifiesto);
    poner("version.json.firma", pdv::aBase64(pdv::firmar(privada, manifiesto)) + "\n");
}

std::string CanalDePrueba::publicar(const std::string& privada, const std::string& archivo,
                                    const std::string& instalador, const std::string& caja,
                                    const std::string& version) {
    poner(archivo, instalador);
    std::string m = "{\n  \"version\": \"" + version + "\",\n  \"archivo\": \"" + archivo + "\",\n  \"sha256\": \"" +
                    huellaDe(instalador) + "\",\n  \"tamano\": " + std::to_string(instalador.size()) +
                    ",\n  \"caja\": \"" + caja + "\"\n}\n";
    firmarManifiesto(privada, m);
    return m;
}

std::string huellaDe(const std::string& bytes) {
    pdv::Sha256 h;
    h.agregar(bytes);
    return h.hex();
}

}  // namespace prueba
