#include "library/library_io.h"

#include "engine/regular_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace Library
{
namespace
{
// Deeper JSON than this is refused before parsing: the parser recurses once per level.
constexpr int maxJsonDepth = 200;
constexpr int maxXmlDepth = 200;
// Settings, sidecars and indexes are far smaller; a larger file is not one of ours.
constexpr juce::int64 maxJsonFileBytes = 64 * 1024 * 1024;

juce::File temporarySiblingFor(const juce::File& target)
{
    // Hidden, so a library scan that runs before the rename never indexes it. Only the start of the
    // target's name is kept, so a target name near the file system's limit still has a temporary.
    const auto suffix = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return target.getSiblingFile("." + target.getFileName().substring(0, 32) + ".tmp-" + suffix);
}

bool replaceWithTemporary(const juce::File& temporary, const juce::File& target)
{
    if (temporary.replaceFileIn(target))
        return true;
    temporary.deleteFile();
    return false;
}

// Steps past one character. Outside text may end in a cut multi-byte sequence, which the
// framework's ++ would step over the terminator of; this stops at the terminator.
void advance(juce::CharPointer_UTF8& p)
{
    (void)p.getAndAdvance();
}

// The framework's JSON and XML readers read a character with getAndAdvance, which stops at a missing
// continuation byte, but steps over whitespace with ++, which skips a lead byte's full length: on
// malformed UTF-8 the two see different characters, and the checks below could miss what the reader
// then parses. Such text is rewritten as the characters getAndAdvance reads, each encoded whole,
// where both agree; well-formed text is kept as it is.
juce::String withWholeCharacters(const juce::String& text)
{
    if (juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), std::numeric_limits<int>::max()))
        return text;
    std::string bytes;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            break;
        char encoded[8]{};
        juce::CharPointer_UTF8 out(encoded);
        out.write(c);
        bytes.append(encoded, static_cast<std::size_t>(out.getAddress() - encoded));
    }
    return juce::String(juce::CharPointer_UTF8(bytes.data()),
                        juce::CharPointer_UTF8(bytes.data() + bytes.size()));
}

// The framework reads a number's exponent into an int: the significant digits of an exponent it is
// given stay within this many, which with the few the reader adds still fit.
constexpr int maxExponentDigits = 9;

// The framework's JSON reader recurses once per level, reads a number's integer digits into 64 bits
// and its exponent into an int without a check, and after a minus sign takes any character as the
// first digit (the end of the text too, reading past it): a document nested too deep, with an
// integer part or an exponent beyond those ranges, or with a minus sign not followed by a digit, is
// refused before it reads it. Strings may be quoted either way, as the reader takes both.
bool withinJsonReaderLimits(const juce::String& text)
{
    static const std::string largestInteger = "9223372036854775807";
    enum class Number
    {
        none,
        afterMinus,
        integerPart,
        fraction,
        exponentSign,
        exponent
    };
    int depth = 0;
    juce::juce_wchar quote = 0; // of the string being read, if any
    bool escaped = false;
    auto number = Number::none;
    std::string digits; // of the integer part or the exponent, without leading zeros
    const auto addDigit = [&digits](juce::juce_wchar c)
    {
        if (!digits.empty() || c != '0')
            digits += static_cast<char>(c);
    };
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }
        const bool digit = c >= '0' && c <= '9';
        if (number == Number::afterMinus)
        {
            if (juce::CharacterFunctions::isWhitespace(c))
                continue;
            if (!digit)
                return false;
            number = Number::integerPart;
            digits.clear();
        }
        else if (number == Number::none && digit)
        {
            number = Number::integerPart;
            digits.clear();
        }
        switch (number)
        {
        case Number::integerPart:
        case Number::fraction:
            if (digit)
            {
                if (number == Number::integerPart)
                {
                    addDigit(c);
                    if (digits.size() > largestInteger.size() ||
                        (digits.size() == largestInteger.size() && digits > largestInteger))
                        return false;
                }
                continue;
            }
            if (c == '.' && number == Number::integerPart)
            {
                number = Number::fraction;
                continue;
            }
            if (c == 'e' || c == 'E')
            {
                number = Number::exponentSign;
                digits.clear();
                continue;
            }
            number = Number::none;
            break;
        case Number::exponentSign:
            number = Number::exponent;
            if (c == '+' || c == '-')
                continue;
            [[fallthrough]];
        case Number::exponent:
            if (digit)
            {
                addDigit(c);
                if (digits.size() > static_cast<std::size_t>(maxExponentDigits))
                    return false;
                continue;
            }
            number = Number::none;
            break;
        default:
            break;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '-')
            number = Number::afterMinus;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return number != Number::afterMinus;
}

// The framework's XML reader carries on after most errors (only to refuse the document at the end),
// so on malformed text it may read markup where a check following the well-formed grammar saw an
// attribute value, recurse once per level there, or never return (a processing instruction
// followed by text inside an element). This walks the text as the reader does and accepts only
// what it reads without an error: an optional header, comments and processing instructions before
// the root element, elements with quoted attributes, text, comments and CDATA sections inside it,
// and the five named or numeric character references; anything else (a document type among it,
// whose entities could carry markup) is refused, as is nesting deeper than maxXmlDepth. An element
// that names an attribute twice is refused too: the reader keeps both, and readers of the tree
// would disagree about which one holds.
bool isXmlNameChar(juce::juce_wchar c)
{
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit(c);
}

bool startsWith(juce::CharPointer_UTF8 p, const char* text)
{
    return p.compareUpTo(juce::CharPointer_ASCII(text), static_cast<int>(std::strlen(text))) == 0;
}

// Steps past the opening mark at p, then past what follows up to and including the end mark (as
// the reader searches for it: after the opening mark); false at the end of the text.
bool skipPast(juce::CharPointer_UTF8& p, const char* opening, const char* end)
{
    for (std::size_t i = 0; i < std::strlen(opening); ++i)
        advance(p);
    while (!p.isEmpty() && !startsWith(p, end))
        advance(p);
    if (p.isEmpty())
        return false;
    for (std::size_t i = 0; i < std::strlen(end); ++i)
        advance(p);
    return true;
}

void skipWhitespace(juce::CharPointer_UTF8& p)
{
    while (!p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        advance(p);
}

// After a '&': one of the references the reader takes without an error, and its ';'.
bool skipReference(juce::CharPointer_UTF8& p)
{
    for (const char* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        if (p.compareIgnoreCaseUpTo(juce::CharPointer_ASCII(name), static_cast<int>(std::strlen(name))) == 0)
        {
            for (std::size_t i = 0; i < std::strlen(name); ++i)
                advance(p);
            return true;
        }
    if (*p != '#')
        return false;
    advance(p);
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        advance(p);
    int digits = 0;
    for (; *p != ';'; advance(p), ++digits)
    {
        const auto c = *p;
        const bool digit = hex ? juce::CharacterFunctions::getHexDigitValue(c) >= 0 : (c >= '0' && c <= '9');
        if (!digit || digits >= (hex ? 8 : 12))
            return false;
    }
    if (!hex && digits == 0)
        return false;
    advance(p);
    return true;
}

// After a tag's name: its attributes and the tag's end. Sets opened when the element has content.
bool skipTagRest(juce::CharPointer_UTF8& p, bool& opened)
{
    std::set<juce::String> names;
    for (;;)
    {
        skipWhitespace(p);
        if (startsWith(p, "/>"))
        {
            advance(p);
            advance(p);
            opened = false;
            return true;
        }
        if (*p == '>')
        {
            advance(p);
            opened = true;
            return true;
        }
        if (!isXmlNameChar(*p))
            return false;
        const auto nameStart = p;
        while (isXmlNameChar(*p))
            advance(p);
        if (!names.insert(juce::String(nameStart, p)).second)
            return false;
        skipWhitespace(p);
        if (*p != '=')
            return false;
        advance(p);
        skipWhitespace(p);
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        for (advance(p);;)
        {
            const auto c = p.getAndAdvance();
            if (c == 0)
                return false;
            if (c == quote)
                break;
            if (c == '&' && !skipReference(p))
                return false;
        }
    }
}

bool xmlWithinReaderLimits(const juce::String& text)
{
    auto p = text.getCharPointer();
    // Before the root element.
    for (;;)
    {
        skipWhitespace(p);
        if (startsWith(p, "<!--"))
        {
            if (!skipPast(p, "<!--", "-->"))
                return false;
        }
        else if (startsWith(p, "<?"))
        {
            if (!skipPast(p, "<?", "?>"))
                return false;
        }
        else
            break;
    }
    int depth = 0;
    const auto openElement = [&p, &depth]
    {
        advance(p); // '<'
        if (!isXmlNameChar(*p))
            return false;
        while (isXmlNameChar(*p))
            advance(p);
        bool opened = false;
        if (!skipTagRest(p, opened))
            return false;
        if (opened)
            ++depth;
        return depth <= maxXmlDepth;
    };
    if (*p != '<' || !openElement())
        return false;
    while (depth > 0)
    {
        const auto c = *p;
        if (c == 0)
            return false;
        if (c == '&')
        {
            advance(p);
            if (!skipReference(p))
                return false;
        }
        else if (c != '<')
            advance(p);
        else if (startsWith(p, "<!--"))
        {
            if (!skipPast(p, "<!--", "-->"))
                return false;
        }
        else if (startsWith(p, "<![CDATA["))
        {
            if (!skipPast(p, "<![CDATA[", "]]>"))
                return false;
        }
        else if (startsWith(p, "</"))
        {
            if (!skipPast(p, "", ">"))
                return false;
            --depth;
        }
        else if (!openElement())
            return false;
    }
    return true;
}

std::filesystem::path toFsPath(const juce::File& file)
{
#if JUCE_WINDOWS
    return std::filesystem::path(file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path(file.getFullPathName().toStdString());
#endif
}

// The path with every link and "." or ".." resolved; the part that does not exist is taken as
// written. Nothing when it cannot be resolved.
std::optional<std::filesystem::path> realPathOf(const juce::File& file)
{
    if (file == juce::File())
        return std::nullopt;
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(toFsPath(file), error);
    if (error)
        return std::nullopt;
    return real;
}

juce::File toFile(const std::filesystem::path& path)
{
#if JUCE_WINDOWS
    return juce::File(juce::String(path.wstring().c_str()));
#else
    return juce::File(juce::String::fromUTF8(path.string().c_str()));
#endif
}

void walk(const juce::File& folder, bool followLinks, std::set<std::filesystem::path>& seen,
          const std::function<void(const juce::File&)>& visit,
          const std::function<bool(const juce::String&)>& enterFolder)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        if (!entry.isDirectory())
        {
            visit(file);
            continue;
        }
        if (enterFolder && !enterFolder(file.getFileName()))
            continue;
        if (!followLinks)
        {
            if (file.isSymbolicLink())
                continue;
        }
        else
        {
            std::error_code error;
            const auto real = std::filesystem::canonical(toFsPath(file), error);
            if (error || !seen.insert(real).second)
                continue;
        }
        walk(file, followLinks, seen, visit, enterFolder);
    }
}

// With a known size, the closed temporary must hold exactly that many bytes: a buffered write that
// a full disk cut short at the end leaves the stream's status clean.
bool writeThroughTemporary(const juce::File& target, const std::function<bool(juce::OutputStream&)>& writer,
                           std::optional<juce::int64> expectedBytes)
{
    const auto temporary = temporarySiblingFor(target);
    bool written = false;
    {
        juce::FileOutputStream out(temporary, 16384);
        if (!out.openedOk())
            return false;
        written = writer(out);
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (written && expectedBytes.has_value())
        written = temporary.getSize() == *expectedBytes;
    if (!written)
    {
        temporary.deleteFile();
        return false;
    }
    return replaceWithTemporary(temporary, target);
}
} // namespace

bool writeStreamAtomically(const juce::File& target, const std::function<bool(juce::OutputStream&)>& writer)
{
    return writeThroughTemporary(target, writer, std::nullopt);
}

bool writeFileAtomically(const juce::File& target, const void* data, size_t numBytes)
{
    return writeThroughTemporary(
        target, [&](juce::OutputStream& out) { return numBytes == 0 || out.write(data, numBytes); },
        static_cast<juce::int64>(numBytes));
}

bool writeFileAtomically(const juce::File& target, const juce::MemoryBlock& bytes)
{
    return writeFileAtomically(target, bytes.getData(), bytes.getSize());
}

bool writeJsonFile(const juce::File& target, const juce::var& value)
{
    const auto text = juce::JSON::toString(value, true, 15);
    return writeFileAtomically(target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool replaceFolderWith(const juce::File& staging, const juce::File& folder, const juce::File& spare)
{
    juce::File previous;
    if (folder.exists())
    {
        previous = spare.getNonexistentChildFile("previous", "", false);
        if (!folder.moveFileTo(previous))
            return false;
    }
    if (!folder.getParentDirectory().createDirectory() || !staging.moveFileTo(folder))
    {
        if (previous != juce::File())
            previous.moveFileTo(folder);
        return false;
    }
    if (previous != juce::File())
        previous.deleteRecursively();
    return true;
}

namespace
{
NamedLock tryToHoldWorkFolder(const juce::File& folder)
{
    return NamedLock::tryToTake(NamedLock::nameFor("zefrig-work", folder));
}
} // namespace

WorkFolder::WorkFolder(const juce::File& workArea)
    : area(workArea)
{
    constexpr int maxJobsAtOnce = 64;
    for (int number = 1; number <= maxJobsAtOnce; ++number)
    {
        const auto candidate = workArea.getChildFile(number == 1 ? "job" : "job" + juce::String(number));
        // Held before it is created, so no other job's clean-up ever sees it free.
        auto candidateHold = tryToHoldWorkFolder(candidate);
        if (!candidateHold.isHeld())
            continue;
        // Whatever is there was left by a job that ended in the middle.
        if ((candidate.exists() || candidate.isSymbolicLink()) && !candidate.deleteRecursively())
            continue;
        if (!candidate.createDirectory())
            return;
        hold = std::make_unique<NamedLock>(std::move(candidateHold));
        held = candidate;
        return;
    }
}

WorkFolder::~WorkFolder()
{
    if (held == juce::File())
        return;
    held.deleteRecursively();
    hold.reset();
    area.deleteFile(); // only when no other job works here
}

void removeAbandonedWork(const juce::File& workArea)
{
    if (!workArea.isDirectory())
        return;
    juce::Array<juce::File> left;
    for (const auto& entry :
         juce::RangedDirectoryIterator(workArea, false, "*", juce::File::findFilesAndDirectories))
        left.add(entry.getFile());
    for (const auto& file : left)
    {
        const auto hold = tryToHoldWorkFolder(file);
        if (hold.isHeld())
            file.deleteRecursively();
    }
}

bool copyFileAtomically(const juce::File& source, const juce::File& target)
{
    if (!source.existsAsFile())
        return false;
    const auto temporary = temporarySiblingFor(target);
    if (!source.copyFileTo(temporary))
    {
        temporary.deleteFile();
        return false;
    }
    if (temporary.getSize() != source.getSize())
    {
        temporary.deleteFile();
        return false;
    }
    return replaceWithTemporary(temporary, target);
}

namespace
{
constexpr bool isHighSurrogate(juce::juce_wchar c) noexcept
{
    return c >= 0xD800 && c <= 0xDBFF;
}

constexpr bool isLowSurrogate(juce::juce_wchar c) noexcept
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The framework writes a character beyond the first 65536 as a pair of \u escapes, but reads each
// escape back as a character of its own; joining the pairs gives back the text that was written.
juce::String joinSurrogatePairs(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && !isHighSurrogate(*p))
        advance(p);
    if (p.isEmpty())
        return text;
    juce::String joined(text.getCharPointer(), p);
    while (!p.isEmpty())
    {
        auto c = p.getAndAdvance();
        if (isHighSurrogate(c) && isLowSurrogate(*p))
            c = 0x10000 + ((c - 0xD800) << 10) + (p.getAndAdvance() - 0xDC00);
        joined += c;
    }
    return joined;
}

void joinSurrogatePairsIn(juce::var& value)
{
    if (value.isString())
        value = joinSurrogatePairs(value.toString());
    else if (auto* array = value.getArray())
        for (auto& element : *array)
            joinSurrogatePairsIn(element);
    else if (auto* object = value.getDynamicObject())
        for (int i = 0; i < object->getProperties().size(); ++i)
            joinSurrogatePairsIn(*object->getProperties().getVarPointerAt(i));
}
} // namespace

bool parseJson(const juce::String& outsideText, juce::var& result)
{
    result = juce::var();
    auto text = withWholeCharacters(outsideText);
    // Some Windows editors start UTF-8 files with a byte-order mark, which the framework's reader
    // refuses.
    if (text[0] == 0xfeff)
        text = text.substring(1);
    if (!withinJsonReaderLimits(text))
        return false;
    if (juce::JSON::parse(text, result).failed())
    {
        result = juce::var();
        return false;
    }
    joinSurrogatePairsIn(result);
    return !result.isVoid();
}

int jsonInt(const juce::var& value)
{
    constexpr int bound = 1000000000;
    if (value.isString())
    {
        // The framework's reader of the same leading digits wraps past the int range, and negates
        // its lowest value.
        auto text = value.toString().getCharPointer().findEndOfWhitespace();
        const bool negative = *text == '-';
        if (negative)
            ++text;
        int magnitude = 0;
        for (auto c = text.getAndAdvance(); c >= '0' && c <= '9'; c = text.getAndAdvance())
            magnitude =
                static_cast<int>(std::min<std::int64_t>(std::int64_t{magnitude} * 10 + (c - '0'), bound));
        return negative ? -magnitude : magnitude;
    }
    if (!value.isDouble() && !value.isInt64())
        return static_cast<int>(value);
    const auto number = static_cast<double>(value);
    return std::isfinite(number) ? static_cast<int>(std::clamp(number, double{-bound}, double{bound})) : 0;
}

double jsonDouble(const juce::var& value)
{
    if (value.isString())
    {
        auto text = value.toString().getCharPointer().findEndOfWhitespace();
        const bool negative = *text == '-';
        if (*text == '-' || *text == '+')
            ++text;
        bool nonZero = false;
        bool point = false;
        for (;; ++text)
        {
            if (text.isDigit())
                nonZero = nonZero || *text != '0';
            else if (*text == '.' && !point)
                point = true;
            else
                break;
        }
        if (*text == 'e' || *text == 'E')
        {
            ++text;
            const bool negativeExponent = *text == '-';
            if (*text == '-' || *text == '+')
                ++text;
            while (*text == '0')
                ++text;
            int digits = 0;
            for (; text.isDigit(); ++text)
                ++digits;
            if (digits > maxExponentDigits)
            {
                const double limit =
                    nonZero && !negativeExponent ? std::numeric_limits<double>::infinity() : 0.0;
                return negative ? -limit : limit;
            }
        }
    }
    return static_cast<double>(value);
}

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& outsideText)
{
    // The framework's XML reader steps through text both ways too.
    const auto text = withWholeCharacters(outsideText);
    if (!xmlWithinReaderLimits(text))
        return nullptr;
    return juce::parseXML(text);
}

juce::var readJsonFile(const juce::File& file)
{
    juce::var result;
    if (!parseJson(RegularFile::readText(file, maxJsonFileBytes), result))
        return {};
    return result;
}

bool isInsideFolder(const juce::File& file, const juce::File& folder)
{
    // Compare where the paths really lead: through a linked folder inside the library a path can
    // name a file elsewhere. The file's own name is not resolved, so a link file counts where it
    // lies; the operations using this act on the link, not on what it names.
    const auto parent = realPathOf(file.getParentDirectory());
    const auto base = realPathOf(folder);
    if (!parent || !base)
        return false;
    const auto resolved = (*parent / toFsPath(file).filename()).lexically_normal();
    return toFile(resolved).isAChildOf(toFile(*base));
}

bool isListedInsideFolder(const juce::File& file, const juce::File& folder)
{
    return file.isAChildOf(folder);
}

juce::File sidecarFileFor(const juce::File& file)
{
    return file.getSiblingFile(file.getFileNameWithoutExtension() + ".meta.json");
}

juce::File numberedChildFile(const juce::File& folder, const juce::String& fileName, int number)
{
    if (number <= 0)
        return folder.getChildFile(fileName);

    juce::String prefix, suffix;
    if (fileName.endsWith(".preset.json"))
    {
        prefix = fileName.dropLastCharacters(12);
        suffix = ".preset.json";
    }
    else
    {
        const auto plain = folder.getChildFile(fileName);
        prefix = plain.getFileNameWithoutExtension();
        suffix = plain.getFileExtension();
    }

    // The same numbering as the framework's getNonexistentChildFile with brackets: a name that
    // already ends in a bracketed number continues from it.
    int base = 1;
    if (prefix.trim().endsWithChar(')'))
    {
        const auto open = prefix.lastIndexOfChar('(');
        const auto close = prefix.lastIndexOfChar(')');
        if (open > 0 && close > open && prefix.substring(open + 1, close).containsOnly("0123456789"))
        {
            base = prefix.substring(open + 1, close).getIntValue();
            prefix = prefix.substring(0, open);
        }
    }
    return folder.getChildFile(prefix + "(" + juce::String(base + number) + ")" + suffix);
}

namespace
{
// The first free name of freeChildFile's sequence whose sidecar name `sidecarAllows` accepts.
template <typename SidecarCheck>
juce::File firstFreeChild(const juce::File& folder, const juce::String& fileName,
                          SidecarCheck&& sidecarAllows)
{
    for (int number = 0; number < maxNumberedNames; ++number)
    {
        const auto candidate = numberedChildFile(folder, fileName, number);
        if (!candidate.exists() && !candidate.isSymbolicLink() && sidecarAllows(candidate))
            return candidate;
    }
    return {};
}
} // namespace

juce::File freeChildFile(const juce::File& folder, const juce::String& fileName, bool sidecarMustBeFree)
{
    return firstFreeChild(folder, fileName,
                          [sidecarMustBeFree](const juce::File& candidate)
                          {
                              if (!sidecarMustBeFree)
                                  return true;
                              const auto sidecar = sidecarFileFor(candidate);
                              return !sidecar.exists() && !sidecar.isSymbolicLink();
                          });
}

bool clearLeftoverSidecar(const juce::File& newFile)
{
    const auto sidecar = sidecarFileFor(newFile);
    if (!sidecar.existsAsFile() && !sidecar.isSymbolicLink())
        return true; // nothing the scan would read
    for (const auto& entry :
         juce::RangedDirectoryIterator(newFile.getParentDirectory(), false, "*", juce::File::findFiles))
    {
        const auto other = entry.getFile();
        if (other != sidecar && sidecarFileFor(other) == sidecar)
            return false;
    }
    return sidecar.deleteFile();
}

juce::File freeChildFileForNewFile(const juce::File& folder, const juce::String& fileName)
{
    return firstFreeChild(folder, fileName,
                          [](const juce::File& candidate) { return clearLeftoverSidecar(candidate); });
}

bool moveFileWithSidecar(const juce::File& file, const juce::File& destination)
{
    // moveFileTo would delete whatever is at the destination; never replace anything here.
    if (destination.exists() || destination.isSymbolicLink())
        return false;
    const auto sidecar = sidecarFileFor(file);
    const bool hasSidecar = sidecar.existsAsFile() && sidecar != file;
    if (!file.moveFileTo(destination))
        return false;
    const auto movedSidecar = sidecarFileFor(destination);
    if (hasSidecar && !movedSidecar.exists() && !movedSidecar.isSymbolicLink())
        sidecar.moveFileTo(movedSidecar);
    return true;
}

std::filesystem::path fileSystemPath(const juce::File& file)
{
    return toFsPath(file);
}

void forEachFileBelow(const juce::File& folder, bool followLinks,
                      const std::function<void(const juce::File&)>& visit,
                      const std::function<bool(const juce::String&)>& enterFolder)
{
    if (!folder.isDirectory())
        return;
    std::set<std::filesystem::path> seen;
    if (followLinks)
    {
        std::error_code error;
        const auto real = std::filesystem::canonical(toFsPath(folder), error);
        if (!error)
            seen.insert(real);
    }
    walk(folder, followLinks, seen, visit, enterFolder);
}

juce::Array<juce::File> presetFilesBelow(const juce::File& folder)
{
    const auto hidden = [](const juce::String& name)
    { return name.startsWithChar('_') || name.startsWithChar('.'); };
    juce::Array<juce::File> presets;
    forEachFileBelow(
        folder, true,
        [&](const juce::File& file)
        {
            const auto name = file.getFileName();
            if (!hidden(name) && (name.endsWith(".preset.json") || file.hasFileExtension("presetx")))
                presets.add(file);
        },
        [&](const juce::String& folderName) { return !hidden(folderName); });
    return presets;
}

std::optional<juce::File> placeAfterMoves(const juce::File& file, const std::vector<MovedFile>& moves)
{
    for (const auto& move : moves)
    {
        if (file == move.from)
            return move.to;
        if (file.isAChildOf(move.from))
            return move.to.getChildFile(file.getRelativePathFrom(move.from));
    }
    return std::nullopt;
}

} // namespace Library
