// The shapes of one card (or one MDX record) that make an importer look at the same bytes again
// and again, each read in-process at n and at 2n: linear work takes twice the time at twice the
// size ("x_half_size" near 2; the square would give 4). Beside each, a plain card of the same
// bytes measured in the same run ("x_plain"): what the shape costs over ordinary text. A shape of
// combining marks out of canonical order is measured instead beside the same bytes in canonical
// order, at n and at 2n ("x_canonical"): what the order costs the normaliser.
//
// WORDMERE_BENCH_SCALE multiplies every size (default 1).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_text.hpp"
#include "dsl_reader.hpp"
#include "html_scan.hpp"
#include "three_runs.hpp"

namespace {

using namespace wordmere;

using bench::repeat;

[[noreturn]] void die(const model::AppError& error) {
    std::fprintf(stderr, "%s\n", error.to_text().c_str());
    std::exit(1);
}

// Reads DSL text and keeps nothing: the reader's own work.
class CountingSink final : public import_dsl::DslSink {
  public:
    model::Result<void> header(const import_dsl::DslHeader&) override { return {}; }
    model::Result<void> entry(model::ImportedEntry entry, std::uint64_t, std::uint64_t) override {
        benchmark::DoNotOptimize(entry.html.data());
        return {};
    }
    model::Result<void> diagnostic(model::ImportDiagnostic) override { return {}; }
};

double read_dsl_text(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    auto lines = import_dsl::LineReader::open(import_dsl::memory_bytes(text), std::nullopt);
    if (!lines) die(lines.error());
    CountingSink sink;
    if (auto read = import_dsl::read_dsl(**lines, "bench.dsl", sink); !read) die(read.error());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double scan_mdx_record(const std::string& html) {
    const auto start = std::chrono::steady_clock::now();
    const auto scanned = import_mdx::scan_article_html(html);
    benchmark::DoNotOptimize(scanned.text.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Shape {
    const char* name;
    std::size_t n;
    std::function<std::string(std::size_t)> make;
    bool mdx = false;
    // The same bytes in canonical order, the reference in place of the plain card.
    std::function<std::string(std::size_t)> canonical = {};
};

std::vector<Shape> shapes() {
    return {
        {"open_tags_on_every_line", 2000,
         [](std::size_t n) {
             return "w\n\t" + repeat("[c #ffffffff]", n) + "\n" + repeat("\tx\n", 2 * n);
         }},
        {"closing_tags_matching_nothing", 20000,
         [](std::size_t n) { return "w\n\t" + repeat("[b]", n) + repeat("[/x]", n) + "\n"; }},
        {"text_under_open_tags", 50000,
         [](std::size_t n) { return "w\n\t" + repeat("[b]x", n) + "\n"; }},
        {"headword_of_brackets", 262144,
         [](std::size_t n) { return "w" + std::string(n, '[') + "\n\tx\n"; }},
        {"body_line_of_brackets", 262144,
         [](std::size_t n) { return "w\n\t" + std::string(n, '[') + "\n"; }},
        {"headword_lines_of_64_forms", 1000,
         [](std::size_t n) {
             std::string out;
             for (std::size_t i = 0; i < n; ++i)
                 out += "w" + std::to_string(i) + "(a)(b)(c)(d)(e)(f)\n";
             return out + "\tx\n";
         }},
        {"headword_line_of_64_forms", 1048576,
         [](std::size_t n) { return std::string(n, 'a') + "(a)(b)(c)(d)(e)(f)\n\tx\n"; }},
        {"subentry_tilde_headwords", 262144,
         [](std::size_t n) {
             std::string out = std::string(n, 'a') + "\n\tmain\n";
             for (int i = 0; i < 8; ++i)
                 out += "\t@ ~(a)(b)(c)(d)(e)(f)\n\t" + std::string(n / 64 + 64, 'x') + "\n";
             return out + "\t@\n";
         }},
        {"subentry_tilde_bodies", 262144,
         [](std::size_t n) {
             return std::string(n, 'a') + "\n" + repeat("\t@ s\n\t~\n", n / 8) + "\t@\n";
         }},
        {"media_names", 40000,
         [](std::size_t n) {
             std::string out = "w\n\t";
             for (std::size_t i = 0; i < n; ++i)
                 out += "[s]m" + std::to_string(i) + ".wav[/s]";
             return out + "\n";
         }},
        {"tildes_of_a_long_headword", 200000,
         [](std::size_t n) {
             return std::string(1000, 'w') + "\n\t" + std::string(n, '~') + "\n";
         }},
        {"mdx_image_names", 80000,
         [](std::size_t n) {
             std::string out = "<p>";
             for (std::size_t i = 0; i < n; ++i)
                 out += "<img src=\"i" + std::to_string(i) + ".png\">";
             return out + "</p>";
         },
         true},
        {"mdx_ampersands", 1048576,
         [](std::size_t n) { return "<p>" + std::string(n, '&') + "</p>"; }, true},
        // Each headword form is normalised: one headword of n/4 pairs of marks.
        {"headword_of_marks_out_of_order", 80000,
         [](std::size_t n) { return bench::marks_out_of_order(n / 4) + "\n\tx\n"; }, false,
         [](std::size_t n) { return bench::marks_in_order(n / 4) + "\n\tx\n"; }},
        {"headword_forms_of_marks_out_of_order", 80000,
         [](std::size_t n) { return bench::marks_out_of_order(n / 4) + "(a)(b)\n\tx\n"; }, false,
         [](std::size_t n) { return bench::marks_in_order(n / 4) + "(a)(b)\n\tx\n"; }},
    };
}

// One shape's runs: the plain card (or the canonical order) is the reference of size n, size n
// the reference of 2n (and the canonical order of 2n, where there is one).
struct ShapeRuns {
    Shape shape;
    std::string small, large, plain, canonical_large;
    bench::ReferenceRuns plain_runs, small_runs, canonical_large_runs;
};

std::vector<std::unique_ptr<ShapeRuns>> g_runs;

void register_shape(const Shape& shape) {
    auto runs = std::make_unique<ShapeRuns>();
    runs->shape = shape;
    runs->small = shape.make(shape.n * bench::shape_scale());
    runs->large = shape.make(2 * shape.n * bench::shape_scale());
    const bool canonical = static_cast<bool>(shape.canonical);
    if (canonical) {
        runs->plain = shape.canonical(shape.n * bench::shape_scale());
        runs->canonical_large = shape.canonical(2 * shape.n * bench::shape_scale());
    } else {
        runs->plain = shape.mdx ? "<p>" + std::string(runs->small.size(), 'x') + "</p>"
                                : "w\n\t" + std::string(runs->small.size(), 'x') + "\n";
    }
    ShapeRuns* r = runs.get();
    auto once = [mdx = shape.mdx](const std::string& text) {
        return mdx ? scan_mdx_record(text) : read_dsl_text(text);
    };
    const std::string name = shape.name;
    const std::string reference = canonical ? "BM_Canonical/" + name + "/n" : "BM_Plain/" + name;
    const std::string ratio = canonical ? "x_canonical" : "x_plain";
    benchmark::RegisterBenchmark(reference.c_str(), [r, once](benchmark::State& state) {
        r->plain_runs.measure(state, {"bytes_per_s", r->plain.size()},
                              [&] { return once(r->plain); });
    })->Apply(bench::three_timed_runs);
    if (canonical) {
        benchmark::RegisterBenchmark(("BM_Canonical/" + name + "/2n").c_str(),
                                     [r, once](benchmark::State& state) {
                                         r->canonical_large_runs.measure(
                                             state, {"bytes_per_s", r->canonical_large.size()},
                                             [&] { return once(r->canonical_large); });
                                     })
            ->Apply(bench::three_timed_runs);
    }
    benchmark::RegisterBenchmark(("BM_Shape/" + name + "/n").c_str(), [r, once, ratio](
                                                                          benchmark::State& state) {
        r->plain_runs.measure_against(state, {"bytes_per_s", r->small.size()}, ratio, [&] {
            const double seconds = once(r->small);
            r->small_runs.add(seconds);
            return seconds;
        });
    })->Apply(bench::three_timed_runs);
    benchmark::RegisterBenchmark(("BM_Shape/" + name + "/2n").c_str(), [r, once,
                                                                        canonical](benchmark::State&
                                                                                       state) {
        r->small_runs.measure_against(state, {"bytes_per_s", r->large.size()}, "x_half_size", [&] {
            const double seconds = once(r->large);
            if (canonical) {
                r->canonical_large_runs.put_ratio(state, "x_canonical", seconds);
            }
            return seconds;
        });
    })->Apply(bench::three_timed_runs);
    g_runs.push_back(std::move(runs));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const Shape& shape : shapes())
        register_shape(shape);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
