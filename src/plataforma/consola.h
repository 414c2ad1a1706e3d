// The console a console program gets when nobody started it from a prompt.
#pragma once

namespace pdv {

// When this process is the only one on its console (started from Explorer,
// a shortcut, the Run key or a scheduled task), lets that console go, so
// no black window sits on the cashier's desktop where closing it would end
// the program. Started from a prompt, the console is shared and stays.
// Outputs that were files or pipes keep going there; output that went to
// the console goes nowhere. Does nothing where programs get no console.
void soltarConsolaPropia();

}  // namespace pdv
