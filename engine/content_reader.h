#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// Opens the enciphered factory payloads (captures, impulse responses, presets). The default reader
// opens the payloads of the factory content (FactoryPayload); tests may install another.
class ContentReader
{
public:
    virtual ~ContentReader() = default;

    // Any thread, may block (reads the file). The plain content of an enciphered payload, or an empty
    // string when it cannot be opened.
    [[nodiscard]] virtual std::string readPlainText(const juce::File& file) const = 0;

    // True for an enciphered capture (".zefx", any case).
    [[nodiscard]] static bool isEncipheredCapture(const juce::String& path);

    // Any thread but the audio thread; takes a short lock. The reader in use.
    [[nodiscard]] static std::shared_ptr<const ContentReader> current();
    // Any thread but the audio thread. Installs the reader that opens enciphered payloads; null puts
    // back the default factory reader.
    static void install(std::shared_ptr<const ContentReader> reader);
};
