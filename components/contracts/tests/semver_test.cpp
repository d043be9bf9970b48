/*
 * Checks how versions and version requirements are parsed, compared and matched. Version text goes
 * through the v helper, which reports a parse failure and lets the test go on with a default
 * version. Most tests walk a table of literals and print the offending text on failure. Refusals
 * are compared by their full message, so rewording an error in the parser means changing the
 * tables here as well.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/semver.hpp"

namespace wordmere::contracts {
namespace {

// A default Version comes back after a failure, so a comparison that follows may fail as well; the
// first message names the real cause.
Version v(std::string_view text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(Version{});
}

TEST(Version, ParsesAndPrintsCanonicalText) {
    // Printing must give back the exact input. Build metadata keeps its leading zeros, as in +001,
    // and a pre-release identifier may start with zero once it holds a letter, as in 0A. The
    // longest case sets all three numbers to the 64-bit maximum.
    for (const char* text : {"0.0.0", "1.2.3", "1.2.3-rc.1+build.7", "1.0.0-alpha-1.0", "1.0.0+001",
                             "18446744073709551615.0.0",
                             "18446744073709551615.18446744073709551615.18446744073709551615-rc+b",
                             "1.0.0-0A.is.legal", "1.0.0-x.7.z.92"}) {
        EXPECT_EQ(v(text).to_string(), text);
    }
    const auto parsed = v("1.2.3-rc.1+build.7");
    EXPECT_EQ(parsed.major, 1u);
    EXPECT_EQ(parsed.minor, 2u);
    EXPECT_EQ(parsed.patch, 3u);
    EXPECT_EQ(parsed.pre, "rc.1");
    EXPECT_EQ(parsed.build, "build.7");
}

TEST(Version, RefusesNonCanonicalText) {
    // Each message names the part being parsed when the text went wrong. A number with a leading
    // zero is refused in the core and in a purely numeric pre-release identifier, and
    // 18446744073709551616 is the first value too large for a part. Surrounding spaces are not
    // trimmed.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semver version"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {" 1.2.3", "unexpected character ' ' while parsing major version number"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = Version::parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), message) << text;
    }
}

TEST(Version, OrdersByPrecedenceThenBuild) {
    // The order of this list is the assertion. Numeric identifiers compare as numbers, so beta.2
    // comes before beta.11, and they sort below words. A pre-release sorts below its release, and
    // build metadata sorts above none. Among builds, equal numbers are ordered by their leading
    // zeros: 0, 00, 1, 01, and then words.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
                               "1.0.0+00",    "1.0.0+1",       "1.0.0+01",
                               "1.0.0+build", "1.0.0+build.1", "1.0.1",
                               "1.1.0",       "2.0.0"};
    // Only neighbours are compared, so 17 entries give 16 pairs. A new entry must be put in its
    // exact place.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        // Versions that differ in build metadata alone are unequal too, although requirements
        // ignore that part.
        EXPECT_NE(v(ascending[i]), v(ascending[i + 1]));
    }
    EXPECT_GT(v("0.4.20+x"), v("0.4.20"));
    EXPECT_EQ(v("1.2.3-rc.1+b"), v("1.2.3-rc.1+b"));
}

struct MatchCase {
    const char* req;
    const char* version;
    bool matches;
};

TEST(VersionReq, MatchesAsEachOperatorMeans) {
    // A version with a pre-release matches only if some comparator has a pre-release on the same
    // three numbers: >=1.1.0-rc.1 takes 1.1.0-rc.2 but not 1.2.0-rc.1, though that is higher. A
    // missing part stands for the whole series, so >1.2 refuses 1.2.9 and first accepts 1.3.0,
    // while <=1.2 still accepts 1.2.9. Caret fixes the leftmost non-zero number: ^0.2.3 stops
    // before 0.3.0 and ^0.0.3 before 0.0.4.
    const MatchCase cases[] = {
        // caret, with the 0.x rules
        {"^1.0", "1.0.0", true},
        {"^1.0", "1.9.3", true},
        {"^1.0", "2.0.0", false},
        {"^1.0", "1.1.0-rc.1", false},
        {"^1.2.3", "1.2.3", true},
        {"^1.2.3", "1.2.2", false},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.3", true},
        {"^0.0.3", "0.0.4", false},
        {"^0.0", "0.0.7", true},
        {"^0.0", "0.1.0", false},
        {"^0", "0.9.0", true},
        {"^0", "1.0.0", false},
        {"^1", "1.0.0", true},
        {"1.0.0", "1.0.0", true},  // no operator means caret
        {"1.0.0", "1.5.0", true},
        {"^1.2.3-alpha", "1.2.3-beta", true},
        {"^1.2.3-beta", "1.2.3-alpha", false},
        // tilde
        {"~1.2.3", "1.2.9", true},
        {"~1.2.3", "1.3.0", false},
        {"~1.2", "1.2.0", true},
        {"~1", "1.9.9", true},
        {"~1", "2.0.0", false},
        // exact and wildcards
        {"=1.2.3", "1.2.3", true},
        {"=1.2.3", "1.2.4", false},
        {"=1.2.3-rc.1", "1.2.3-rc.1", true},
        {"=1.2", "1.2.9", true},
        {"=1.2", "1.3.0", false},
        {"=1", "1.9.9", true},
        {"1.2.*", "1.2.5", true},
        {"1.2.x", "1.3.0", false},
        {"1.*", "1.9.0", true},
        {"1.X", "2.0.0", false},
        {"*", "4.5.6", true},
        {"*", "1.0.0-rc.1", false},
        // comparisons
        {">1.2.3", "1.2.4", true},
        {">1.2.3", "1.2.3", false},
        {">1.2", "1.2.9", false},
        {">1.2", "1.3.0", true},
        {">1", "2.0.0", true},
        {">=1.2", "1.2.0", true},
        {">=1.1.0-rc.1", "1.1.0-rc.2", true},
        {">=1.1.0-rc.1", "1.2.0-rc.1", false},
        {">=1.1.0-rc.1", "1.2.0", true},
        {"<1.2.3", "1.2.2", true},
        {"<1.2", "1.1.9", true},
        {"<1.2", "1.2.0", false},
        {"<=1.2", "1.2.9", true},
        {"<=1.2", "1.3.0", false},
        {"<1", "0.9.9", true},
        // several comparators, spaces after operators and commas
        {">=1.2, <1.5", "1.4.0", true},
        {">= 1.2 , < 1.5", "1.5.0", false},
        {">=1.0.0-rc.1, <2", "1.0.0-rc.2", true},
        {">=1.0.0, <2", "1.5.0-rc.1", false},
        // build metadata plays no part
        {"=1.2.3+a", "1.2.3+b", true},
        {"^1.0.0", "1.0.0+build", true},
    };
    for (const auto& c : cases) {
        const auto req = VersionReq::parse(c.req);
        // The loop body dereferences the requirement next, so a parse failure must end the test
        // here.
        ASSERT_TRUE(req.has_value()) << c.req << ": " << req.error();
        EXPECT_EQ(req->matches(v(c.version)), c.matches) << c.req << " vs " << c.version;
    }
}

TEST(VersionReq, RefusesMalformedRequirements) {
    // A lone * cannot be combined with other comparators, and no further part may follow a
    // wildcard within a comparator. A space does not separate comparators, so >=1.2.3 <2 fails for
    // want of a comma.
    const std::pair<const char*, const char*> cases[] = {
        {"*, >1", "wildcard req (*) must be the only comparator in the version req"},
        {">1, *", "wildcard req (*) must be the only comparator in the version req"},
        {"* 1", "unexpected character after wildcard in version req"},
        {"1.*.3", "unexpected character after wildcard in version req"},
        {"", "unexpected end of input while parsing major version number"},
        {"^01", "invalid leading zero in major version number"},
        {">=1.2.3 <2", "expected comma after patch version number, found '<'"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"abc", "unexpected character 'a' while parsing major version number"},
    };
    for (const auto& [text, message] : cases) {
        const auto req = VersionReq::parse(text);
        ASSERT_FALSE(req.has_value()) << text;
        EXPECT_EQ(req.error(), message) << text;
    }
}

TEST(VersionReq, LimitsComparators) {
    // One comparator plus 31 added by the loop makes 32, the largest count accepted. The next
    // append makes 33 and is refused.
    std::string req = "1";
    for (int i = 1; i < 32; ++i)
        req += ", 1";
    EXPECT_TRUE(VersionReq::parse(req).has_value());
    req += ", 1";
    const auto refused = VersionReq::parse(req);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "excessive number of version comparators");
}

}  // namespace
}  // namespace wordmere::contracts
