// The picture of an article: a file of the company's FOTOS folder, named by
// the article's data in the ERP, answered as a file rather than an envelope.
#pragma once

#include "app/sesion/sesion.h"
#include "net/context.h"

namespace velt::articulos {

// GET inventario/articulo/foto/:idupc. The file name comes only from the
// component's answer, never from the request, and is served only while it
// stays inside the FOTOS folder; a name that leads out of it is answered as
// a missing file and written to the log.
void getImagen(net::Context& c, sesion::Snapshot session);

}  // namespace velt::articulos
