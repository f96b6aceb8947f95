// The model loader: builds processors on its own thread for the engine's format, hands them over
// through its ready slot, deletes displaced ones from its retire slot, and is safe to use from
// several threads at once.

#include "engine/content_reader.h"
#include "engine/model_loader.h"
#include "engine/zef_model_processor.h"
#include "hosting_test_models.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace hosting_test;
using Model::IModelProcessor;
using Model::ModelLoader;
using namespace std::chrono_literals;

namespace
{
std::unique_ptr<IModelProcessor> waitForReady(ModelLoader& loader, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto processor = loader.takeReady())
            return processor;
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

// What a processor does to a constant 0.25: tells the test models (gain g) apart.
float gainOf(IModelProcessor& processor)
{
    processor.prepare(48000.0, 64);
    juce::AudioBuffer<float> buffer(1, 64);
    for (int t = 0; t < 64; ++t)
        buffer.setSample(0, t, 0.25f);
    processor.process(buffer);
    return buffer.getSample(0, 0) / 0.25f;
}

// Serves enciphered test captures from memory and records what it was asked for. The capture named
// "hold.zefx" is served only once the test releases it, which keeps the loader busy.
class ScriptedReader final : public ContentReader
{
public:
    void add(const std::string& name, const ModelShape& description)
    {
        documents[name] = modelDocument(description);
    }

    [[nodiscard]] std::string readPlainText(const juce::File& file) const override
    {
        const auto name = file.getFileName().toStdString();
        std::unique_lock lock(mutex);
        requests.push_back(name);
        changed.notify_all();
        if (name == "hold.zefx")
            changed.wait(lock, [this] { return released; });
        const auto found = documents.find(name);
        return found == documents.end() ? std::string() : found->second;
    }

    void waitForRequestCount(std::size_t count) const
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return requests.size() >= count; }));
    }

    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    [[nodiscard]] std::vector<std::string> requested() const
    {
        const std::lock_guard lock(mutex);
        return requests;
    }

private:
    std::map<std::string, std::string> documents;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable std::vector<std::string> requests;
    bool released = false;
};

// A processor that reports on which thread it was deleted.
class TracedProcessor final : public IModelProcessor
{
public:
    explicit TracedProcessor(std::atomic<std::thread::id>& deletedOnThread)
        : deletedOn(deletedOnThread)
    {
    }
    ~TracedProcessor() override { deletedOn = std::this_thread::get_id(); }
    void prepare(double, int) override {}
    void process(juce::AudioBuffer<float>&) noexcept override {}
    [[nodiscard]] int getLatencySamples() const noexcept override { return 0; }
    [[nodiscard]] bool isLoaded() const noexcept override { return true; }
    void setFullQuality(bool) override {}
    [[nodiscard]] float getOutputGain() const noexcept override { return 1.0f; }

private:
    std::atomic<std::thread::id>& deletedOn;
};
} // namespace

TEST(ModelLoader, PublishesAProcessorReadyForTheEnginesFormat)
{
    ModelLoader loader;
    EXPECT_EQ(loader.getThreadName(), "ZefModelLoaderThread");
    EXPECT_FALSE(loader.isThreadRunning());

    loader.setEngineFormat(96000.0, 256);
    loader.requestLoad(writeModel("ready.zef", delayModel(0, 2.0f)).getFullPathName());
    auto processor = waitForReady(loader);
    ASSERT_NE(processor, nullptr);
    EXPECT_TRUE(loader.isThreadRunning());
    EXPECT_TRUE(processor->isLoaded());
    EXPECT_EQ(processor->getLatencySamples(), 45);

    if (zef_test::AllocationCounter::active())
    {
        // The engine's install prepares it again with the same format: no work, no allocation.
        const zef_test::AllocationCounter counter;
        processor->prepare(96000.0, 256);
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_FLOAT_EQ(gainOf(*processor), 2.0f);
    EXPECT_EQ(loader.takeReady(), nullptr);
}

TEST(ModelLoader, BuildsWithItsQualitySetting)
{
    ModelLoader loader;
    EXPECT_TRUE(loader.setFullQuality(false));
    EXPECT_FALSE(loader.isFullQuality());

    probeRecord().clear();
    loader.requestLoad(writeModel("slim.zef", probeModel()).getFullPathName());
    auto processor = waitForReady(loader);
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(probeRecord().slimmableSize.load(), 0.0);
    EXPECT_FALSE(dynamic_cast<Model::ZefModelProcessor&>(*processor).isFullQuality());
}

TEST(ModelLoader, LaterRequestWins)
{
    auto reader = std::make_shared<ScriptedReader>();
    reader->add("hold.zefx", delayModel(0, 1.0f));
    reader->add("first.zefx", delayModel(0, 2.0f));
    reader->add("second.zefx", delayModel(0, 3.0f));
    const ScopedContentReader installed(reader);
    const auto folder = modelFolder();

    ModelLoader loader;
    loader.requestLoad(folder.getChildFile("hold.zefx").getFullPathName());
    reader->waitForRequestCount(1);

    // Both arrive while the loader is busy: only the later one is ever read.
    loader.requestLoad(folder.getChildFile("first.zefx").getFullPathName());
    loader.requestLoad(folder.getChildFile("second.zefx").getFullPathName());
    reader->release();
    reader->waitForRequestCount(2);

    // The held model was superseded while it was built: it is never handed over.
    auto first = waitForReady(loader);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(gainOf(*first), 3.0f);
    EXPECT_EQ(reader->requested(), (std::vector<std::string>{"hold.zefx", "second.zefx"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(loader.takeReady(), nullptr);
}

// A clear supersedes the load in flight and the model waiting in the ready slot; a later load
// withdraws a clear that the audio thread has not carried out.
TEST(ModelLoader, TheNewestOfLoadsAndClearsWins)
{
    auto reader = std::make_shared<ScriptedReader>();
    reader->add("hold.zefx", delayModel(0, 1.0f));
    reader->add("next.zefx", delayModel(0, 2.0f));
    const ScopedContentReader installed(reader);
    const auto folder = modelFolder();

    ModelLoader loader;
    loader.requestLoad(folder.getChildFile("hold.zefx").getFullPathName());
    reader->waitForRequestCount(1);
    loader.requestClear();
    reader->release();
    EXPECT_EQ(waitForReady(loader, 500ms), nullptr) << "the cleared load was published";
    EXPECT_TRUE(loader.takeClearRequest());
    EXPECT_FALSE(loader.takeClearRequest()) << "one clear is carried out once";

    // Built and waiting, then cleared before the audio thread took it.
    loader.requestLoad(folder.getChildFile("next.zefx").getFullPathName());
    reader->waitForRequestCount(2);
    std::this_thread::sleep_for(300ms);
    loader.requestClear();
    EXPECT_EQ(loader.takeReady(), nullptr);
    EXPECT_TRUE(loader.takeClearRequest());

    // Clear, then load: the load stands and no clear follows it.
    loader.requestClear();
    loader.requestLoad(folder.getChildFile("next.zefx").getFullPathName());
    EXPECT_FALSE(loader.takeClearRequest());
    auto processor = waitForReady(loader);
    ASSERT_NE(processor, nullptr);
    EXPECT_FLOAT_EQ(gainOf(*processor), 2.0f);
}

// Models asked for before the engine's format is known, or while it changes, are configured for the
// new format before the audio thread sees them, so installing them does no work there.
TEST(ModelLoader, ANewEngineFormatReachesModelsInFlightAndWaiting)
{
    auto reader = std::make_shared<ScriptedReader>();
    reader->add("hold.zefx", delayModel(0, 1.0f));
    const ScopedContentReader installed(reader);

    const auto expectFormat = [](const std::unique_ptr<IModelProcessor>& processor, double rate, int block)
    {
        ASSERT_NE(processor, nullptr);
        const auto& zef = dynamic_cast<const Model::ZefModelProcessor&>(*processor);
        EXPECT_EQ(zef.getHostRate(), rate);
        EXPECT_EQ(zef.getBlockSize(), block);
        if (zef_test::AllocationCounter::active())
        {
            const zef_test::AllocationCounter counter;
            processor->prepare(rate, block);
            EXPECT_EQ(counter.count(), 0u);
        }
    };

    ModelLoader loader;
    // In flight: the format arrives while the file is being read.
    loader.requestLoad(modelFolder().getChildFile("hold.zefx").getFullPathName());
    reader->waitForRequestCount(1);
    loader.setEngineFormat(96000.0, 256);
    reader->release();
    expectFormat(waitForReady(loader), 96000.0, 256);

    // Waiting in the ready slot when the format changes.
    loader.requestLoad(writeModel("waiting.zef", delayModel(0, 2.0f)).getFullPathName());
    std::this_thread::sleep_for(500ms);
    loader.setEngineFormat(44100.0, 64);
    expectFormat(waitForReady(loader), 44100.0, 64);
}

// An offline render waits for the loads asked for: the wait ends with the load, or with a clear that
// drops it, and gives up at its deadline.
TEST(ModelLoader, AWaitForLoadsEndsWithTheLoadItsClearOrTheDeadline)
{
    auto reader = std::make_shared<ScriptedReader>();
    reader->add("hold.zefx", delayModel(0, 1.0f));
    const ScopedContentReader installed(reader);
    const auto hold = modelFolder().getChildFile("hold.zefx").getFullPathName();
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };

    ModelLoader loader;
    EXPECT_EQ(loader.loadInFlight(), 0u);
    EXPECT_TRUE(loader.waitForLoads(now())) << "nothing to wait for, even past the deadline";

    const auto held = loader.requestLoad(hold);
    reader->waitForRequestCount(1);
    EXPECT_EQ(loader.loadInFlight(), held);
    EXPECT_FALSE(loader.waitForLoads(now() + 20.0));

    loader.requestClear();
    EXPECT_EQ(loader.loadInFlight(), 0u);
    EXPECT_TRUE(loader.waitForLoads(now()));

    // The load asked for next waits behind the held one, which it supersedes.
    const auto next = loader.requestLoad(hold);
    EXPECT_EQ(loader.loadInFlight(), next);
    std::thread releaser([&] { reader->release(); });
    EXPECT_TRUE(loader.waitForLoads(now() + 60000.0));
    releaser.join();
    EXPECT_EQ(loader.loadOutcome(next), true);
    EXPECT_NE(loader.takeReady(), nullptr);
}

TEST(ModelLoader, FailedLoadsPublishNothing)
{
    auto reader = std::make_shared<ScriptedReader>();
    const ScopedContentReader installed(reader);

    ModelLoader loader;
    loader.requestLoad(modelFolder().getChildFile("missing.zef").getFullPathName());
    loader.requestLoad(modelFolder().getChildFile("undecipherable.zefx").getFullPathName());
    reader->waitForRequestCount(1);
    EXPECT_EQ(waitForReady(loader, 500ms), nullptr);
}

TEST(ModelLoader, RetiredProcessorsAreDeletedOnTheLoaderThread)
{
    std::atomic<std::thread::id> firstDeletedOn{};
    std::atomic<std::thread::id> secondDeletedOn{};
    ModelLoader loader;

    std::unique_ptr<IModelProcessor> first = std::make_unique<TracedProcessor>(firstDeletedOn);
    std::unique_ptr<IModelProcessor> second = std::make_unique<TracedProcessor>(secondDeletedOn);
    loader.retire(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(firstDeletedOn.load(), std::thread::id{});

    // The slot is still occupied: the second goes at once, on the calling thread.
    loader.retire(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(secondDeletedOn.load(), std::this_thread::get_id());

    // The loader thread clears the slot on its next round.
    loader.requestLoad(writeModel("wake.zef", delayModel(0)).getFullPathName());
    ASSERT_NE(waitForReady(loader), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (firstDeletedOn.load() == std::thread::id{} && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(firstDeletedOn.load(), std::thread::id{});
    EXPECT_NE(firstDeletedOn.load(), std::this_thread::get_id());
}

TEST(ModelLoader, DestructionWaitsForALoadAndFreesBothSlots)
{
    auto reader = std::make_shared<ScriptedReader>();
    reader->add("hold.zefx", delayModel(0));
    const ScopedContentReader installed(reader);

    std::atomic<std::thread::id> parkedDeletedOn{};
    std::atomic<bool> released{false};
    std::thread releaser;
    {
        ModelLoader loader;
        std::unique_ptr<IModelProcessor> parked = std::make_unique<TracedProcessor>(parkedDeletedOn);
        loader.retire(parked);
        loader.requestLoad(modelFolder().getChildFile("hold.zefx").getFullPathName());
        reader->waitForRequestCount(1);

        releaser = std::thread(
            [&]
            {
                std::this_thread::sleep_for(300ms);
                released = true;
                reader->release();
            });
    }
    // The loader was not killed in the middle of its load: it finished it, then went away.
    EXPECT_TRUE(released.load());
    EXPECT_NE(parkedDeletedOn.load(), std::thread::id{});
    releaser.join();
}

TEST(ModelLoader, ConcurrentRequests)
{
    std::vector<juce::String> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(
            writeModel("concurrent" + juce::String(i) + ".zef", delayModel(i % 3, 0.5f + 0.1f * i))
                .getFullPathName());
    const auto finalPath = writeModel("final.zef", delayModel(0, 4.0f)).getFullPathName();

    ModelLoader loader;
    std::atomic<bool> running{true};

    // The audio thread: installs whatever is ready and retires what it displaces.
    std::thread audio(
        [&]
        {
            std::unique_ptr<IModelProcessor> installed;
            juce::AudioBuffer<float> buffer(1, 128);
            while (running)
            {
                if (auto next = loader.takeReady())
                {
                    next->prepare(48000.0, 128);
                    std::swap(installed, next);
                    loader.retire(next);
                }
                buffer.clear();
                if (installed != nullptr)
                    installed->process(buffer);
                std::this_thread::yield();
            }
            loader.retire(installed);
        });

    std::vector<std::thread> requesters;
    for (int r = 0; r < 4; ++r)
        requesters.emplace_back(
            [&, r]
            {
                for (int i = 0; i < 25; ++i)
                {
                    loader.requestLoad(paths[static_cast<std::size_t>((r * 25 + i) % 8)]);
                    if (i % 5 == 0)
                        (void)loader.setFullQuality(i % 10 == 0);
                    if (i % 7 == 0)
                        loader.setEngineFormat(r % 2 == 0 ? 48000.0 : 44100.0, 128);
                    std::this_thread::sleep_for(std::chrono::microseconds(200 * (r + 1)));
                }
            });
    for (auto& t : requesters)
        t.join();
    running = false;
    audio.join();

    // After the storm, a last request is the one that ends up ready.
    loader.requestLoad(finalPath);
    std::unique_ptr<IModelProcessor> last;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto processor = loader.takeReady())
        {
            processor->prepare(48000.0, 128);
            last = std::move(processor);
            if (gainOf(*last) == 4.0f)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(last, nullptr);
    EXPECT_FLOAT_EQ(gainOf(*last), 4.0f);
}
