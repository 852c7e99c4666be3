#include "demo_company.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "company.h"
#include "component_support/sqlite.h"
#include "demo_catalog.h"
#include "demo_random.h"
#include "password.h"
#include "png_writer.h"
#include "schema.h"

namespace demo_erp {

namespace fs = std::filesystem;

namespace {

struct DemoUser {
  const char* numuser;
  const char* nombre;
  const char* password;
  bool supervisor;
  std::vector<const char*> permisos;
};

struct CompanyPlan {
  std::string folder_name, nomcia, rfccia, direccion, ciudad, estado, prefix;
  char code_digit;
  bool allow_negative, loyalty, pharmacy;
  std::vector<std::pair<const char*, const char*>> warehouses;
  uint64_t seed;
  int articles;
};

const std::vector<const char*> kAllPermissions = {"clientes",    "congelar", "inventario",
                                                  "movimientos", "precios",  "proveedores",
                                                  "tomainv",     "ventas"};

// Demo credentials only; DEMO.md lists them and says they must be changed.
const std::vector<DemoUser> kUsers = {
    {"1", "ADMINISTRADOR", "Super-1234", true, kAllPermissions},
    {"2",
     "VENDEDOR MOSTRADOR",
     "Ventas-1234",
     false,
     {"clientes", "inventario", "precios", "ventas"}},
    {"3", "ALMACENISTA", "Almacen-1234", false, {"inventario", "movimientos", "tomainv"}},
};

const std::vector<std::tuple<const char*, const char*, const char*>> kMovementTypes = {
    {"EA", "AJUSTE DE ENTRADA", "E"},     {"EC", "COMPRA", "E"},
    {"ED", "DEVOLUCION DE CLIENTE", "E"}, {"ET", "TRASPASO DE ENTRADA", "E"},
    {"SA", "AJUSTE DE SALIDA", "S"},      {"SM", "MERMA", "S"},
    {"ST", "TRASPASO DE SALIDA", "S"},    {"SV", "VENTA", "S"},
};

const std::vector<const char*> kFirstNames = {"JUAN", "MARIA",  "JOSE", "GUADALUPE", "LUIS",
                                              "ANA",  "CARLOS", "ROSA", "MIGUEL",    "LAURA"};
const std::vector<const char*> kLastNames = {"HERNANDEZ", "GARCIA", "MARTINEZ",  "LOPEZ",
                                             "GONZALEZ",  "PEREZ",  "RODRIGUEZ", "SANCHEZ"};
const std::vector<const char*> kSuppliers = {"DISTRIBUIDORA INDUSTRIAL DEL NORTE",
                                             "TORNILLERIA Y HERRAJES DEL BAJIO",
                                             "NADRO",
                                             "ACEROS Y PERFILES DE OCCIDENTE",
                                             "FARMACEUTICA NACIONAL",
                                             "PLASTICOS Y TUBERIAS",
                                             "MATERIALES ELECTRICOS DEL CENTRO",
                                             "LABORATORIOS DEL PACIFICO"};

std::string Ean13(char company_digit, int index) {
  std::string digits = "750";
  digits += company_digit;
  std::string number = std::to_string(index);
  digits += std::string(8 - number.size(), '0') + number;
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  digits += static_cast<char>('0' + (10 - sum % 10) % 10);
  return digits;
}

std::string Numbered(const std::string& prefix, int index, int width) {
  std::string number = std::to_string(index);
  return prefix +
         std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(number.size()))),
                     '0') +
         number;
}

void InsertBasics(component_support::Connection& db, const CompanyPlan& plan,
                  const std::string& cloud_url) {
  const std::vector<std::pair<const char*, std::string>> config = {
      {"nomcia", plan.nomcia},
      {"rfccia", plan.rfccia},
      {"direccion", plan.direccion},
      {"ciudad", plan.ciudad},
      {"estado", plan.estado},
      {"divisa", "P"},
      {"iva", "16"},
      {"permitirnegativos", plan.allow_negative ? "true" : "false"},
      {"veltnubeurl", cloud_url},
      {"modulolealtad", plan.loyalty ? "true" : "false"}};
  for (const auto& [key, value] : config) {
    db.Prepare("INSERT INTO config (key, value) VALUES (?, ?)").BindAll(key, value).Run();
  }
  for (const auto& [numalm, nomalm] : plan.warehouses) {
    db.Prepare("INSERT INTO almacenes (numalm, nomalm) VALUES (?, ?)")
        .BindAll(numalm, nomalm)
        .Run();
  }
  for (const DemoUser& user : kUsers) {
    PasswordHash hash = HashPassword(user.password);
    db.Prepare(
          "INSERT INTO usuarios (numuser, nombre, supervisor, salt, hash, iteraciones) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .BindAll(user.numuser, user.nombre, user.supervisor ? 1 : 0)
        .Bind(4, component_support::Blob{hash.salt})
        .Bind(5, component_support::Blob{hash.hash})
        .Bind(6, hash.iterations)
        .Run();
    for (const char* permiso : kAllPermissions) {
      bool allowed =
          std::find(user.permisos.begin(), user.permisos.end(), permiso) != user.permisos.end();
      db.Prepare("INSERT INTO permisos (numuser, permiso, permitido) VALUES (?, ?, ?)")
          .BindAll(user.numuser, permiso, allowed ? 1 : 0)
          .Run();
    }
  }
  for (const auto& [tipodoc, descrip, es] : kMovementTypes) {
    db.Prepare("INSERT INTO conceptos (tipodoc, descrip, es) VALUES (?, ?, ?)")
        .BindAll(tipodoc, descrip, es)
        .Run();
  }
  db.Prepare("INSERT INTO vendedores (numvend, nombre) VALUES ('1', 'MOSTRADOR'), ('2', 'RUTA')")
      .Run();
}

void InsertPeople(component_support::Connection& db, const CompanyPlan& plan, DemoRandom& random) {
  db.Prepare(
        "INSERT INTO clientes (numcli, nombre, telefono, email, rfc, idregimen, calle, numext, "
        "numint, colonia, ciudad, estado, cp, pais) VALUES ('0', 'PUBLICO EN GENERAL', '', '', "
        "'XAXX010101000', '616', '', '', '', '', ?, ?, '', 'MEXICO')")
      .BindAll(plan.ciudad, plan.estado)
      .Run();
  for (int i = 1; i <= 24; ++i) {
    std::string nombre = std::string(kFirstNames[random.Next() % kFirstNames.size()]) + " " +
                         kLastNames[random.Next() % kLastNames.size()] + " " +
                         kLastNames[random.Next() % kLastNames.size()];
    std::string telefono = "33" + std::to_string(10000000 + random.Between(0, 89999999));
    // Pharmacy customers 1 to 8 carry a loyalty card.
    std::string tarjeta = plan.loyalty && i <= 8 ? "50100000" + Numbered("", i, 5) : "";
    db.Prepare(
          "INSERT INTO clientes (numcli, nombre, telefono, email, rfc, idregimen, calle, numext, "
          "numint, colonia, ciudad, estado, cp, pais, lista, descuento, tarjeta) "
          "VALUES (?, ?, ?, ?, '', '', 'AV. JUAREZ', ?, '', 'CENTRO', ?, ?, '44100', 'MEXICO', ?, "
          "?, ?)")
        .BindAll(std::to_string(i), nombre, telefono, "cliente" + std::to_string(i) + "@ejemplo.mx",
                 std::to_string(random.Between(1, 999)), plan.ciudad, plan.estado,
                 random.Between(1, 3), i % 5 == 0 ? 5 : 0, tarjeta)
        .Run();
  }
  for (size_t i = 0; i < kSuppliers.size(); ++i) {
    db.Prepare(
          "INSERT INTO proveedores (numprov, nombre, rfc, telefono, email, ciudad) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .BindAll(std::to_string(i + 1), kSuppliers[i],
                 "PRO" + Numbered("", static_cast<int>(i), 6) + "AB1",
                 "55" + std::to_string(50000000 + random.Between(0, 49999999)),
                 "ventas" + std::to_string(i + 1) + "@proveedor.mx", "GUADALAJARA")
        .Run();
  }
}

void InsertArticles(component_support::Connection& db, const CompanyPlan& plan, DemoRandom& random,
                    const fs::path& pictures) {
  std::vector<DemoArticleKind> kinds = plan.pharmacy ? PharmacyCatalog(random, plan.articles)
                                                     : HardwareCatalog(random, plan.articles);
  // One opening-stock movement per warehouse gives every article a history.
  std::vector<int64_t> opening_folios;
  for (const auto& [numalm, nomalm] : plan.warehouses) {
    db.Prepare(
          "INSERT INTO movimientos (tipodoc, es, numalm, numuser, numcli, numprov, fecha) "
          "VALUES ('EA', 'E', ?, '1', '', '', '2024-01-02 09:00:00')")
        .BindAll(numalm)
        .Run();
    opening_folios.push_back(db.LastInsertId());
  }
  for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
    const DemoArticleKind& kind = kinds[static_cast<size_t>(i)];
    std::string numart = Numbered(plan.prefix, i + 1, 5);
    int64_t precio1 = random.Between(500, 95000);
    std::string foto;
    if (i < 120 && i % 3 == 0) {
      foto = numart + ".png";
      std::ofstream(pictures / foto, std::ios::binary)
          << MakePng(32, 32, static_cast<uint8_t>(random.Between(40, 255)),
                     static_cast<uint8_t>(random.Between(40, 255)),
                     static_cast<uint8_t>(random.Between(40, 255)));
    }
    db.Prepare(
          "INSERT INTO articulos (numart, codigo, descrip, unidad, unidad_alt, factor_alt, "
          "precio1, precio2, precio3, cant_mayoreo, costo, iva, linea, foto) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .BindAll(numart, Ean13(plan.code_digit, i + 1), kind.descrip, kind.unidad, kind.unidad_alt,
                 kind.factor_alt, precio1, precio1 * 92 / 100, precio1 * 85 / 100,
                 kind.wholesale ? 12000 : 0, precio1 * 65 / 100, plan.pharmacy ? 0 : 16,
                 kind.descrip.substr(0, kind.descrip.find(' ')), foto)
        .Run();
    for (size_t w = 0; w < plan.warehouses.size(); ++w) {
      int64_t stock = random.Between(0, 4) == 0 ? 0 : random.Between(1, 200) * 1000;
      db.Prepare("INSERT INTO existencias (numart, numalm, cantidad) VALUES (?, ?, ?)")
          .BindAll(numart, plan.warehouses[w].first, stock)
          .Run();
      if (stock == 0) continue;
      db.Prepare(
            "INSERT INTO minv (folio, numart, cant, costo, existencia, pedimento, fechaped, "
            "aduana, caducidad, lote, series, nseries, refer, obs) "
            "VALUES (?, ?, ?, ?, ?, '', '', '', '', '', '', '', 'INVENTARIO INICIAL', '')")
          .BindAll(opening_folios[w], numart, stock, precio1 * 65 / 100, stock)
          .Run();
    }
    if (i % 4 == 0) {
      int64_t previous = precio1 * 90 / 100;
      db.Prepare(
            "INSERT INTO histprec (numart, fecha, lista, anterior, nuevo, numuser) "
            "VALUES (?, ?, 1, ?, ?, '1')")
          .BindAll(numart, "2024-0" + std::to_string(1 + i % 9) + "-15 10:00:00", previous, precio1)
          .Run();
    }
    if (plan.loyalty && i % 10 == 0) {
      db.Prepare(
            "INSERT INTO nadro_promos_art (numart, sku, descrip, piezascompra, piezasgratis) "
            "VALUES (?, ?, 'COMPRA 2 Y LLEVA 1 GRATIS', 2, 1)")
          .BindAll(numart, Ean13(plan.code_digit, i + 1))
          .Run();
    }
  }
}

void InsertLoyaltyModule(component_support::Connection& db) {
  // "1" selects the loyalty service's test endpoint. The credentials are
  // placeholders for that endpoint (see DEMO.md).
  db.Prepare(
        "INSERT INTO nadro_modulo (id, nadrourlws, nadrousr, nadropsw, idcadena, idsucursal) "
        "VALUES (1, '1', 'demo.farmacia', 'Cambiar-Esta-Clave', '1000', '1001')")
      .Run();
}

// Builds the company in a temporary file and renames it into place, so that
// an interrupted run never leaves a half-made company behind.
void CreateCompany(const fs::path& folder, const CompanyPlan& plan, const std::string& cloud_url) {
  fs::create_directories(folder / kPicturesFolderName);
  fs::path temporary = folder / (std::string(kDatabaseFileName) + ".nuevo");
  fs::remove(temporary);
  {
    component_support::Connection db(temporary.string(),
                                     component_support::Connection::Mode::kCreate);
    // The file is not in place until the rename below, so building it needs
    // no syncs; the final checkpoint runs with full syncs.
    db.Execute("PRAGMA synchronous = OFF");
    CreateCompanySchema(db);
    DemoRandom random(plan.seed);
    component_support::WithWriteTransaction(db, [&] {
      InsertBasics(db, plan, cloud_url);
      InsertPeople(db, plan, random);
      InsertArticles(db, plan, random, folder / kPicturesFolderName);
      if (plan.loyalty) InsertLoyaltyModule(db);
    });
    db.Execute("PRAGMA synchronous = FULL");
    db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  fs::rename(temporary, folder / kDatabaseFileName);
}

std::vector<CompanyPlan> DemoSpecs(const DemoOptions& options) {
  return {
      CompanyPlan{"FERRETERIA",
                  "FERRETERIA LA TUERCA FELIZ",
                  "FTF010203AB1",
                  "AV. VALLARTA 1234",
                  "GUADALAJARA",
                  "JALISCO",
                  "FE",
                  '1',
                  false,
                  false,
                  false,
                  {{"1", "MATRIZ"}, {"2", "BODEGA"}},
                  20240101,
                  options.hardware_articles},
      CompanyPlan{"FARMACIA",
                  "FARMACIA SAN RAFAEL",
                  "FSR040506CD2",
                  "CALLE HIDALGO 56",
                  "ZAPOPAN",
                  "JALISCO",
                  "FA",
                  '2',
                  true,
                  true,
                  true,
                  {{"1", "MOSTRADOR"}, {"2", "ALMACEN"}},
                  20240202,
                  options.pharmacy_articles},
  };
}

void UpdateCloudUrl(const fs::path& folder, const std::string& cloud_url) {
  component_support::Connection db((folder / kDatabaseFileName).string(),
                                   component_support::Connection::Mode::kReadWrite);
  component_support::WithWriteTransaction(db, [&] {
    db.Prepare("UPDATE config SET value = ? WHERE key = 'veltnubeurl'").BindAll(cloud_url).Run();
  });
}

}  // namespace

std::string CompanyCloudUrl(const std::string& base, const std::string& folder_name) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? url : url + "/" + folder_name;
}

std::vector<DemoOutcome> CreateDemoCompanies(const std::string& root, const DemoOptions& options) {
  fs::create_directories(root);
  std::vector<DemoOutcome> outcomes;
  for (const CompanyPlan& plan : DemoSpecs(options)) {
    fs::path folder = fs::path(root) / plan.folder_name;
    std::string cloud_url = CompanyCloudUrl(options.cloud_url, plan.folder_name);
    if (fs::exists(folder / kDatabaseFileName)) {
      if (options.update_cloud_url) UpdateCloudUrl(folder, cloud_url);
      outcomes.push_back(DemoOutcome{folder.string(), false, options.update_cloud_url});
      continue;
    }
    CreateCompany(folder, plan, cloud_url);
    outcomes.push_back(DemoOutcome{folder.string(), true});
  }
  return outcomes;
}

}  // namespace demo_erp
