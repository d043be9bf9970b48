/*
 * Checks the JSON codec by reading the same text as a parsed value, as buffered content and
 * directly, and comparing the exact failure messages. The shared helpers at the top run the three
 * reads; a test uses the table form where the inputs agree and separate checks where they differ.
 * Later tests cover the writers, whose member order depends on whether text or a value is
 * produced, then the nesting limit and reading one value from a stream. The record and enum shapes
 * come from the sample types, so changing a description there changes the messages expected here.
 */
#include "wordmere/json/codec.hpp"

#include <gtest/gtest.h>

#include "samples.hpp"

namespace wordmere::json {
namespace {

using namespace samples;

// Reads `text` as T from each of the three inputs and returns the failure messages (empty when the
// read succeeded): from the parsed value, from buffered content, and from the text itself.
struct Outcome {
    std::string value;
    std::string content;
    std::string text;  // without its position
};

// `text` must be well-formed JSON, because both parsed forms are dereferenced below. Malformed
// text, such as an array with a trailing comma, goes straight to `from_text` in the tests instead.
template <typename T>
Outcome read_all(std::string_view text) {
    Outcome o;
    const auto v = parse_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    const auto c = parse_content(text);
    EXPECT_TRUE(c.has_value()) << text;
    if (auto r = from_value<T>(*v); !r) o.value = r.error().message;
    if (auto r = from_content<T>(*c); !r) o.content = r.error().message;
    if (auto r = from_text<T>(text); !r) {
        // The position is kept out of the stored message so that it can be compared with the other
        // two, but a failure from text still has to carry one.
        o.text = r.error().message;
        EXPECT_TRUE(r.error().position.has_value());
    }
    return o;
}

// Cases whose message is the same from all three inputs.
struct Same {
    std::string_view text;
    std::string message;
};

// An empty expected message means that the read must succeed from all three inputs. Such a row
// says nothing about the values read, so tests that care about them read the text again and look
// at the members.
template <typename T>
void expect_same(std::initializer_list<Same> cases) {
    for (const auto& c : cases) {
        const auto o = read_all<T>(c.text);
        EXPECT_EQ(o.value, c.message) << "value: " << c.text;
        EXPECT_EQ(o.content, c.message) << "content: " << c.text;
        EXPECT_EQ(o.text, c.message) << "text: " << c.text;
    }
}

TEST(Record, ObjectAndArrayForms) {
    const DiagnosticRequest want{"job", 7};
    EXPECT_EQ(*from_text<DiagnosticRequest>(R"({"job_id":"job","offset":7})"), want);
    EXPECT_EQ(*from_text<DiagnosticRequest>(R"({"offset":7,"job_id":"job"})"), want);
    // An array has no names, so its elements are matched to members in the order the description
    // lists them: "job" goes to `job_id`, then 7 to `offset`.
    EXPECT_EQ(*from_text<DiagnosticRequest>(R"(["job",7])"), want);
    // Members the record does not have are ignored, whatever they hold.
    EXPECT_EQ(*from_text<DiagnosticRequest>(
                  R"({"x":[{"a":[1,{"b":null}]}],"job_id":"job","x":1,"offset":7})"),
              want);
    EXPECT_EQ(*from_value<DiagnosticRequest>(Value::parse(R"(["job",7])")), want);
    // A null element, a missing member and a member holding null all give an empty optional. The
    // empty array is different: it fails, as the next test shows.
    EXPECT_EQ(from_text<Page>("[null]")->after, std::nullopt);
    EXPECT_EQ(from_text<Page>("{}")->after, std::nullopt);
    EXPECT_EQ(from_text<Page>(R"({"after":null})")->after, std::nullopt);
}

TEST(Record, FailuresFromEveryInput) {
    // The rows separate a wrong kind ("invalid type") from a number of the right kind that does
    // not fit ("invalid value"). So -1 is a bad value for u64, while 1.0 is a bad type.
    // 18446744073709551616 is one more than the largest u64; it no longer fits an integer and is
    // reported as floating point.
    expect_same<DiagnosticRequest>({
        {R"(["job"])", "invalid length 1, expected struct DiagnosticRequest with 2 elements"},
        {R"([])", "invalid length 0, expected struct DiagnosticRequest with 2 elements"},
        {R"({"offset":1})", "missing field `job_id`"},
        {R"({})", "missing field `job_id`"},
        {R"({"job_id":null,"offset":1})", "invalid type: null, expected a string"},
        {R"({"job_id":"a","offset":"1"})", "invalid type: string \"1\", expected u64"},
        {R"({"job_id":"a","offset":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"job_id":"a","offset":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"job_id":"a","offset":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"("job")", "invalid type: string \"job\", expected struct DiagnosticRequest"},
        {R"(null)", "invalid type: null, expected struct DiagnosticRequest"},
        {R"(true)", "invalid type: boolean `true`, expected struct DiagnosticRequest"},
        {R"(5)", "invalid type: integer `5`, expected struct DiagnosticRequest"},
    });
    // With a single member the expected length is worded "1 element", not "1 elements".
    expect_same<Page>({
        {R"([])", "invalid length 0, expected struct Page with 1 element"},
        {R"({"after":1})", "invalid type: integer `1`, expected a string"},
    });
}

TEST(Record, TooLongArrayDependsOnTheInput) {
    // Two elements fill the record and the third is too many. The value and the content report the
    // whole length, 3, in different words, while text stops after the second element and complains
    // about what follows it.
    const auto three = read_all<DiagnosticRequest>(R"(["job",1,2])");
    EXPECT_EQ(three.value, "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(three.content, "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(three.text, "trailing characters");
    // A comma followed directly by the closing bracket has its own message, so this is not
    // reported as a surplus element. The text is not valid JSON and therefore cannot go through
    // `read_all`.
    EXPECT_EQ(from_text<DiagnosticRequest>(R"(["job",1,])").error().message, "trailing comma");
    EXPECT_EQ(read_all<Page>(R"([null,null])").content,
              "invalid length 2, expected 1 element in sequence");
}

// In the first case, counting columns from 1, the second `"job_id"` takes columns 15 to 22 and
// column 23 is the colon after it. The repeat is thus reported as soon as the name is read, before
// its value.
TEST(Record, RepeatedMembers) {
    // From text a repeated member fails, even with equal values or a first null.
    EXPECT_EQ(
        from_text<DiagnosticRequest>(R"({"job_id":"a","job_id":"a","offset":1})").error().text(),
        "duplicate field `job_id` at line 1 column 23");
    EXPECT_EQ(from_text<Page>(R"({"after":null,"after":"x"})").error().message,
              "duplicate field `after`");
    EXPECT_EQ(from_text<Page>(R"({"aft\u0065r":null,"after":"x"})").error().message,
              "duplicate field `after`");
    // A name the record does not have may repeat.
    EXPECT_TRUE(from_text<Page>(R"({"x":1,"x":2})").has_value());
    // The same object as a value keeps the later one.
    EXPECT_EQ(*from_value<Page>(*parse_value(R"({"after":"a","after":"b"})"))->after, "b");
}

// Members are looked up from the one after the member read last: any order still finds each,
// once, and the name a flattened member lacks is not a name.
TEST(Record, MembersInAnyOrderFoundOnce) {
    // The first text follows the declaration, so each name is the next one tried. The second runs
    // backwards and makes the search wrap round for nearly every name. The third swaps the first
    // two members and puts an unknown name between them, which must not upset the search.
    for (const std::string_view text : {
             R"({"code":"c","message":"m","retryable":true,"job_id":"j","details":1})",
             R"({"details":1,"job_id":"j","retryable":true,"message":"m","code":"c"})",
             R"({"message":"m","x":0,"code":"c","job_id":"j","retryable":true,"details":1})",
         }) {
        const auto f = from_text<Failure>(text);
        // The loop dereferences `f` right after this, so a failed read has to end the test here.
        ASSERT_TRUE(f.has_value()) << text;
        EXPECT_EQ(f->code, "c");
        EXPECT_EQ(f->message, "m");
        EXPECT_TRUE(f->retryable);
        EXPECT_EQ(f->job_id, "j");
        EXPECT_EQ(f->details, Value(1));
    }
    // Repeats of the member before, of an earlier one, and of the one expected next.
    for (const auto& [text, name] : std::initializer_list<std::pair<std::string_view, std::string>>{
             {R"({"code":"c","code":"c","message":"m","retryable":true})", "code"},
             {R"({"code":"c","message":"m","retryable":true,"code":"d"})", "code"},
             {R"({"message":"m","code":"c","message":"n","retryable":true})", "message"},
         }) {
        // In the third text `code` is read just before the repeat, so the search starts at
        // `message` and hits at once. That member already has its value, and the hit must still
        // count as a repeat.
        EXPECT_EQ(from_text<Failure>(text).error().message, "duplicate field `" + name + "`")
            << text;
    }
    const auto r = from_text<Request>(R"({"":1,"api_version":1,"kind":"password","password":"p"})");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(std::get<Password>(r->input).password, "p");
}

TEST(Record, FirstFailureByInputOrder) {
    // Two bad members: from a value the one whose name sorts first, from text the first one read.
    const auto o = read_all<DiagnosticRequest>(R"({"offset":"x","job_id":1})");
    // A value has its members sorted by name, which puts `job_id` ahead of `offset` although the
    // text has them the other way round. The message from buffered content is not checked here.
    EXPECT_EQ(o.value, "invalid type: integer `1`, expected a string");
    EXPECT_EQ(o.text, "invalid type: string \"x\", expected u64");
    // Several missing members: the first in declaration order.
    EXPECT_EQ(read_all<Failure>(R"({"retryable":true})").value, "missing field `code`");
    // `job_id` and `details` are absent as well, but they may be, so the message goes to the first
    // absent member that is required.
    EXPECT_EQ(read_all<Failure>(R"({"code":"c","retryable":true})").value,
              "missing field `message`");
}

TEST(Numbers, RangesAndKinds) {
    // Rows with an empty message hold the limits of each type, and the failing rows step just past
    // them: 4294967295 reads as u32, 4294967296 does not. A number written with a fraction or an
    // exponent is floating point even when it is whole, so 1e3 is refused as `1000.0`. `-0` is
    // floating point too, since an integer cannot keep the sign.
    expect_same<Numbers>({
        {R"({"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,"u8":255})", ""},
        {R"({"i32":2147483647,"f64":-1})", ""},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"u32":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"u32":1e3})", "invalid type: floating point `1000.0`, expected u32"},
        {R"({"u32":"1"})", "invalid type: string \"1\", expected u32"},
        {R"({"u32":true})", "invalid type: boolean `true`, expected u32"},
        {R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32"},
        {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"i32":0.5})", "invalid type: floating point `0.5`, expected i32"},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"f64":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"u32":[]})", "invalid type: sequence, expected u32"},
        {R"({"u32":{}})", "invalid type: map, expected u32"},
    });
    // The largest u64 must arrive exactly; going through a double would round it up to
    // 18446744073709551616. In the other direction an integer such as 12 is accepted for a
    // floating point member.
    const auto n = from_text<Numbers>(R"({"u64":18446744073709551615,"f64":12})");
    EXPECT_EQ(n->u64, 18446744073709551615u);
    EXPECT_EQ(n->f64, 12.0);
    // A value built in code from a plain int is signed but not negative.
    EXPECT_EQ(from_value<Numbers>(Value{{"u32", 5}})->u32, 5u);
}

TEST(Record, TrailingDefaultedMembersMayBeLeftOff) {
    // Only the first member is required, so one element is enough and the other two take their
    // defaults.
    const auto one = from_text<Options>("[true]");
    ASSERT_TRUE(one.has_value());
    EXPECT_FALSE(one->module_id.has_value());
    EXPECT_FALSE(one->archive_encoding.has_value());
    const auto three = from_text<Options>(R"([true,null,"auto"])");
    ASSERT_TRUE(three.has_value());
    // The third element is itself an enum. It arrives as the bare string "auto", the form for a
    // variant without data.
    EXPECT_TRUE(std::holds_alternative<EncodingAuto>(*three->archive_encoding));
    // The message for an empty array names the full length of 3, not the single element that would
    // be enough. A null for a defaulted member passes here because the member is an optional.
    expect_same<Options>({
        {"[]", "invalid length 0, expected struct Options with 3 elements"},
        {R"({"module_id":"m"})", "missing field `include_resource_folder`"},
        {R"({"include_resource_folder":true,"archive_encoding":null})", ""},
    });
    EXPECT_EQ(read_all<Options>("[true,null,null,1]").value,
              "invalid length 4, expected fewer elements in array");
}

TEST(PlainEnum, Forms) {
    // A variant without data can be written as its name or as an object whose one member has that
    // name and holds null. Names are matched exactly, so `Prefix` is unknown.
    expect_same<SearchMode>({
        {R"("prefix")", ""},
        {R"({"prefix":null})", ""},
        {R"("nope")",
         "unknown variant `nope`, expected one of `exact`, `prefix`, `full_text`, `combined`"},
        {R"("Prefix")",
         "unknown variant `Prefix`, expected one of `exact`, `prefix`, `full_text`, `combined`"},
        {R"({"prefix":1})", "invalid type: integer `1`, expected unit"},
    });
    // Two names are joined with "or"; the longer list above starts with "one of" and uses commas.
    expect_same<LinkKind>(
        {{R"("other")", "unknown variant `other`, expected `entry` or `external`"}});
    EXPECT_EQ(*from_text<SearchMode>(R"({"full_text":null})"), SearchMode::full_text);
    // Shapes other than a string or a one-member object.
    const auto empty = read_all<SearchMode>("{}");
    EXPECT_EQ(empty.value, "invalid value: map, expected map with a single key");
    EXPECT_EQ(empty.content, "invalid value: map, expected map with a single key");
    // From text an empty object, a second member and a bare number all end in the same general
    // message. The value describes what it found in each case.
    EXPECT_EQ(empty.text, "expected value");
    const auto two = read_all<SearchMode>(R"({"exact":null,"prefix":null})");
    EXPECT_EQ(two.value, "invalid value: map, expected map with a single key");
    EXPECT_EQ(two.text, "expected value");
    const auto five = read_all<SearchMode>("5");
    EXPECT_EQ(five.value, "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(five.content, "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(five.text, "expected value");
    // Buffered content also takes an empty object as the unit value; a plain value never takes a
    // variant's index.
    EXPECT_EQ(read_all<SearchMode>(R"({"exact":{}})").content, "");
    EXPECT_EQ(read_all<SearchMode>("1").content,
              "invalid type: integer `1`, expected string or map");
    // Writing uses the bare name, never the one-member object that reading also accepts.
    EXPECT_EQ(to_text(SearchMode::full_text), R"("full_text")");
    EXPECT_EQ(to_value(SearchMode::combined), Value("combined"));
}

TEST(ExternalEnum, DataVariants) {
    // `manual` carries data, so its bare name is refused, and the data is checked as a string in
    // its own right. `auto` carries none and reads from the name alone.
    expect_same<EncodingChoice>({
        {R"("auto")", ""},
        {R"({"manual":"windows-1251"})", ""},
        {R"("manual")", "invalid type: unit variant, expected newtype variant"},
        {R"({"manual":1})", "invalid type: integer `1`, expected a string"},
        {R"("x")", "unknown variant `x`, expected `auto` or `manual`"},
    });
    const auto manual = from_text<EncodingChoice>(R"({"manual":"koi8-r"})");
    // The object's member holds the label directly, with no inner object around it, and is written
    // back the same way.
    EXPECT_EQ(std::get<EncodingManual>(*manual).label, "koi8-r");
    EXPECT_EQ(to_text(*manual), R"({"manual":"koi8-r"})");
    EXPECT_EQ(to_text(EncodingChoice{EncodingAuto{}}), R"("auto")");
    EXPECT_EQ(to_value(*manual), Value({{"manual", "koi8-r"}}));
}

TEST(InternalEnum, TagAnywhere) {
    const auto first = from_text<Input>(R"({"kind":"password","password":"p","x":[1]})");
    // Until `kind` is reached the variant is unknown, so `x` and `password` have to be held back
    // and read once it is. The result must be the same as with the tag first.
    const auto last = from_text<Input>(R"({"x":[1],"password":"p","kind":"password"})");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(std::get<Password>(*first).password, "p");
    EXPECT_EQ(std::get<Password>(*last).password, "p");
    // A variant without data ignores whatever other members stand beside the tag.
    EXPECT_TRUE(std::holds_alternative<Nothing>(*from_text<Input>(R"({"kind":"nothing","a":1})")));
    // In array form the first element is the tag and the lengths count only what follows it. So
    // `["password"]` has length 0, and `["password","p",1]` has length 2 where 1 is expected. An
    // empty array has no tag at all and is reported as a missing `kind`.
    expect_same<Input>({
        {R"({"password":"p"})", "missing field `kind`"},
        {R"({"kind":"mail"})",
         "unknown variant `mail`, expected one of `clipboard`, `dropped`, `password`, "
         "`archive_choice`, `nothing`"},
        {R"({"kind":"password"})", "missing field `password`"},
        {R"({"kind":"password","password":2})", "invalid type: integer `2`, expected a string"},
        {R"("password")",
         "invalid type: string \"password\", expected internally tagged enum Input"},
        {R"(["password"])",
         "invalid length 0, expected struct variant Input::Password with 1 element"},
        {R"([])", "missing field `kind`"},
        {R"(["password","p",1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["nothing",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["archive_choice","m",true,1])", "invalid length 3, expected 2 elements in sequence"},
    });
    // `remember` is defaulted, so the array may end after `member`.
    EXPECT_TRUE(from_text<Input>(R"(["archive_choice","m"])").has_value());
    EXPECT_EQ(
        from_text<Input>(R"({"kind":"password","kind":"password","password":"p"})").error().message,
        "duplicate field `kind`");
    // Outside buffered content a tag must be a string.
    const auto index = read_all<Input>(R"({"kind":2,"password":"p"})");
    EXPECT_EQ(index.value, "invalid type: integer `2`, expected variant identifier");
    EXPECT_EQ(index.text, "invalid type: integer `2`, expected variant identifier");
    // Variants are numbered from 0 in the order of the description: clipboard 0, dropped 1,
    // password 2. Index 2 therefore picks the variant that the `password` member fits.
    EXPECT_EQ(index.content, "");
}

TEST(InternalEnum, WrittenTagFirst) {
    // The tag comes first in text by rule. In the value form it comes first only because `kind`
    // sorts before `member` and `remember`.
    const Input in = ArchiveChoice{"a.dsl", true};
    EXPECT_EQ(to_text(in), R"({"kind":"archive_choice","member":"a.dsl","remember":true})");
    EXPECT_EQ(to_text(to_value(in)),
              R"({"kind":"archive_choice","member":"a.dsl","remember":true})");
    EXPECT_EQ(to_text(Input{Nothing{}}), R"({"kind":"nothing"})");
}

TEST(Flatten, TagAmongTheRecordsMembers) {
    // `kind` and `password` are not members of `Request` itself. They are passed on to the
    // flattened `input`, while `api_version` is taken by the record.
    const auto r = from_text<Request>(R"({"api_version":1,"kind":"password","password":"p"})");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->api_version, 1u);
    EXPECT_EQ(std::get<Password>(r->input).password, "p");
    EXPECT_FALSE(r->target.has_value());
    // The flattened tag is read from buffered content, so an index names the variant.
    expect_same<Request>({
        {R"({"api_version":1,"kind":2,"password":"p"})", ""},
        {R"({"api_version":1,"kind":5,"password":"p"})",
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"api_version":1,"password":"p"})", "missing field `kind`"},
        {R"({"kind":"password","password":"p"})", "missing field `api_version`"},
        {R"([1,"password","p"])", "invalid type: sequence, expected struct Request"},
        {R"({"api_version":-1,"kind":"password","password":"p"})",
         "invalid value: integer `-1`, expected u32"},
    });
    // The table above only shows that index 2 reads without failure; this confirms that it really
    // selected the password variant.
    EXPECT_EQ(std::get<Password>(
                  from_text<Request>(R"({"api_version":1,"kind":2,"password":"p"})")->input)
                  .password,
              "p");
    // The flattened members are written where `input` stands in the description, so `kind` and
    // `text` come before `api_version`. In the value form they share one object with the rest and
    // are sorted by name among them.
    const Request req{Clipboard{"t"}, 1, "d"};
    EXPECT_EQ(to_text(req), R"({"kind":"clipboard","text":"t","api_version":1,"target":"d"})");
    EXPECT_EQ(to_text(to_value(req)),
              R"({"api_version":1,"kind":"clipboard","target":"d","text":"t"})");
}

TEST(AdjacentEnum, Forms) {
    // The tag and its data may come in either order, and the tag may also be an object such as
    // `{"group":null}`. A variant without data accepts a missing or null `value` but nothing else,
    // while `group` needs one. The array form needs both elements even for `all`, which is why
    // `["all"]` fails and `["all",null]` reads.
    expect_same<SearchScope>({
        {R"({"type":"all"})", ""},
        {R"({"type":"all","value":null})", ""},
        {R"({"value":"g1","type":"group"})", ""},
        {R"({"type":{"group":null},"value":"g1"})", ""},
        {R"({"type":"dictionaries","value":[]})", ""},
        {R"(["all",null])", ""},
        {R"({"type":"group"})", "missing field `value`"},
        {R"({"value":"g1"})", "missing field `type`"},
        {R"({"type":"all","value":[]})",
         "invalid type: sequence, expected unit variant SearchScope::All"},
        {R"({"value":[],"type":"favorites"})",
         "invalid type: sequence, expected unit variant SearchScope::Favorites"},
        {R"({"type":"dictionaries","value":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"type":"dictionaries","value":"d"})",
         "invalid type: string \"d\", expected a sequence"},
        {R"({"type":"x"})",
         "unknown variant `x`, expected one of `all`, `favorites`, `group`, `dictionaries`"},
        {R"(["all"])", "invalid length 1, expected adjacently tagged enum SearchScope"},
        {R"([])", "invalid length 0, expected adjacently tagged enum SearchScope"},
        {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum SearchScope"},
    });
    // Only buffered content accepts an index as the tag. With four variants the valid range is 0
    // to 3, so 5 is a bad value there and a bad type for the other two inputs.
    const auto index = read_all<SearchScope>(R"([5,null])");
    EXPECT_EQ(index.value, "invalid type: integer `5`, expected variant identifier");
    EXPECT_EQ(index.text, "invalid type: integer `5`, expected variant identifier");
    EXPECT_EQ(index.content, "invalid value: integer `5`, expected variant index 0 <= i < 4");
    // Index 2 is `group`, whose data is the string in the second element.
    EXPECT_EQ(read_all<SearchScope>(R"([2,"g"])").content, "");
    const auto three = read_all<SearchScope>(R"(["all",null,1])");
    EXPECT_EQ(three.value, "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(three.text, "trailing characters");
    // The same number 5 gives other messages in the object form than in the array form above, so
    // both are pinned down.
    const auto tag = read_all<SearchScope>(R"({"type":5})");
    EXPECT_EQ(tag.value, "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(tag.text, "expected value");
    EXPECT_EQ(
        from_text<SearchScope>(R"({"type":"group","type":"group","value":"g"})").error().message,
        "duplicate field `type`");
    EXPECT_EQ(std::get<ScopeGroup>(*from_text<SearchScope>(R"({"value":"g1","type":"group"})")).id,
              "g1");
    // A variant without data is written without a `value` member, although reading also accepts a
    // null one.
    EXPECT_EQ(to_text(SearchScope{ScopeAll{}}), R"({"type":"all"})");
    EXPECT_EQ(to_text(SearchScope{ScopeDictionaries{{"a", "b"}}}),
              R"({"type":"dictionaries","value":["a","b"]})");
}

TEST(UntaggedEnum, FirstAlternativeThatReads) {
    // The alternatives are tried in order. A bare string cannot be an encoded path, so the first
    // one fails and the plain string is used.
    const auto plain = from_text<StoredPath>(R"("/tmp/a")");
    EXPECT_EQ(std::get<PlainStored>(*plain).text, "/tmp/a");
    const auto native = from_text<StoredPath>(R"({"encoding":"unix_bytes","value":"L3RtcA=="})");
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(std::get<UnixBytes>(std::get<NativeStored>(*native).path).base64, "L3RtcA==");
    // Inside an untagged enum a tag read from buffered content may be the variant's index.
    EXPECT_TRUE(from_text<StoredPath>(R"([0,"L3RtcA=="])").has_value());
    // Once every alternative has failed, their own messages are dropped. The missing `value` in
    // the first row is therefore not mentioned. In the last row 1 is out of range, because the
    // encoded path has a single variant with index 0.
    expect_same<StoredPath>({
        {R"({"encoding":"unix_bytes"})",
         "data did not match any variant of untagged enum StoredPath"},
        {R"(5)", "data did not match any variant of untagged enum StoredPath"},
        {R"([1,"x"])", "data did not match any variant of untagged enum StoredPath"},
    });
    // Neither `native` nor `plain` appears in the output; only the data of the chosen alternative
    // is written.
    EXPECT_EQ(to_text(*native), R"({"encoding":"unix_bytes","value":"L3RtcA=="})");
    EXPECT_EQ(to_text(*plain), R"("/tmp/a")");
}

TEST(Collections, SetsMergeMapsSortAndWritersOmit) {
    // Repeats are allowed inside a set or a map, unlike repeated record members. The second "b"
    // merges with the first, and the later "z" replaces the earlier one, leaving "3".
    const auto bag = from_text<Bag>(
        R"({"permissions":["b","a","b"],"labels":{"z":"1","a":"2","z":"3"},"details":{"k":[1]}})");
    ASSERT_TRUE(bag.has_value()) << bag.error().text();
    EXPECT_EQ(bag->permissions, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(bag->labels.at("z"), "3");
    EXPECT_EQ(
        to_text(*bag),
        R"({"permissions":["a","b"],"labels":{"a":"2","z":"3"},"paths":[],"details":{"k":[1]}})");
    // `pending` and `size` were left out of the text above because they were false and empty.
    // Setting both shows that they are written when they hold something.
    Bag shown = *bag;
    shown.pending = true;
    shown.size = 3;
    EXPECT_EQ(to_text(to_value(shown)),
              R"({"details":{"k":[1]},"labels":{"a":"2","z":"3"},"paths":[],"pending":true,)"
              R"("permissions":["a","b"],"size":3})");
    // A default covers a missing member, not a null one. So null fails for `pending`, which is a
    // plain boolean, and reads for `size`, which is an optional.
    expect_same<Bag>({
        {R"({"permissions":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"labels":[]})", "invalid type: sequence, expected a map"},
        {R"({"labels":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"pending":null})", "invalid type: null, expected a boolean"},
        {R"({"size":null})", ""},
    });
}

TEST(Writers, DeclarationOrderAsTextNameOrderAsValue) {
    const Failure f{"cancelled", "Операция отменена", false, std::nullopt, nullptr};
    EXPECT_EQ(
        to_text(f),
        R"({"code":"cancelled","message":"Операция отменена","retryable":false,"job_id":null,"details":null})");
    EXPECT_EQ(
        to_text(to_value(f)),
        R"({"code":"cancelled","details":null,"job_id":null,"message":"Операция отменена","retryable":false})");
    EXPECT_EQ(to_text_pretty(f),
              "{\n  \"code\": \"cancelled\",\n  \"message\": \"Операция отменена\",\n"
              "  \"retryable\": false,\n  \"job_id\": null,\n  \"details\": null\n}");
    // Array form of 4 or 5 elements.
    EXPECT_TRUE(from_text<Failure>(R"(["c","m",false,null])").has_value());
    // An optional member may be missing from an object but keeps its place in an array. With three
    // elements `job_id` has no place filled, so the read fails; with four only the defaulted
    // `details` is missing.
    EXPECT_EQ(from_text<Failure>(R"(["c","m",false])").error().message,
              "invalid length 3, expected struct AppError with 5 elements");
}

TEST(Depth, Records127LevelsDeep) {
    // The top-level record is level 1: 126 arrays nested inside an unknown member still read.
    std::string ok =
        R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"after":null})";
    EXPECT_TRUE(from_text<Page>(ok).has_value());
    // One array more makes 1 + 127 = 128 levels, which is over the limit. The depth counts even
    // though the member is unknown and its contents are thrown away.
    std::string deep =
        R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"after":null})";
    EXPECT_EQ(from_text<Page>(deep).error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace wordmere::json

namespace wordmere::json {
namespace {

using namespace samples;

TEST(Messages, FoundValuesAreQuotedAndListed) {
    EXPECT_EQ(from_text<Page>(R"({"after":5})").error().message,
              "invalid type: integer `5`, expected a string");
    // The string is decoded when read and escaped again for the message, so quotes, backslashes
    // and control characters show up as they were in the input.
    EXPECT_EQ(from_text<DiagnosticRequest>(R"({"job_id":"j","offset":"a\"b\\c\td\ne\rf"})")
                  .error()
                  .message,
              R"(invalid type: string "a\"b\\c\td\ne\rf", expected u64)");
    // With only one known variant, the message gives its name without "or" or "one of".
    EXPECT_EQ(
        from_text<NativePath>(R"({"encoding":"windows_utf16","value":"AA=="})").error().message,
        "unknown variant `windows_utf16`, expected `unix_bytes`");
    // `u64` is also bad here, but text is read from left to right and stops at the first failure.
    EXPECT_EQ(from_text<Numbers>(R"({"f64":true,"u64":-5})").error().message,
              "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(from_text<Numbers>(R"({"u64":1e20})").error().message,
              "invalid type: floating point `1e+20`, expected u64");
}

TEST(Streams, OneValueAtTheReadersPosition) {
    TextReader r(" [\"job\", 3]  \n");
    DiagnosticRequest d;
    // `read` takes one value and leaves the rest of the input alone. `finish` then checks that
    // only whitespace remains, so it has to be called after the value.
    ASSERT_TRUE(read(r, d));
    EXPECT_EQ(d, (DiagnosticRequest{"job", 3}));
    EXPECT_TRUE(r.finish());
    TextReader bad("{\"job_id\":\"a\",\"offset\":1} 1");
    // The record itself is complete, so this read succeeds and overwrites `d`. The extra `1` is
    // found only by `finish`, which leaves the failure in the reader.
    ASSERT_TRUE(read(bad, d));
    EXPECT_FALSE(bad.finish());
    EXPECT_EQ(bad.error().message, "trailing characters");
}

}  // namespace
}  // namespace wordmere::json
