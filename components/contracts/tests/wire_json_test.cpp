/*
 * Checks the JSON that travels between host and worker: envelopes, result bodies, native paths,
 * encoding choices, the hello handshake and the frame writer. Reading and judging are separate
 * steps: a record may be read without trouble and be refused later, as with a foreign protocol
 * version or another platform's path. Input reaches the codecs as text, as a parsed value or as
 * buffered content, and the accepted forms differ slightly between them. The handshake tests start
 * from one matching hello and change one thing at a time, so that each check is seen to fail
 * alone.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/contracts/wire/worker_rules.hpp"

namespace wordmere::contracts::wire {
namespace {

constexpr const char* kJob = "0e5c3b9a-1d2f-4c6b-8a7e-3f1b2c4d5e6f";

// Returns the given number of nested empty arrays; the envelope around them adds one more level.
std::string nested_body(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(EnvelopeJson, ReadsWhatTheWriterWrites) {
    std::string text;
    to_worker_frame_json(WireEnvelopeV1{1, kJob, "3", "cancel", nullptr}, text);
    // The writer's text has no line ending of its own. The reader accepts it with either \n or
    // \r\n added.
    const auto e = WireEnvelopeV1::from_json_slice(text + "\n");
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_EQ(*e, (WireEnvelopeV1{1, kJob, "3", "cancel", nullptr}));
    EXPECT_EQ(WireEnvelopeV1::from_json_slice(text + "\r\n").value(), *e);
}

TEST(EnvelopeJson, AcceptsAndRefusesAsTheFrameRulesSay) {
    // The object is left open, so each case adds its remaining members and the closing brace.
    const std::string head = R"({"protocol_version":1,"job_id":"j","sequence":"1","type":"t")";
    // The sequence must be a string and the version a plain integer. Version 2 is still readable,
    // because support is judged elsewhere. The array form needs exactly five elements. A body of
    // 126 arrays inside the envelope makes 127 levels and passes, while 127 arrays make 128 and
    // fail.
    const struct {
        std::string frame;
        bool readable;
    } cases[] = {
        {head + R"(,"body":null})", true},
        {head + R"(,"body":{"a":1},"extra":[{"x":{}}]})", true},
        {head + "}", false},                         // no body
        {head + R"(,"type":"u","body":1})", false},  // type twice
        {R"({"protocol_version":1,"job_id":"j","sequence":1,"type":"t","body":1})", false},
        {R"({"protocol_version":"1","job_id":"j","sequence":"1","type":"t","body":1})", false},
        {R"({"protocol_version":1.0,"job_id":"j","sequence":"1","type":"t","body":1})", false},
        {R"({"protocol_version":2,"job_id":"j","sequence":"1","type":"t","body":1})", true},
        {R"({"protocol_version":1,"job_id":null,"sequence":"1","type":"t","body":1})", false},
        {R"([1,"j","1","t",null])", true},
        {R"([1,"j","1","t"])", false},
        {R"([1,"j","1","t",null,2])", false},
        {"\n", false},
        {"", false},
        {"\"hello\"\n", false},
        {head + R"(,"body":"\ud83d\ude00 \u0001"})", true},
        {head + R"(,"body":"bad \x01 raw"})", false},
        {head + R"(,"body":1} x)", false},
        {head + ",\"body\":" + nested_body(126) + "}", true},
        {head + ",\"body\":" + nested_body(127) + "}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WireEnvelopeV1::from_json_slice(c.frame).has_value(), c.readable) << c.frame;
    }
    // Repeated names are refused among the envelope's own members, but inside the body the later
    // value wins.
    const auto repeated = WireEnvelopeV1::from_json_slice(head + R"(,"body":{"a":1,"a":2}})");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->body, json::Value({{"a", 2}}));
    // Reading lets version 2 through, and the envelope check then reports it with its own error
    // code, so a caller can tell an incompatible worker from a garbled frame.
    const auto v2 = WireEnvelopeV1::from_json_slice(
        R"({"protocol_version":2,"job_id":"j","sequence":"1","type":"t","body":1})");
    EXPECT_EQ(check_worker_envelope(*v2, "j", 0).error().code,
              model::code::worker_protocol_incompatible);
}

TEST(WorkerBodies, ErrorBody) {
    auto parse = [](std::string_view text) { return json::parse_value(text).value(); };
    const auto minimal =
        app_error_from_worker_value(parse(R"({"code":"c","message":"m","retryable":false})"));
    ASSERT_TRUE(minimal.has_value());
    EXPECT_FALSE(minimal->job_id.has_value());
    EXPECT_TRUE(minimal->details.is_null());
    // A null job_id and an absent one give equal errors.
    EXPECT_EQ(app_error_from_worker_value(
                  parse(R"({"code":"c","message":"m","retryable":false,"job_id":null})"))
                  .value(),
              *minimal);
    EXPECT_FALSE(app_error_from_worker_value(parse(R"({"code":"c","message":"m"})")).has_value());
    // In array form the job_id place must be filled, if only with null, since three elements are
    // refused. The details may be left off the end, and a sixth element is too many.
    EXPECT_EQ(app_error_from_worker_value(parse(R"(["c","m",false,null])")).value(), *minimal);
    EXPECT_FALSE(app_error_from_worker_value(parse(R"(["c","m",false])")).has_value());
    EXPECT_FALSE(app_error_from_worker_value(parse(R"(["c","m",false,null,{},1])")).has_value());
}

TEST(WorkerBodies, SummaryArtifactResultAndList) {
    auto parse = [](std::string_view text) { return json::parse_value(text).value(); };
    // The count must survive at the full 64-bit maximum, which a double could not hold exactly.
    EXPECT_EQ(ImportSummary::from_worker_value(
                  parse(R"({"entries":18446744073709551615,"resources":0,"warnings":1})"))
                  .value()
                  .entries,
              UINT64_MAX);
    for (const char* bad :
         {R"({"entries":"1","resources":0,"warnings":0})",
          R"({"entries":1.5,"resources":0,"warnings":0})",
          R"({"entries":-1,"resources":0,"warnings":0})", R"({"entries":1,"resources":0})"}) {
        EXPECT_FALSE(ImportSummary::from_worker_value(parse(bad)).has_value()) << bad;
    }
    // Parsing into a value has already merged the two sha256 members, so this reader cannot see
    // the repetition. Reading an artifact directly from a record line refuses it instead. The
    // ordinal stays text, so its leading zero is kept.
    const auto ref = OutboxRefV1::from_json_value(parse(
        R"({"path":"b1","bytes":3,"sha256":"x","sha256":"y","ordinal":"01","type":"records","z":[]})"));
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->sha256, "y");  // the value kept the last one
    EXPECT_EQ(ref->ordinal, "01");
    EXPECT_EQ(OutboxRefV1::from_json_value(parse(R"(["b1",3,"x","1","records"])")).value().path,
              "b1");
    EXPECT_FALSE(OutboxRefV1::from_json_value(parse(R"(["b1",3,"x","1"])")));
    EXPECT_FALSE(OutboxRefV1::from_json_value(
        parse(R"({"path":"b1","bytes":3,"sha256":"x","ordinal":1,"type":"records"})")));
    // The two artifacts use different forms, which shows that the form is chosen for each nested
    // value and not for the whole result.
    EXPECT_TRUE(ExportResultV1::from_worker_value(parse(
        R"({"mdx":["dictionary.mdx",1,"a","1","mdx"],"mdd":{"path":"dictionary.mdd","bytes":1,"sha256":"b","ordinal":"2","type":"mdd"}})")));
    // An empty array is a valid list, whereas an empty object is not.
    EXPECT_EQ(string_list_from_worker_value(parse("[]")).value(), std::vector<std::string>{});
    EXPECT_EQ(string_list_from_worker_value(parse(R"(["a","б"])")).value(),
              (std::vector<std::string>{"a", "б"}));
    EXPECT_FALSE(string_list_from_worker_value(parse("[1]")));
    EXPECT_FALSE(string_list_from_worker_value(parse("{}")));
}

TEST(NativePathJson, BothFormsAndTheEncodingRules) {
    const NativePathV1 expected{NativePathEncoding::windows_utf16, "YQA="};
    // All four spellings give the same record: members in either order, an unknown member, the
    // encoding as a one-key object with null, and the two-element array.
    for (const char* text :
         {R"({"encoding":"windows_utf16","value":"YQA="})",
          R"({"value":"YQA=","encoding":"windows_utf16","x":1})",
          R"({"encoding":{"windows_utf16":null},"value":"YQA="})", R"(["windows_utf16","YQA="])"}) {
        const auto p = json::from_text<NativePathV1>(text);
        ASSERT_TRUE(p.has_value()) << text << ": " << p.error().text();
        EXPECT_EQ(*p, expected);
    }
    // The one-key object form of the encoding takes null alone; even {} is refused as its payload.
    // Names are case-sensitive, indexes do not count, and a repeated value is an error.
    for (const char* text :
         {R"({"encoding":"Windows_utf16","value":"YQA="})",
          R"({"encoding":{"windows_utf16":1},"value":"YQA="})",
          R"({"encoding":{"windows_utf16":{}},"value":"YQA="})", R"({"encoding":0,"value":"YQA="})",
          R"({"encoding":"unix_bytes"})", R"({"encoding":"unix_bytes","value":"a","value":"b"})",
          R"(["unix_bytes"])", R"(["unix_bytes","a","b"])", R"("plain")"}) {
        EXPECT_FALSE(json::from_text<NativePathV1>(text).has_value()) << text;
    }
    EXPECT_EQ(
        json::from_text<NativePathV1>(R"({"encoding":"unixbytes","value":""})").error().message,
        "unknown variant `unixbytes`, expected `unix_bytes` or `windows_utf16`");
    // Readable as a record; refused only when used as this platform's path.
    const auto other =
        json::from_text<NativePathV1>(R"({"encoding":"windows_utf16","value":"YQA="})");
    EXPECT_EQ(NativePathV1::to_path(*other).error().code, model::code::invalid_native_path);
    // The path is written as base64 of its bytes, so the two bytes of /a become L2E=.
    EXPECT_EQ(json::to_text(NativePathV1::from_path("/a")),
              R"({"encoding":"unix_bytes","value":"L2E="})");
}

// The last argument is 64 times e, while the hello below reports 64 times a. The handshake still
// succeeds, so the reported manifest digest is measured against the separate digest argument and
// not against this string.
ModuleRef pinned() {
    return ModuleRef{"xq.fenowl.import.dsl", Version::parse("1.0.0-rc.1").value(),
                     "x86_64-unknown-linux-gnu", std::string(64, 'e')};
}

// The contract value is inserted as raw JSON, so a caller can pass a string, a fraction or null as
// easily as a number. The member name stays import_contract throughout.
json::Value hello(std::string_view contract_value) {
    return json::parse_value(
               std::string(R"({"module_id":"xq.fenowl.import.dsl","version":"1.0.0-rc.1",)") +
               R"("target":"x86_64-unknown-linux-gnu","nonce":"n1","manifest_sha256":")" +
               std::string(64, 'a') + R"(","import_contract":)" + std::string(contract_value) + "}")
        .value();
}

// Returns a marker on success, so that an input accepted by mistake shows up as a readable
// mismatch in the table test.
std::string encoding_failure(const json::Value& value) {
    json::ValueReader r(value);
    EncodingChoice out;
    return json::Codec<EncodingChoice>::read(r, out) ? "<ok>" : r.take_message();
}

TEST(EncodingChoiceCodec, EveryForm) {
    auto parse = [](std::string_view text) { return json::parse_value(text).value(); };
    for (const char* text : {R"("auto")", R"({"auto":null})"}) {
        const json::Value value = parse(text);
        json::ValueReader r(value);
        // Starting from a manual label shows that reading "auto" clears the old label and does not
        // merely leave the object untouched.
        EncodingChoice out = EncodingChoice::with_label("x");
        ASSERT_TRUE(json::Codec<EncodingChoice>::read(r, out)) << text;
        EXPECT_FALSE(out.manual.has_value());
    }
    {
        // Buffered content takes {} as the payload of auto, in addition to the null tested above
        // through the value reader.
        const auto content = json::Content::from_value(parse(R"({"auto":{}})"));
        json::ContentReader r(content);
        EncodingChoice out = EncodingChoice::with_label("x");
        ASSERT_TRUE(json::Codec<EncodingChoice>::read(r, out));
        EXPECT_FALSE(out.manual.has_value());
    }
    const json::Value value = parse(R"({"manual":"windows-1251"})");
    json::ValueReader r(value);
    EncodingChoice manual;
    ASSERT_TRUE(json::Codec<EncodingChoice>::read(r, manual));
    EXPECT_EQ(manual.manual, "windows-1251");

    // The bare word manual fails because it carries no label, and a label of 5 fails on its type.
    // An object must have exactly one key, so both the empty one and the one with two keys get the
    // same message.
    const std::pair<const char*, const char*> failures[] = {
        {R"("manual")", "invalid type: unit variant, expected newtype variant"},
        {R"({"manual":5})", "invalid type: integer `5`, expected a string"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"auto":null,"manual":"x"})", "invalid value: map, expected map with a single key"},
        {R"("utf-8")", "unknown variant `utf-8`, expected `auto` or `manual`"},
        {R"(null)", "invalid type: null, expected string or map"},
        {R"(1)", "invalid type: integer `1`, expected string or map"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(encoding_failure(parse(text)), message) << text;

    std::string out;
    json::Writer w(out);
    // The two choices are written into one array because they take different forms: a one-key
    // object when there is a label, and a plain string for auto.
    w.begin_array();
    json::Codec<EncodingChoice>::write(w, manual);
    json::Codec<EncodingChoice>::write(w, EncodingChoice::automatic());
    w.end_array();
    EXPECT_EQ(out, R"([{"manual":"windows-1251"},"auto"])");
}

TEST(WorkerHello, MatchesThePinnedModule) {
    // Equals the digest that hello() reports, so the first check below can succeed.
    const std::string digest(64, 'a');
    EXPECT_TRUE(check_worker_hello("hello", hello("1"), pinned(), "n1", digest, "import_contract"));
    const char* mismatch = "worker_handshake_invalid: Worker не соответствует закреплённому модулю";
    // A contract of the wrong type or number gives the same text as a wrong module. Even 1.0 is
    // refused, so the value must be an integer and not just equal to 1.
    for (const char* value : {"\"1\"", "1.0", "2", "-1", "null"}) {
        EXPECT_EQ(
            check_worker_hello("hello", hello(value), pinned(), "n1", digest, "import_contract")
                .error()
                .to_text(),
            mismatch)
            << value;
    }
    // The last argument names the member to look up. This hello has import_contract but no
    // export_contract, so it does not match.
    EXPECT_EQ(check_worker_hello("hello", hello("1"), pinned(), "n1", digest, "export_contract")
                  .error()
                  .to_text(),
              mismatch);
    EXPECT_EQ(check_worker_hello("hello", hello("1"), pinned(), "n2", digest, "import_contract")
                  .error()
                  .to_text(),
              mismatch);
    // Changes the version alone. The release 1.0.0 is not the pinned 1.0.0-rc.1, so a pre-release
    // worker cannot stand in for it.
    auto other = pinned();
    other.version = Version::parse("1.0.0").value();
    EXPECT_EQ(check_worker_hello("hello", hello("1"), other, "n1", digest, "import_contract")
                  .error()
                  .to_text(),
              mismatch);
    // All five identity values are right and in order, but an array has no named contract member,
    // so the result is a mismatch and not a reading error.
    const auto array =
        json::parse_value(
            R"(["xq.fenowl.import.dsl","1.0.0-rc.1","x86_64-unknown-linux-gnu","n1",")" + digest +
            "\"]")
            .value();
    EXPECT_EQ(check_worker_hello("hello", array, pinned(), "n1", digest, "import_contract")
                  .error()
                  .to_text(),
              mismatch);
    // The body is valid here, so the frame type alone causes the refusal, and it has a message of
    // its own.
    EXPECT_EQ(check_worker_hello("error", hello("1"), pinned(), "n1", digest, "import_contract")
                  .error()
                  .to_text(),
              "worker_handshake_invalid: Ожидался hello");
    // A body that lacks required fields is reported as invalid data, which keeps it apart from a
    // complete hello for the wrong module.
    EXPECT_EQ(check_worker_hello("hello", json::parse_value(R"({"module_id":"x"})").value(),
                                 pinned(), "n1", digest, "import_contract")
                  .error()
                  .code,
              model::code::invalid_data);
}

TEST(FrameJson, WritesBodiesCompactSortedAndEscaped) {
    // The members are added in the order main, attachments, n, e. The default nlohmann object
    // keeps its keys sorted, so the expected text begins with attachments.
    nlohmann::json body = nlohmann::json::object();
    body["main"] = "/путь/a\tb\"c\x01";
    body["attachments"] = nlohmann::json::array();
    // Covers the number forms: 1.0 keeps its fraction so that it stays a floating-point value,
    // 1e300 gains a plus sign, and infinity and NaN become null because JSON has no spelling for
    // them.
    body["n"] = {1u,
                 -2,
                 0.5,
                 1.0,
                 1e300,
                 std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::quiet_NaN(),
                 true,
                 false,
                 nullptr};
    body["e"] = nlohmann::json::object();
    std::string out;
    frame_json_write_value(body, out);
    EXPECT_EQ(out,
              "{\"attachments\":[],\"e\":{},\"main\":\"/путь/a\\tb\\\"c\\u0001\","
              "\"n\":[1,-2,0.5,1.0,1e+300,null,null,true,false,null]}");
}

}  // namespace
}  // namespace wordmere::contracts::wire
