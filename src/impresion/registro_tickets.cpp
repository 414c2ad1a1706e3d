#include "impresion/registro_tickets.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/formato.h"
#include "impresion/pedido.h"
#include "plataforma/archivos.h"
#include "plataforma/registro.h"

namespace pdv {

namespace {

// One line per event: "<estado> <milliseconds> <id> <sha-256 in hex>\n",
// estado E (started), I (printed) or F (failed). Ids hold no spaces.
std::string linea(char estado, std::int64_t ms, const std::string& id, const std::string& huella) {
    std::string l;
    l.reserve(4 + 20 + id.size() + huella.size());
    l += estado;
    l += ' ';
    l += std::to_string(ms);
    l += ' ';
    l += id;
    l += ' ';
    l += huella;
    l += '\n';
    return l;
}

bool esHuella(std::string_view h) {
    if (h.size() != 2 * crypto_hash_sha256_BYTES) return false;
    for (char c : h)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

struct Linea {
    char estado;
    std::int64_t ms;
    std::string id, huella;
};

// Nothing for a line that is not one of ours, such as the torn end of a
// write cut by a power failure.
std::optional<Linea> leerLinea(std::string_view l) {
    if (l.size() < 4 || (l[0] != 'E' && l[0] != 'I' && l[0] != 'F') || l[1] != ' ') return std::nullopt;
    l.remove_prefix(2);
    auto esp = l.find(' ');
    if (esp == std::string_view::npos) return std::nullopt;
    Linea r{};
    r.estado = l.data()[-2];
    auto [fin, ec] = std::from_chars(l.data(), l.data() + esp, r.ms);
    if (ec != std::errc() || fin != l.data() + esp || r.ms < 0) return std::nullopt;
    l.remove_prefix(esp + 1);
    esp = l.find(' ');
    if (esp == std::string_view::npos) return std::nullopt;
    r.id = std::string(l.substr(0, esp));
    r.huella = std::string(l.substr(esp + 1));
    if (!esIdDeTicket(r.id) || !esHuella(r.huella)) return std::nullopt;
    return r;
}

// The printer's name goes first with its length, so that no name and ticket
// can run into another pair.
std::string huellaDe(const std::string& impresora, std::string_view ticket) {
    static std::once_flag una;
    std::call_once(una, [] {
        if (sodium_init() < 0) std::abort();  // only without a source of randomness
    });
    crypto_hash_sha256_state s;
    crypto_hash_sha256_init(&s);
    std::string largo = std::to_string(impresora.size()) + ':';
    crypto_hash_sha256_update(&s, reinterpret_cast<const unsigned char*>(largo.data()), largo.size());
    crypto_hash_sha256_update(&s, reinterpret_cast<const unsigned char*>(impresora.data()), impresora.size());
    crypto_hash_sha256_update(&s, reinterpret_cast<const unsigned char*>(ticket.data()), ticket.size());
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&s, h);
    static const char hex[] = "0123456789abcdef";
    std::string r;
    for (unsigned char b : h) {
        r += hex[b >> 4];
        r += hex[b & 15];
    }
    return r;
}

constexpr std::int64_t vigenciaMs = std::chrono::duration_cast<std::chrono::milliseconds>(vigenciaDeUnId).count();

}  // namespace

std::string textoIdDeOtroTicket(const std::string& id) { return "El id «" + id + "» ya se usó para otro ticket."; }

std::string textoTicketIncierto(const std::string& id) {
    return "No se sabe si el ticket «" + id +
           "» se imprimió: revisa la impresora y, si falta, mándalo con otro id.";
}

std::string textoSinRegistro(const Error& causa) {
    return "No se imprimió: no se pudo anotar el ticket en el registro de tickets (" + causa.texto() + ").";
}

RegistroDeTickets::RegistroDeTickets(std::string ruta, Reloj reloj)
    : ruta_(std::move(ruta)), reloj_(reloj ? std::move(reloj) : Reloj([] { return std::chrono::system_clock::now(); })) {}

std::int64_t RegistroDeTickets::ahora() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(reloj_().time_since_epoch()).count();
}

Error RegistroDeTickets::abrir() {
    std::lock_guard<std::mutex> e(escritura_);
    {
        std::lock_guard<std::mutex> l(mu_);
        if (abierto_) return {};
    }
    std::unordered_map<std::string, Entrada> leidas;
    auto texto = leerArchivo(ruta_);
    if (!texto && !texto.error().es(errorNoExiste())) return texto.error();
    if (texto) {
        std::string_view resto = *texto;
        while (!resto.empty()) {
            auto fin = resto.find('\n');
            // A last line without its line feed was cut mid-write.
            if (fin == std::string_view::npos) break;
            auto l = leerLinea(resto.substr(0, fin));
            resto.remove_prefix(fin + 1);
            if (!l) continue;
            auto it = leidas.find(l->id);
            if (l->estado == 'E') {
                Entrada n;
                n.ms = l->ms;
                n.huella = l->huella;
                n.anotada = true;
                leidas[l->id] = std::move(n);
            } else if (it != leidas.end() && it->second.huella == l->huella) {
                if (l->estado == 'I')
                    it->second.estado = 'I';
                else
                    leidas.erase(it);  // a failed attempt binds nothing
            } else if (l->estado == 'I') {
                // A compacted file keeps printed ids without their start.
                Entrada n;
                n.estado = 'I';
                n.ms = l->ms;
                n.huella = l->huella;
                n.anotada = true;
                leidas[l->id] = std::move(n);
            }
        }
    }
    const std::int64_t t = ahora();
    std::erase_if(leidas, [t](const auto& par) { return t - par.second.ms >= vigenciaMs; });
    if (leidas.size() > maximoDeIds) {
        std::vector<std::pair<std::int64_t, std::string>> porEdad;
        for (const auto& [id, en] : leidas) porEdad.emplace_back(en.ms, id);
        std::sort(porEdad.begin(), porEdad.end());
        for (std::size_t i = 0; i + maximoDeIds < porEdad.size(); ++i) leidas.erase(porEdad[i].second);
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        entradas_ = std::move(leidas);
    }
    if (Error err = compactar()) return err;
    std::lock_guard<std::mutex> l(mu_);
    abierto_ = true;
    return {};
}

// Called with escritura_ held.
Error RegistroDeTickets::compactar() {
    std::string texto;
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (const auto& [id, en] : entradas_) {
            if (!en.anotada) continue;  // its start line is still to come
            texto += linea(en.estado, en.ms, id, en.huella);
            ++n;
        }
    }
    // Windows replaces no file that is open; after a failure the next line
    // opens the old file again.
    archivo_.reset();
    if (Error e = reemplazarDurable(ruta_, texto)) return e;
    auto a = abrirAnotaciones(ruta_);
    if (!a) {
        archivo_.reset();
        return a.error();
    }
    archivo_ = std::move(*a);
    lineas_ = n;
    return {};
}

Error RegistroDeTickets::anotar(char estado, std::int64_t ms, const std::string& id, const std::string& huella) {
    std::lock_guard<std::mutex> e(escritura_);
    if (!archivo_) {
        auto a = abrirAnotaciones(ruta_);
        if (!a) return a.error();
        archivo_ = std::move(*a);
    }
    if (Error err = archivo_->anotar(linea(estado, ms, id, huella))) return err;
    if (estado == 'E') {
        // Marked before any compaction, which keeps only what is in the file.
        std::lock_guard<std::mutex> l(mu_);
        if (auto it = entradas_.find(id); it != entradas_.end() && it->second.intento) it->second.anotada = true;
    }
    // Every ticket adds two lines; the file is rewritten before it grows
    // past a few times what the ids it remembers take.
    if (++lineas_ > 3 * maximoDeIds)
        if (Error err = compactar()) anotarf("No se pudo compactar el registro de tickets: %v", err);
    return {};
}

// Called with mu_ held, before a new id is added.
void RegistroDeTickets::hacerLugar(std::int64_t ahoraMs) {
    if (entradas_.size() < maximoDeIds) return;
    std::erase_if(entradas_,
                  [ahoraMs](const auto& par) { return !par.second.intento && ahoraMs - par.second.ms >= vigenciaMs; });
    while (entradas_.size() >= maximoDeIds) {
        auto viejo = entradas_.end();
        for (auto it = entradas_.begin(); it != entradas_.end(); ++it)
            if (!it->second.intento && (viejo == entradas_.end() || it->second.ms < viejo->second.ms)) viejo = it;
        if (viejo == entradas_.end()) return;  // all being printed now
        entradas_.erase(viejo);
    }
}

void RegistroDeTickets::terminar(const std::string& id, const std::shared_ptr<Intento>& intento,
                                 ResultadoDeTicket r) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entradas_.find(id);
    if (it != entradas_.end() && it->second.intento == intento) {
        if (r.desenlace == Desenlace::Impreso) {
            it->second.estado = 'I';
            it->second.intento.reset();
        } else {
            entradas_.erase(it);
        }
    }
    intento->terminado = true;
    intento->resultado = std::move(r);
    terminado_.notify_all();
}

ResultadoDeTicket RegistroDeTickets::imprimirUnaVez(const std::string& id, const std::string& impresora,
                                                    std::string_view ticket, const std::function<Error()>& imprimir) {
    const std::string huella = huellaDe(impresora, ticket);
    std::unique_lock<std::mutex> l(mu_);
    if (!abierto_) {
        l.unlock();
        if (Error e = abrir()) return {Desenlace::SinRegistro, e};
        l.lock();
    }
    const std::int64_t t = ahora();
    auto it = entradas_.find(id);
    if (it != entradas_.end() && !it->second.intento && t - it->second.ms >= vigenciaMs) {
        entradas_.erase(it);
        it = entradas_.end();
    }
    if (it != entradas_.end()) {
        if (it->second.huella != huella) return {Desenlace::OtroTicket, {}};
        if (it->second.estado == 'I') return {Desenlace::Repetido, {}};
        if (!it->second.intento) return {Desenlace::Incierto, {}};
        auto intento = it->second.intento;
        // The first request's delivery has bounds of its own; this waits for it.
        terminado_.wait(l, [&] { return intento->terminado; });
        if (intento->resultado.desenlace == Desenlace::Impreso) return {Desenlace::Repetido, {}};
        return intento->resultado;
    }
    hacerLugar(t);
    auto intento = std::make_shared<Intento>();
    Entrada n;
    n.ms = t;
    n.huella = huella;
    n.intento = intento;
    entradas_[id] = n;
    l.unlock();

    if (Error e = anotar('E', t, id, huella)) {
        ResultadoDeTicket r{Desenlace::SinRegistro, e};
        terminar(id, intento, r);
        return r;
    }

    Error fallo = imprimir();
    ResultadoDeTicket r{fallo ? Desenlace::Fallo : Desenlace::Impreso, fallo};
    terminar(id, intento, r);
    // The ticket's fate is known in this process whatever happens now; after
    // a crash a missing outcome reads as uncertain, which is the truth.
    if (Error e = anotar(fallo ? 'F' : 'I', t, id, huella))
        anotarf("No se pudo anotar en el registro de tickets cómo terminó %q: %v", id, e);
    return r;
}

}  // namespace pdv
