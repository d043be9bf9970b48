// Seeds: the tests' sample records as the writer writes them, values of every kind (deep,
// escaped, numbers at their limits), and the texts the strict reading refuses.

#include <string>

#include "samples.hpp"
#include "support/seeds.hpp"
#include "wordmere/json/writer.hpp"

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    using namespace wordmere::json;
    using namespace wordmere::json::samples;
    std::string out;
    write_text(out, Request{Dropped{{"/home/u/a.dsl", "b.zip"}}, 1, "t"});
    seeds.add("request-dropped", out);
    out.clear();
    write_text(out, Request{ArchiveChoice{"dict/words.dsl", true}, 2, std::nullopt});
    seeds.add("request-choice", out);
    out.clear();
    write_text(out, Request{Nothing{}, 3, std::nullopt});
    seeds.add("request-nothing", out);
    out.clear();
    Bag bag;
    bag.permissions = {"import.emit", "source.read"};
    bag.labels = {{"a", "b"}};
    bag.paths = {NativeStored{UnixBytes{"L2hvbWU="}}, PlainStored{"text"}};
    bag.details = Value::object();
    bag.details["k"] = Value::array();
    bag.pending = true;
    bag.size = 4294967295u;
    write_text(out, bag);
    seeds.add("bag", out);
    out.clear();
    write_text(out, SearchScope{ScopeDictionaries{{"x", "y"}}});
    seeds.add("scope", out);
    out.clear();
    write_text(out, Options{true, "xq.module", EncodingManual{"cp1251"}});
    seeds.add("options", out);
    out.clear();
    write_text(out, Numbers{4294967295u, 18446744073709551615ull, -2147483647 - 1, 255, 1.5e-300});
    seeds.add("numbers", out);

    const char* texts[] = {
        R"({"job_id":"абв","offset":18446744073709551615,"x":[1.5,{"y":null}]})",
        R"(["\u0000\ud83d\ude00\n\"\\\/", -0, -0.0, 1e308, 5e-324, -9223372036854775808])",
        "\xEF\xBB\xBF{}",
        R"({"a":1,"a":2})",
        R"([01])",
        R"({"a":[1,2,)",
        "\"\xC3\x28\"",
        R"({"kind":"clipboard","text":"x","api_version":1})",
        R"({"type":"group","value":"g"})",
    };
    int n = 0;
    for (const char* t : texts)
        seeds.add("text-" + std::to_string(n++), t);
    seeds.add("deep", std::string(127, '[') + std::string(127, ']'));
    seeds.add("too-deep", std::string(128, '[') + std::string(128, ']'));
}
