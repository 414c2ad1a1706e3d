/*
 * Builds linked error records and reads them back: each record points to its cause, copies share
 * the record, and a null pointer means no error.
 */
#include "base/error.h"

namespace pdv {

namespace {
const std::string vacio;
}

Error Error::nuevo(std::string texto) {
    return Error(std::make_shared<const Datos>(Datos{std::move(texto), nullptr, false}));
}

Error detalle::conCausa(std::string textoCompleto, Error causa) {
    return Error(std::make_shared<const Error::Datos>(Error::Datos{std::move(textoCompleto), causa.d_, false}));
}

Error Error::deRed(std::string operacion, Error causa) {
    std::string t = std::move(operacion);
    if (causa) {
        t += ": ";
        t += causa.texto();
    }
    return Error(std::make_shared<const Datos>(Datos{std::move(t), causa.d_, true}));
}

const std::string& Error::texto() const { return d_ ? d_->texto : vacio; }

Error Error::causa() const { return d_ ? Error(d_->causa) : Error(); }

bool Error::es(const Error& otro) const {
    // Compares addresses, not texts, down the chain of causes. The loop ends at null before
    // comparing it, so an empty error on either side gives false.
    for (auto p = d_; p; p = p->causa)
        if (p == otro.d_) return true;
    return false;
}

}  // namespace pdv
