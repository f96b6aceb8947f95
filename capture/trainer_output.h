#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// Reading the trainer's output: bytes into lines, lines into progress reports and results. Used on
// the trainer client's thread; pure apart from the splitter's partial line.
namespace Capture
{

// Cuts the combined output into lines: '\n' and '\r' each end a line (so "\r\n" gives an extra
// empty line, which the line handler ignores, and a console progress bar drawn with '\r' gives one
// line per redraw). A line longer than maxLineBytes keeps its first maxLineBytes.
class TrainerLineSplitter
{
public:
    static constexpr std::size_t maxLineBytes = 65536;

    template <typename OnLine> void feed(const char* bytes, int count, OnLine&& onLine)
    {
        for (int i = 0; i < count; ++i)
        {
            const char c = bytes[i];
            if (c == '\n' || c == '\r')
            {
                onLine(toText(pending));
                pending.clear();
            }
            else if (pending.size() < maxLineBytes)
            {
                pending.push_back(c);
            }
        }
    }

    // The output has ended: a last line without a line end still counts.
    template <typename OnLine> void finish(OnLine&& onLine)
    {
        if (!pending.empty())
            onLine(toText(pending));
        pending.clear();
    }

    // UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
    [[nodiscard]] static juce::String toText(const std::string& bytes);

private:
    std::string pending;
};

// What one output line means.
struct TrainerLine
{
    enum class Kind
    {
        empty,    // nothing but white space: ignored
        progress, // "Epoch e/t ...": never logged
        log       // everything else
    };
    Kind kind = Kind::empty;
    juce::String text; // the line without white space at its end
    // Progress lines: the ordinal epoch and epoch count (e + 1, t + 1), reported only when t > 0,
    // and the ESR after " ESR " (-1 when absent).
    bool reportsProgress = false;
    int epoch = 0;
    int epochs = 0;
    double esr = -1.0;
    // Log lines: "Done. Exported: <path>" and "Validation ESR: <x> ...".
    std::optional<juce::String> exportedModel;
    std::optional<double> validationEsr;
};

[[nodiscard]] TrainerLine parseTrainerLine(const juce::String& line);

} // namespace Capture
