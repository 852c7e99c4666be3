// The in-store price checker: an article's public price and the company's
// data, without login, through one component instance of its own that is
// bound at start to the company folder of the "V1FolderCia" setting.
#pragma once

#include <string>

#include "app/apireq/apireq.h"
#include "app/veltx/instance.h"
#include "pkg/json/value.h"
#include "pkg/result/result.h"

namespace velt::checadordeprecios {

// Start-up step, after the settings are read and the bridge knows the
// component: creates the checker's instance, binds it to the company folder
// as user "SUPER" and writes "OK" or "BAD" to standard output. A binding
// that fails disables nothing. When the instance cannot be created, writes
// the date, time and error text to standard error and fails: the process
// cannot serve the checker and must end.
Result<void> init();

// The instance and folder bound by Init (empty until it ran).
veltx::Instance instancia();
std::string checker_folder();

struct Checador {
  std::string Numartcodigo;
};

// The article's first row, its "preciopub" as text.
Result<Value> GetArticulo(const Checador& c, apireq::Req& req);
// The company's rfc, nombre, ciudad and estado (null when the ERP has none).
Result<Value> GetCia(const Checador& c, apireq::Req& req);

// The text form of a row value, as the checker shows a price.
std::string texto_de(const Value& v);

}  // namespace velt::checadordeprecios
