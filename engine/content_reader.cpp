#include "engine/content_reader.h"

#include "engine/factory_payload.h"
#include "engine/regular_file.h"

#include <mutex>

namespace
{
// Larger files are not factory payloads; refusing them before reading keeps a stray file from
// costing a huge allocation.
constexpr juce::int64 largestPayload = 64 * 1024 * 1024;

// Opens payloads sealed by the build's content generator (FactoryPayload). A payload that was
// altered, truncated or sealed with another key opens to nothing.
class FactoryContentReader final : public ContentReader
{
public:
    [[nodiscard]] std::string readPlainText(const juce::File& file) const override
    {
        const auto read = RegularFile::read(file, largestPayload);
        if (!read || read->getSize() == 0)
            return {};
        const auto& bytes = *read;
        const auto plain =
            FactoryPayload::open({static_cast<const unsigned char*>(bytes.getData()), bytes.getSize()});
        if (!plain.has_value())
            return {};
        return {reinterpret_cast<const char*>(plain->data()), plain->size()};
    }
};

struct InstalledReader
{
    std::mutex lock;
    std::shared_ptr<const ContentReader> reader = std::make_shared<FactoryContentReader>();
};

InstalledReader& installed()
{
    static InstalledReader instance;
    return instance;
}
} // namespace

bool ContentReader::isEncipheredCapture(const juce::String& path)
{
    return path.endsWithIgnoreCase(".zefx");
}

std::shared_ptr<const ContentReader> ContentReader::current()
{
    auto& state = installed();
    const std::lock_guard guard(state.lock);
    return state.reader;
}

void ContentReader::install(std::shared_ptr<const ContentReader> reader)
{
    if (reader == nullptr)
        reader = std::make_shared<FactoryContentReader>();
    auto& state = installed();
    const std::lock_guard guard(state.lock);
    state.reader = std::move(reader);
}
