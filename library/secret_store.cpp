/*
 * Keeps each secret as one file in the store's folder, named by the item. On Windows, read and
 * write pass the bytes through DPAPI sealing for the current user. Elsewhere the text is stored as
 * is, but written to an owner-only temporary file that is renamed over the target. On both, a
 * failed write leaves the old item in place. Reads give empty for files over 64 KiB, and remove
 * counts an already-missing item as removed.
 */
#include "library/secret_store.h"

#if JUCE_WINDOWS
#include <dpapi.h>
#include <windows.h>
#pragma comment(lib, "crypt32.lib")
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Library
{

namespace
{
// Secrets are a few hundred bytes; anything far larger is not ours.
constexpr juce::int64 maxSecretBytes = 64 * 1024;

#if !JUCE_WINDOWS
// Loops because write may take fewer bytes than asked. An EINTR retry resends the same remainder;
// any other error fails the whole write.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
#endif
} // namespace

SecretStore::SecretStore(juce::File folderToUse)
    : folder(std::move(folderToUse))
{
}

#if JUCE_WINDOWS
// Windows: the items are sealed with DPAPI for the current user.
juce::String SecretStore::read(const juce::String& name) const
{
    const auto file = fileFor(name);
    if (!file.existsAsFile() || file.getSize() > maxSecretBytes)
        return {};
    juce::MemoryBlock sealed;
    if (!file.loadFileAsData(sealed))
        return {};
    DATA_BLOB input{static_cast<DWORD>(sealed.getSize()), static_cast<BYTE*>(sealed.getData())};
    DATA_BLOB output{};
    // With CRYPTPROTECT_UI_FORBIDDEN, unsealing fails rather than prompting the user; a blob that
    // cannot be unsealed reads as empty.
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return {};
    auto text =
        juce::String::fromUTF8(reinterpret_cast<const char*>(output.pbData), static_cast<int>(output.cbData));
    // The String already holds its own copy, so the unsealed buffer is wiped before it is freed.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return text;
}

bool SecretStore::write(const juce::String& name, const juce::String& text) const
{
    if (!folder.createDirectory())
        return false;
    auto bytes = text.toStdString();
    DATA_BLOB input{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB output{};
    const bool sealed = CryptProtectData(&input, L"Zefrig", nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &output) != FALSE;
    // The plain bytes are wiped whether or not sealing worked.
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!sealed)
        return false;
    // The sealed blob goes to a hidden sibling first and is then moved over the target, so a
    // reader sees either the old blob or the whole new one.
    juce::TemporaryFile temporary(fileFor(name), juce::TemporaryFile::useHiddenFile);
    const bool written = temporary.getFile().replaceWithData(output.pbData, output.cbData) &&
                         temporary.overwriteTargetFileWithTemporary();
    LocalFree(output.pbData);
    return written;
}
#else
juce::String SecretStore::read(const juce::String& name) const
{
    const auto file = fileFor(name);
    if (!file.existsAsFile() || file.getSize() > maxSecretBytes)
        return {};
    return file.loadFileAsString();
}

bool SecretStore::write(const juce::String& name, const juce::String& text) const
{
    if (!folder.createDirectory())
        return false;
    const auto target = fileFor(name);
    // The temporary file is created with owner-only rights from the start, so the secret is never
    // readable by others, not even for a moment.
    auto pattern = folder.getChildFile("." + name + ".XXXXXX").getFullPathName().toStdString();
    // mkstemp fills in the XXXXXX in place, so pattern then holds the created file's real path,
    // used for the rename and for the cleanup.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    const juce::File temporary(juce::String(pattern.c_str()));
    const auto bytes = text.toStdString();
    const bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // Any failed step, close included, deletes the temporary file and leaves the target as it was.
    // The temporary file sits in the same folder, so rename swaps the target in one step.
    if (!written || !closed || ::rename(pattern.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return false;
    }
    return true;
}
#endif

bool SecretStore::remove(const juce::String& name) const
{
    const auto file = fileFor(name);
    // exists() is used rather than existsAsFile(), so a directory standing in the item's place is
    // also tried.
    return !file.exists() || file.deleteFile();
}

bool SecretStore::contains(const juce::String& name) const
{
    return fileFor(name).existsAsFile();
}

} // namespace Library
