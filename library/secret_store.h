#pragma once

#include <juce_core/juce_core.h>

// Where secrets (sign-in tokens, the legacy API key) are kept: one named item per secret in a folder
// (the settings root by default). On Linux and macOS an item is a file only its owner may read or
// write (mode 0600), replaced atomically, so a reader never sees half a secret and nobody else ever
// sees any of it; on Windows an item is sealed with DPAPI for the current user. Secrets are never
// logged.
//
// Any thread. Callers that write the same item from several threads keep their own order (the store
// only guarantees each write is whole).
namespace Library
{

class SecretStore
{
public:
    explicit SecretStore(juce::File folder);

    // The item's text, or empty when it is missing or cannot be read.
    [[nodiscard]] juce::String read(const juce::String& name) const;
    // Replaces the item with the text (folder created first). Returns false when it failed; the
    // old item then stays as it was.
    [[nodiscard]] bool write(const juce::String& name, const juce::String& text) const;
    // Deletes the item. Returns true when it is gone (also when it never existed).
    bool remove(const juce::String& name) const;
    [[nodiscard]] bool contains(const juce::String& name) const;

    // The file that holds an item.
    [[nodiscard]] juce::File fileFor(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};

} // namespace Library
