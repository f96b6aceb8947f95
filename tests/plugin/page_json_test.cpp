// Text for page scripts: numbers with fixed decimals rounded half away from zero, JSON strings that
// stay inert inside a script, and payloads as one-line JSON.
#include "editor/page_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST(PageJson, FixedDecimalsRoundHalfAwayFromZero)
{
    // Expected texts are the exact binary values rounded by decimal arithmetic.
    struct Case
    {
        double value;
        int decimals;
        const char* expected;
    };
    // Negative values that round to zero, such as -1e-7 at four places and -0.0 at two, are
    // expected without a minus sign. -96.04999999999998 sits below the tie, so it keeps -96.0.
    const Case cases[] = {
        {0.5, 4, "0.5000"},
        {-3.0, 4, "-3.0000"},
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.25, 1, "0.3"},
        {-0.25, 1, "-0.3"},
        {1.005, 2, "1.00"}, // just below the tie
        {0.285, 2, "0.28"},
        {0.35, 1, "0.3"},
        {0.05, 1, "0.1"}, // just above
        {0.0005, 3, "0.001"},
        {123456.789, 3, "123456.789"},
        {48000.0, 1, "48000.0"},
        {1e-7, 4, "0.0000"},
        {-1e-7, 4, "0.0000"},
        {-0.0, 2, "0.00"},
        {-96.04999999999998, 1, "-96.0"},
        {1.0 / 3.0, 5, "0.33333"},
    };
    // The streamed value and decimal count name the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(PageJson::fixed(c.value, c.decimals), c.expected) << c.value << " at " << c.decimals;
}

// NaN and both infinities give zeros at the requested places from fixed and "0" from plainNumber.
// Inside toJson such properties are also written as 0.
TEST(PageJson, NonFiniteNumbersAreWrittenAsZero)
{
    for (const double value :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
    {
        EXPECT_EQ(PageJson::fixed(value, 4), "0.0000");
        EXPECT_EQ(PageJson::plainNumber(value), "0");
    }
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty("a", std::numeric_limits<double>::quiet_NaN());
    object->setProperty("b", std::numeric_limits<double>::infinity());
    // The expected text lists the properties in the order they were set.
    EXPECT_EQ(PageJson::toJson(juce::var(object.get())), R"({"a":0,"b":0})");
}

// plainNumber drops a zero fraction, so 48000.0 becomes "48000", but keeps a real one such as
// 22050.5.
TEST(PageJson, PlainNumbers)
{
    EXPECT_EQ(PageJson::plainNumber(48000.0), "48000");
    EXPECT_EQ(PageJson::plainNumber(44100.0), "44100");
    EXPECT_EQ(PageJson::plainNumber(0.0), "0");
    EXPECT_EQ(PageJson::plainNumber(22050.5), "22050.5");
}

TEST(PageJson, StringsAreEscapedForScripts)
{
    struct Case
    {
        juce::String text;
        const char* expected;
    };
    // Apostrophes and "</script><!--" are expected unchanged. Quotes, backslashes, control
    // characters, U+2028, U+2029 and non-ASCII characters are escaped with lower-case hex, and a
    // four-byte UTF-8 character becomes a UTF-16 surrogate pair.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"Rock'n'Roll", R"("Rock'n'Roll")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\Users\\x\\A'B.preset.json", R"("C:\\Users\\x\\A'B.preset.json")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {juce::String::charToString(1) + "\b\f", R"("\u0001\b\f")"},
        {juce::CharPointer_UTF8("x\xe2\x80\xa8y\xe2\x80\xa9z"), R"("x\u2028y\u2029z")"},
        {juce::CharPointer_UTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb8"), R"("caf\u00e9 \ud83c\udfb8")"},
        {"</script><!--", R"("</script><!--")"},
        {"", R"("")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageJson::quote(c.text), juce::String(c.expected)) << c.text;
}

// The payload is expected as one line with no spaces, keys in insertion order, a void var as null,
// and a nested object written inline.
TEST(PageJson, PayloadsAreOneLineJson)
{
    juce::DynamicObject::Ptr inner = new juce::DynamicObject();
    inner->setProperty("path", "C:\\a\nb");
    juce::Array<juce::var> list{1, 2.5, true, juce::var(), "x"};
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty("in", -6);
    object->setProperty("out", 3.25);
    object->setProperty("third", 1.0 / 3.0);
    // 1 << 40 is 1099511627776, beyond 32 bits, so the text shows whether the 64-bit integer is
    // written exactly.
    object->setProperty("big", juce::int64(1) << 40);
    object->setProperty("list", list);
    object->setProperty("inner", juce::var(inner.get()));
    object->setProperty("say\"", false);
    EXPECT_EQ(PageJson::toJson(juce::var(object.get())),
              R"({"in":-6,"out":3.25,"third":0.333333333333333,"big":1099511627776,)"
              R"("list":[1,2.5,true,null,"x"],"inner":{"path":"C:\\a\nb"},"say\"":false})");
}
} // namespace
