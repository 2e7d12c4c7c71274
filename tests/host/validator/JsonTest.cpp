// The JSON the validator's results travel in: what Json writes it reads back as written, a
// check's trace crosses from child to parent bit for bit (a NaN as a NaN), and the page's view of
// the text is the string literal the page had before it.
#include "tools/host/text/Json.h"
#include "tools/host/outputs/HtmlReport.h"
#include "tools/host/validator/Random.h"
#include "tools/host/validator/ResultJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

/// Bytes of every kind: ASCII, control characters, quotes and backslashes, "<", DEL, valid
/// UTF-8 of 2 to 4 bytes and bytes that are no UTF-8 at all.
std::string RandomText(validator::Random &random) {
    // Multi-byte sequences stand beside stray bytes, and joining pieces can make new ones: "\xc3"
    // followed by "\x80" is valid UTF-8, while either alone is not.
    static const char *const pieces[] = {"a",
                                         "Z",
                                         " ",
                                         "\"",
                                         "\\",
                                         "/",
                                         "<",
                                         "</script>",
                                         "\n",
                                         "\t",
                                         "\x01",
                                         "\x1f",
                                         "\x7f",
                                         "\xc3\xa9",
                                         "\xe2\x82\xac",
                                         "\xf0\x9f\x8e\xb9",
                                         "\xff",
                                         "\xc3",
                                         "\x80",
                                         "0",
                                         "{"};
    std::string text;
    for (int64_t n = random.Between(0, 12); n > 0; --n)
        text += pieces[random.Between(0, std::size(pieces) - 1)];
    return text;
}

// Containers are drawn only down to depth 3, so values at depth 4 are scalars and the recursion
// ends. That is at most four containers inside one another, well under the nesting limit Parse
// enforces.
Json RandomJson(validator::Random &random, int depth) {
    switch (random.Between(0, depth > 3 ? 3 : 5)) {
    case 0:
        return Json();
    case 1:
        return Json::Boolean(random.Chance(50));
    case 2: {
        // Numbers are given as text, and the round trip compares text. "-0", "0.000" and "2.5E+30"
        // would lose their spelling, and 18446744073709551615 its exact value, if they passed
        // through a double.
        static const char *const numbers[] = {"0",     "-0",      "12",    "-3.5",
                                              "1e-45", "2.5E+30", "0.000", "18446744073709551615"};
        return Json::Number(numbers[random.Between(0, std::size(numbers) - 1)]);
    }
    case 3:
        return Json::String(RandomText(random));
    case 4: {
        Json array = Json::Array();
        for (int64_t n = random.Between(0, 4); n > 0; --n)
            array.Push(RandomJson(random, depth + 1));
        return array;
    }
    default: {
        Json object = Json::Object();
        // The key ends in n, a single digit that differs for each member, so no two keys of one
        // object are equal. A repeated key would replace the earlier value, as the "a" case in the
        // parsing test shows.
        for (int64_t n = random.Between(0, 4); n > 0; --n)
            object.Set(RandomText(random) + std::to_string(n), RandomJson(random, depth + 1));
        return object;
    }
    }
}

// Copies the representation, so -0 and 0 give different results where a float comparison would
// call them equal.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(Json, WhatIsWrittenReadsBackAsWritten) {
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        validator::Random random(seed);
        const Json value = RandomJson(random, 0);
        const std::string text = value.Write();
        Json read;
        ASSERT_TRUE(Json::Parse(text, read)) << "seed " << seed << ": " << text;
        // Comparing the two texts covers member order and number spelling as well as the values.
        EXPECT_EQ(read.Write(), text) << "seed " << seed;
    }
}

TEST(Json, ReadsWhatOthersWriteAndRefusesWhatIsNoJson) {
    const struct {
        const char *text, *written; // written: as Json writes it back; null: refused
    } cases[] = {
        {" {\"a\" :[1,2 , {}],\"b\":\"x\"} \n", "{\"a\": [1, 2, {}], \"b\": \"x\"}"},
        {"\"\\u00e9\\ud83c\\udfb9\\/\\b\\f\\r\"",
         "\"\xc3\xa9\xf0\x9f\x8e\xb9/\\u0008\\u000c\\u000d\""},
        {"\"\\ud800x\"", "\"\xed\xa0\x80x\""}, // a lone surrogate, kept as it came
        {"[true, false, null, -0, 1.5e-3]", "[true, false, null, -0, 1.5e-3]"},
        {"{\"a\": 1, \"a\": 2}", "{\"a\": 2}"},
        {"", nullptr},
        {"{\"a\": 1", nullptr}, // a document cut short
        {"{\"a\": 1}}", nullptr},
        {"[1,]", nullptr},
        {"01", nullptr},
        {"1.", nullptr},
        {"-", nullptr},
        {"+1", nullptr},
        {"NaN", nullptr},
        {"\"a\nb\"", nullptr}, // a raw control character
        {"\"\\x\"", nullptr},
        {"\"\\u12\"", nullptr},
        {"{1: 2}", nullptr},
        {"tru", nullptr},
    };
    for (const auto &c : cases) {
        // Starts with a known value so that a refused text can be shown to leave the target as it
        // was.
        Json read = Json::String("untouched");
        const bool parsed = Json::Parse(c.text, read);
        EXPECT_EQ(parsed, c.written != nullptr) << c.text;
        EXPECT_EQ(read.Write(), c.written != nullptr ? c.written : "\"untouched\"") << c.text;
    }
    // Nesting: 64 levels below the top are read, 65 refused (no stack spent on a hostile text).
    Json deep;
    // The brackets balance in both texts, so depth alone decides the outcome.
    EXPECT_TRUE(Json::Parse(std::string(65, '[') + std::string(65, ']'), deep));
    EXPECT_FALSE(Json::Parse(std::string(66, '[') + std::string(66, ']'), deep));
}

TEST(Json, ThePagesViewOfAStringIsTheLiteralItHad) {
    // The page carries the results as JSON text made safe for <script>; each string in it must
    // be what JsString made of it, byte for byte.
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        validator::Random random(seed);
        const std::string text = RandomText(random);
        // RandomText supplies "<" and "</script>", which is where script-safe text differs from
        // plain JSON: a raw "</script>" would end the element early.
        EXPECT_EQ(JsonForScript(JsonString(text)), JsString(text)) << "seed " << seed;
    }
}

TEST(Json, ATraceCrossesFromChildToParentBitForBit) {
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              0x1p-149f,
                              -0x1.fffffep-127f,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        validator::Random random(seed);
        CheckResult sent;
        sent.name = "block-sizes";
        sent.verdict = Verdict::Fail(RandomText(random));
        auto trace = std::make_shared<CheckTrace>();
        trace->label = RandomText(random);
        trace->reference_name = RandomText(random);
        trace->at = static_cast<uint64_t>(random.Next() >> 1);
        // The first nine pairs are the special values, in opposite orders on the two sides. The
        // rest are random bit patterns, NaNs among them, with the candidate negated. The sides
        // therefore differ nearly everywhere, and swapping reference and candidate would be
        // noticed.
        for (int i = 0; i < 64; ++i) {
            uint32_t bits = static_cast<uint32_t>(random.Next());
            float any;
            std::memcpy(&any, &bits, sizeof any);
            trace->reference.push_back(i < 9 ? specials[i] : any);
            trace->candidate.push_back(i < 9 ? specials[8 - i] : -any);
        }
        trace->marks = {{5, 1, 16, 127, 1, "", ""}, {9, 2, 0, 0, 0, RandomText(random), "0.5"}};
        sent.trace = trace;
        Json json;
        // Goes through the written text, not just the Json object, since text is what passes
        // between the processes.
        ASSERT_TRUE(Json::Parse(CheckResultJson(sent, true).Write(), json));
        CheckResult read;
        ASSERT_TRUE(ReadCheckVerdict(json, read)) << "seed " << seed;
        EXPECT_TRUE(read.verdict.Failed());
        EXPECT_EQ(read.verdict.Detail(), sent.verdict.Detail());
        // The checks below dereference the trace, so a missing one has to stop the test here.
        ASSERT_TRUE(read.trace);
        EXPECT_EQ(read.trace->label, trace->label);
        EXPECT_EQ(read.trace->reference_name, trace->reference_name);
        EXPECT_EQ(read.trace->at, trace->at);
        ASSERT_EQ(read.trace->reference.size(), trace->reference.size());
        // A NaN only has to arrive as a NaN; its sign and payload may change. Everything else is
        // compared by bits, which keeps -0 apart from 0.
        for (size_t i = 0; i < trace->reference.size(); ++i)
            for (const auto &[got, want] :
                 {std::pair{read.trace->reference[i], trace->reference[i]},
                  std::pair{read.trace->candidate[i], trace->candidate[i]}})
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << "seed " << seed << " sample " << i;
                else
                    EXPECT_EQ(Bits(got), Bits(want)) << "seed " << seed << " sample " << i;
        // Stops before marks[0] and marks[1] are indexed if the count is wrong.
        ASSERT_EQ(read.trace->marks.size(), 2u);
        EXPECT_EQ(read.trace->marks[0].velocity, 1u);
        EXPECT_EQ(read.trace->marks[1].pin, trace->marks[1].pin);
    }
}

TEST(Json, EveryVerdictIsReadBackAsTheOneWritten) {
    for (const Verdict &verdict :
         {Verdict::Pass("note"), Verdict::Fail("x"), Verdict::Skip("y"), Verdict::NotJudged("z")}) {
        CheckResult sent;
        // No trace is set here, so the result read back must have none either.
        sent.verdict = verdict;
        Json json;
        ASSERT_TRUE(Json::Parse(CheckResultJson(sent, true).Write(), json));
        CheckResult read;
        ASSERT_TRUE(ReadCheckVerdict(json, read));
        EXPECT_EQ(read.verdict.kind(), verdict.kind());
        EXPECT_EQ(read.verdict.Detail(), verdict.Detail());
        EXPECT_FALSE(read.trace);
    }
    // Well-formed JSON with an unknown verdict word: Parse accepts it, and ReadCheckVerdict must
    // refuse it instead of settling on one of the known kinds.
    Json unknown;
    ASSERT_TRUE(Json::Parse("{\"verdict\": \"maybe\", \"detail\": \"\"}", unknown));
    CheckResult read;
    EXPECT_FALSE(ReadCheckVerdict(unknown, read));
}

} // namespace
