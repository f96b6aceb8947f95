#include "engine/content_reader.h"

#include <mutex>

namespace
{
class NoContentReader final : public ContentReader
{
public:
    [[nodiscard]] std::string readPlainText(const juce::File&) const override { return {}; }
};

struct InstalledReader
{
    std::mutex lock;
    std::shared_ptr<const ContentReader> reader = std::make_shared<NoContentReader>();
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
        reader = std::make_shared<NoContentReader>();
    auto& state = installed();
    const std::lock_guard guard(state.lock);
    state.reader = std::move(reader);
}
