#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Text that goes into scripts run by the page. Every string becomes a JSON string literal that
// stays inert inside a script (quotes, backslashes, control characters, U+2028 and U+2029 and
// everything outside ASCII escaped), and every number is finite. Any thread.
namespace PageJson
{
// A JSON string literal, double-quoted.
[[nodiscard]] juce::String quote(const juce::String& text);
void appendQuoted(std::string& out, const juce::String& text);

// One-line JSON of a value: objects, arrays, strings, booleans, integers, and other numbers with
// at most 15 decimals; non-finite numbers are written as 0, void and undefined as null.
[[nodiscard]] juce::String toJson(const juce::var& value);

// The number with exactly `decimals` decimals, rounded half away from zero; non-finite is 0.
[[nodiscard]] std::string fixed(double value, int decimals);
void appendFixed(std::string& out, double value, int decimals);

// A number as plain as it can be written: integers without decimals (48000), others in the
// shortest form that reads back the same; non-finite is 0.
[[nodiscard]] std::string plainNumber(double value);
} // namespace PageJson
