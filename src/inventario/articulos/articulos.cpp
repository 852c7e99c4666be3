#include "inventario/articulos/articulos.h"

#include <optional>
#include <string>

#include "app/apireq/apireq.h"
#include "app/routekit/exchange.h"
#include "net/file_answer.h"

namespace velt::articulos {

namespace {

constexpr char kImagenLog[] = "Error Articulos.GetImagen(): ";

// The text under "foto" of the first row; nullopt when the article has no
// row, or a "foto" that is not a text.
std::optional<std::string> nombre_foto(const Value& rows) {
  const Array* list = rows.as_array();
  if (list == nullptr || list->empty()) return std::nullopt;
  const Object* row = list->front().as_object();
  const Value* foto = row != nullptr ? row->find("foto") : nullptr;
  const std::string* name = foto != nullptr ? foto->as_string() : nullptr;
  if (name == nullptr) return std::nullopt;
  return *name;
}

// The same answer as for a file that does not exist: a client learns
// nothing about what lies outside the folder.
void sin_foto(net::Context& c) {
  c.respond(404, "404 page not found", "text/plain; charset=utf-8");
}

}  // namespace

void getImagen(net::Context& c, sesion::Snapshot session) {
  apireq::Req req = apireq::Req::NewReq(c, std::move(session));
  const kit::ComponentCall get{ops::kArtsGet, {}, kImagenLog, kit::rows()};
  Result<Value> rows = kit::exchange(req, get, c.param("idupc"));
  if (!rows) {
    req.Answer(rows.error());
    return;
  }
  const std::optional<std::string> foto = nombre_foto(rows.value());
  if (!foto) {
    sin_foto(c);
    return;
  }
  const std::string fotos = req.sesion()->Folder + "/FOTOS";
  const std::optional<std::string> path = net::confined_path(fotos, *foto);
  if (!path) {
    req.log(kImagenLog, "foto fuera de la carpeta FOTOS, no se envia: " + *foto);
    sin_foto(c);
    return;
  }
  net::send_file(c, *path);
}

}  // namespace velt::articulos
