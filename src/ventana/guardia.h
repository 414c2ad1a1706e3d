// The navigation guard: the window shows the current branch server and the
// program's own pages; documents of other sites go to the user's browser.
#pragma once

#include <string_view>

#include "base/error.h"

namespace pdv {

// True when a top-level document at `uri` must stay out of the window, with
// `servidor` the current server address (possibly empty). Addresses that are
// not http or https (own pages, about:blank, data:) always load.
[[nodiscard]] bool dejaLaVentana(std::string_view uri, std::string_view servidor);

// An address of a scheme the window neither shows nor opens (mailto:, tel:,
// any unknown one): all but http, https and the ones of own pages (about:,
// data:, blob:).
[[nodiscard]] bool esquemaAjeno(std::string_view uri);

// Only "http://" and "https://" addresses are opened outside (exact case).
[[nodiscard]] bool esLigaDeInternet(std::string_view url);

// "solo se abren ligas de internet", recognised by identity.
[[nodiscard]] const Error& errorSoloLigas();

}  // namespace pdv
