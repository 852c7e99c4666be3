// Arts/List with a search text on a hardware store of 50,000 articles, called
// through the component ABI as the server calls it.
//
// The company is made once by the demo data command in a temporary folder
// (or in VELT_BENCH_ROOT when set, which is kept between runs).
//
// Each case reports the minor page faults of its calls (`faults`, per call).
// VELT_BENCH_CALLS=N makes every case exactly N calls in one pass instead of
// calibrating, so that what a tool counts over the whole run (strace -c,
// perf stat) divides by N once a run of one call is subtracted.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "velt_component.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kArticles = "50000";

const velt_component& component() {
  static const velt_component* component = [] {
    void* library = dlopen(VELT_DEMO_ERP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(dlerror());
    auto entry = reinterpret_cast<velt_component_entry_fn>(dlsym(library, VELT_COMPONENT_ENTRY));
    if (entry == nullptr) throw std::runtime_error("no component entry");
    return entry();
  }();
  return *component;
}

std::string bench_root() {
  static const std::string root = [] {
    const char* given = std::getenv("VELT_BENCH_ROOT");
    std::string path =
        given != nullptr ? given : (fs::temp_directory_path() / "velt-bench-erp").string();
    std::string command = VELT_DEMO_DATA_COMMAND;
    std::string articles_flag = "--articles";
    std::string articles = kArticles;
    char* argv[] = {command.data(), path.data(), articles_flag.data(), articles.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, command.c_str(), nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("velt-demo-data failed");
    }
    return path;
  }();
  return root;
}

velt_instance* bound_instance() {
  velt_instance* instance = nullptr;
  component().create_instance("{bench}", &instance);
  int32_t dispid = 0;
  component().get_id_of_name(instance, "setActivexParams", &dispid);
  std::string folder = bench_root() + "/FERRETERIA";
  const char* args[] = {folder.c_str(), "1"};
  velt_variant answer{};
  velt_excepinfo excep{};
  if (component().invoke(instance, dispid, args, 2, &answer, &excep) != VELT_S_OK) {
    throw std::runtime_error("setActivexParams failed; is " + folder + " a demo company?");
  }
  return instance;
}

// Minor page faults of the calling thread so far.
long thread_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

void search_articles(benchmark::State& state, const char* query) {
  static velt_instance* instance = bound_instance();  // shared: one session, many requests
  int32_t exec3 = 0;
  component().get_id_of_name(instance, "exec3", &exec3);
  std::string param =
      std::string("<Search><Q>") + query + "</Q><Limit>20</Limit><Offset>0</Offset></Search>";
  const char* args[] = {"Arts", "List", param.c_str()};
  long faults_before = thread_minor_faults();
  for (auto _ : state) {
    velt_variant answer{};
    velt_excepinfo excep{};
    if (component().invoke(instance, exec3, args, 3, &answer, &excep) != VELT_S_OK) {
      state.SkipWithError("Arts/List failed");
      component().excepinfo_clear(&excep);
      break;
    }
    benchmark::DoNotOptimize(answer.value.text);
    component().variant_clear(&answer);
  }
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(thread_minor_faults() - faults_before),
                         benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void calls_from_environment(benchmark::internal::Benchmark* bench) {
  const char* calls = std::getenv("VELT_BENCH_CALLS");
  if (calls != nullptr) bench->Iterations(std::stoll(calls));
}

// A common word (many matches, the first page fills quickly), a rarer pair of
// words, a text found only in ten articles near the end, and a text found
// nowhere.
BENCHMARK_CAPTURE(search_articles, common_word, "TUERCA")
    ->ThreadRange(1, 2)
    ->UseRealTime()
    ->Apply(calls_from_environment);
BENCHMARK_CAPTURE(search_articles, two_words, "TUERCA INOXIDABLE")
    ->ThreadRange(1, 2)
    ->UseRealTime()
    ->Apply(calls_from_environment);
BENCHMARK_CAPTURE(search_articles, rare_word, "FE4999")
    ->UseRealTime()
    ->Apply(calls_from_environment);
BENCHMARK_CAPTURE(search_articles, no_match, "ZZZZ")->UseRealTime()->Apply(calls_from_environment);

}  // namespace

BENCHMARK_MAIN();
