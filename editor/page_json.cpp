#include "editor/page_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace
{
constexpr char hexDigits[] = "0123456789abcdef";

void appendEscapedUnit(std::string& out, unsigned unit)
{
    out += "\\u";
    out += hexDigits[(unit >> 12) & 0xf];
    out += hexDigits[(unit >> 8) & 0xf];
    out += hexDigits[(unit >> 4) & 0xf];
    out += hexDigits[unit & 0xf];
}

// Strings, booleans and integers are tested before arrays and objects; a var that is none of
// these, such as void or undefined, falls through to null.
void appendJson(std::string& out, const juce::var& value)
{
    if (value.isString())
    {
        PageJson::appendQuoted(out, value.toString());
    }
    else if (value.isBool())
    {
        out += static_cast<bool>(value) ? "true" : "false";
    }
    else if (value.isInt() || value.isInt64())
    {
        out += std::to_string(static_cast<juce::int64>(value));
    }
    else if (value.isDouble())
    {
        const auto number = static_cast<double>(value);
        // NaN and the infinities have no JSON form.
        if (!std::isfinite(number))
        {
            out += '0';
            return;
        }
        // At most 15 decimals, without trailing zeros.
        auto text = PageJson::fixed(number, 15);
        // fixed with 15 decimals always has a point, so only decimal zeros are trimmed: 0.5 gives
        // "0.500000000000000" and then "0.5", while 2.0 trims down to "2." and then "2".
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        out += (text == "-0") ? "0" : text;
    }
    else if (const auto* array = value.getArray())
    {
        out += '[';
        // Elements are comma-separated with no spaces, each serialised by the same recursion, so
        // nested arrays and objects nest in the output.
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            appendJson(out, array->getReference(i));
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;
        // Properties are written in the object's own order, with names escaped exactly like string
        // values.
        for (const auto& property : object->getProperties())
        {
            if (!first)
                out += ',';
            first = false;
            PageJson::appendQuoted(out, property.name.toString());
            out += ':';
            appendJson(out, property.value);
        }
        out += '}';
    }
    else
    {
        out += "null";
    }
}
} // namespace

namespace PageJson
{
void appendQuoted(std::string& out, const juce::String& text)
{
    out += '"';
    // getAndAdvance decodes whole code points, so the escaping below works per character, not per
    // UTF-8 byte.
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = static_cast<juce::uint32>(p.getAndAdvance());
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // Only 0x20 to 0x7e is copied as is; DEL, the remaining control characters and every
            // non-ASCII code point, U+2028 and U+2029 included, become escapes.
            if (c >= 0x20 && c < 0x7f)
                out += static_cast<char>(c);
            else if (c < 0x10000)
            {
                appendEscapedUnit(out, c);
            }
            else
            {
                const auto v = c - 0x10000;
                appendEscapedUnit(out, 0xd800 + (v >> 10));
                appendEscapedUnit(out, 0xdc00 + (v & 0x3ff));
            }
            break;
        }
    }
    out += '"';
}

juce::String quote(const juce::String& text)
{
    std::string out;
    // The two extra characters are the quotes; escapes can still make the string grow beyond this.
    out.reserve(static_cast<std::size_t>(text.length()) + 2);
    appendQuoted(out, text);
    return juce::String(out);
}

juce::String toJson(const juce::var& value)
{
    std::string out;
    appendJson(out, value);
    return juce::String(out);
}

void appendFixed(std::string& out, double value, int decimals)
{
    // Decimals are clamped to 0..17; a non-finite value is written as a zero with that many
    // decimals.
    decimals = juce::jlimit(0, 17, decimals);
    if (!std::isfinite(value))
        value = 0.0;

    // printf rounds the exact binary value correctly but sends exact ties to even; the product
    // below is exact only for such a tie (then fma leaves no remainder), so those go away from
    // zero here.
    const double scale = std::pow(10.0, decimals);
    // twice is value times 2·10^decimals; the fma test proves the product exact and the fmod test
    // proves it an odd integer, i.e. an exact half. Below 9e15 such integers stay exact in a
    // double. Example: 0.125 with 2 decimals gives twice = 25, odd and exact.
    const double twice = value * 2.0 * scale;
    std::array<char, 400> buffer{};
    int length = 0;
    if (std::abs(twice) < 9.0e15 && std::fma(value, 2.0 * scale, -twice) == 0.0 &&
        std::fmod(std::abs(twice), 2.0) == 1.0)
    {
        // Adding one before halving rounds the tie up in magnitude: 25 gives 13, so 0.125 becomes
        // "0.13" where printf would give "0.12".
        const auto magnitude = static_cast<long long>((std::abs(twice) + 1.0) / 2.0);
        auto digits = std::to_string(magnitude);
        // Leading zeros leave at least one digit before the point: "13" with 2 decimals becomes
        // "013", split as "0" and "13".
        if (static_cast<int>(digits.size()) <= decimals)
            digits.insert(0, static_cast<std::size_t>(decimals + 1) - digits.size(), '0');
        if (value < 0)
            out += '-';
        out.append(digits, 0, digits.size() - static_cast<std::size_t>(decimals));
        if (decimals > 0)
        {
            out += '.';
            out.append(digits, digits.size() - static_cast<std::size_t>(decimals), std::string::npos);
        }
        return;
    }
    // Every other value uses printf; 400 characters hold any finite double's 309 integer digits
    // plus sign, point and 17 decimals, and a failed or truncated write yields "0".
    length = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    if (length <= 0 || length >= static_cast<int>(buffer.size()))
    {
        out += '0';
        return;
    }
    std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    // "-0.00" is a zero.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos)
        text.remove_prefix(1);
    out += text;
}

std::string fixed(double value, int decimals)
{
    std::string out;
    appendFixed(out, value, decimals);
    return out;
}

std::string plainNumber(double value)
{
    if (!std::isfinite(value))
        return "0";
    // Integral values within the exact range print without decimals (48000.0 gives "48000", -0.0
    // gives "0"); others use to_chars' shortest form that reads back the same value.
    if (value == std::floor(value) && std::abs(value) < 9.0e15)
        return std::to_string(static_cast<long long>(value));
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}
} // namespace PageJson
